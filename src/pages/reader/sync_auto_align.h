#pragma once

#include "data/models/audio_analysis.h"
#include "data/models/page_marker.h"

#include <QList>
#include <QString>

#include <QCoroTask>

// The sync editor's automatic alignment: narrators of picture books pause where the page turns,
// so the pages after the first start in the middles of the longest pauses of the narration. The
// pauses are the gaps between the sentences that the audio analysis finds.
class SyncAutoAlign {
public:
    struct Pause {
        qint64 startMs = 0;
        qint64 endMs = 0;
        qint64 lengthMs() const { return endMs - startMs; }
        qint64 middleMs() const { return startMs + (endMs - startMs) / 2; }
        bool operator==(const Pause &) const = default;
    };

    // The pauses of a local audio file, in time order: read from its analysis beside it
    // ("<name>.sentences.json"), which is run once first when its files are missing. Fails with
    // the analysis's failure.
    static QCoro::Task<QList<Pause>> findPauses(QString audioPath);

    // The gaps between neighbouring sentences (by start), in time order.
    static QList<Pause> pausesBetween(QList<SentenceSegment> sentences);

    // The markers with page 1 at 0 and pages 2, 3, ... at the middles of the pageCount - 1
    // longest pauses, taken in time order (of equally long pauses the earlier). With fewer
    // pauses, the pages beyond keep their markers. A page without a marker gets one; the list
    // stays ordered by page.
    static QList<PageMarker> align(QList<PageMarker> markers, int pageCount, const QList<Pause> &pauses);
};
