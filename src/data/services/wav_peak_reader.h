#pragma once

#include "data/services/peak_reducer.h"

#include <QList>
#include <QString>

class QIODevice;

// Reads the 16-bit mono PCM that ffmpeg wrote into a WAV file and reduces it to normalised
// peaks as a stream: the file is read in small blocks, bucket by bucket, never held whole.
// The samples begin where the file's "data" chunk says; ffmpeg puts a LIST chunk with its
// name before it (a 78-byte header), which read as samples would show as a loud blip at the
// start and scale the whole outline against it. A file without a recognisable chunk list is
// taken to have the canonical 44-byte header. The sample count comes from the file's length.
class WavPeakReader {
public:
    static constexpr qint64 kHeaderBytes = 44;

    // Where the samples begin and how many bytes of them there are, from the start of a file of
    // `fileSize` bytes whose first bytes are `head` (the whole header, or at least 64 KiB).
    struct DataSpan {
        qint64 offset = kHeaderBytes;
        qint64 bytes = 0;
    };
    static DataSpan locateData(const QByteArray &head, qint64 fileSize);

    struct Result {
        enum class Status {
            ok,        // `peaks` holds the outline (empty when the file has no whole sample)
            tooShort,  // 44 bytes or fewer
            readError, // the file could not be read to its announced length
        };
        Status status = Status::ok;
        QList<double> peaks;
        QString error;
    };

    // Reads `size` bytes from the device's current position (0 for a fresh device).
    static Result read(QIODevice &device, qint64 size, PeakVariant variant);
    static Result readFile(const QString &path, PeakVariant variant);
};
