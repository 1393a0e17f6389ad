/*
 * Turns a WAV stream into normalised peaks without loading it whole. readFile opens the file and
 * hands it to read, which takes the head, lets locateData find the sample span in it, seeks there
 * and feeds block after block to a PeakReducer. Failures travel back as a Result with a status and
 * text instead of an exception.
 */
#include "data/services/wav_peak_reader.h"

#include <QFile>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr qsizetype kBlockSamples = 32 * 1024;
// The chunk list is searched only this far; a "data" chunk that starts later is not found and the
// 44-byte layout is assumed.
constexpr qint64 kHeadBytes = 64 * 1024;

// Goes through unsigned bytes so that values from 0x80 up are not sign-extended, and byte by byte
// so that p needs no alignment.
quint32 le32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

WavPeakReader::Result failure(const QString &error)
{
    WavPeakReader::Result r;
    r.status = WavPeakReader::Result::Status::readError;
    r.error = error;
    return r;
}

// Reads `bytes` bytes unless the data ends or the device fails first; the count read.
qint64 readFully(QIODevice &device, char *into, qint64 bytes)
{
    // A device may hand over fewer bytes than asked for, so one short read is not yet the end.
    qint64 done = 0;
    while (done < bytes) {
        const qint64 got = device.read(into + done, bytes - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

} // namespace

WavPeakReader::DataSpan WavPeakReader::locateData(const QByteArray &head, qint64 fileSize)
{
    DataSpan canonical{kHeaderBytes, std::max<qint64>(fileSize - kHeaderBytes, 0)};
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return canonical;
    // Chunks: a four-letter name, a 32-bit little-endian length, the body padded to even.
    qint64 at = 12;
    // Eight bytes must be left for the name and length. The 64-bit position cannot wrap even with
    // a length near 4 GiB; it just ends the loop.
    while (at + 8 <= head.size()) {
        const char *chunk = head.constData() + at;
        const qint64 length = le32(chunk + 4);
        const qint64 body = at + 8;
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (body > fileSize)
                return canonical;
            qint64 bytes = fileSize - body;
            // A length that was never filled in (0, or ~0 for a stream) means "up to the end".
            if (length > 0 && length != 0xFFFFFFFFLL && length < bytes)
                bytes = length;
            return DataSpan{body, bytes};
        }
        // Example: a 26-byte LIST body at 44 leads to the next chunk at 70, whose samples begin at
        // 78. An odd length of 5 moves on by 6.
        at = body + length + (length & 1);
    }
    return canonical;
}

WavPeakReader::Result WavPeakReader::read(QIODevice &device, qint64 size, PeakVariant variant)
{
    if (size <= kHeaderBytes) {
        Result r;
        r.status = Result::Status::tooShort;
        return r;
    }
    // Spans count from where the WAV begins, which need not be the device's position 0.
    const qint64 base = device.pos();
    QByteArray head(qsizetype(std::min(size, kHeadBytes)), Qt::Uninitialized);
    if (readFully(device, head.data(), head.size()) != head.size())
        return failure(QStringLiteral("WAV 文件头读取失败: ") + device.errorString());
    const DataSpan data = locateData(head, size);
    const qint64 sampleCount = data.bytes / 2; // a last odd byte is ignored
    if (sampleCount == 0)
        return {};
    // Reading the head has usually gone past the first samples, so go back to them.
    if (!device.seek(base + data.offset))
        return failure(QStringLiteral("WAV 数据定位失败: ") + device.errorString());

    // The reducer is told the total in advance, so the loop below must deliver exactly sampleCount
    // samples; a short read gives up the whole result.
    PeakReducer reducer(sampleCount, variant);
    std::vector<qint16> block(static_cast<size_t>(kBlockSamples));
    qint64 left = sampleCount;
    while (left > 0) {
        const qsizetype n = qsizetype(std::min<qint64>(left, kBlockSamples));
        if (readFully(device, reinterpret_cast<char *>(block.data()), qint64(n) * 2) != qint64(n) * 2)
            return failure(QStringLiteral("WAV 数据读取失败: ") + device.errorString());
        // Little endian in the file; a no-op on little-endian machines.
        qFromLittleEndian<qint16>(block.data(), n, block.data());
        reducer.addPcm16(block.data(), n);
        left -= n;
    }
    Result r;
    r.peaks = PeakReducer::normalize(reducer.finish());
    return r;
}

WavPeakReader::Result WavPeakReader::readFile(const QString &path, PeakVariant variant)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("无法读取 %1: %2").arg(path, file.errorString()));
    return read(file, file.size(), variant);
}
