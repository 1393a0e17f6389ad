/*
 * Turns the silences between analysed sentences into page start times. findPauses makes sure the
 * analysis files exist, loads the sentences and passes them to pausesBetween; align takes such a
 * list and writes its picks into the markers through place. No state is kept between calls.
 */
#include "pages/reader/sync_auto_align.h"

#include "data/services/audio_analysis_service.h"
#include "utils/app_error.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace {

// Sets the first marker of a page, or adds one in page order.
void place(QList<PageMarker> &markers, int pageIndex, qint64 ms)
{
    const std::chrono::microseconds time = std::chrono::milliseconds(ms);
    qsizetype at = 0;
    // Relies on the markers being ordered by page index; the insertion below keeps that order.
    while (at < markers.size() && markers.at(at).pageIndex < pageIndex)
        ++at;
    if (at < markers.size() && markers.at(at).pageIndex == pageIndex)
        markers[at].startTime = time;
    else
        markers.insert(at, PageMarker{pageIndex, time});
}

bool analysisMissing(const QString &audioPath)
{
    const QFileInfo sentences(AudioAnalysisService::sentencesFilePath(audioPath));
    const QFileInfo wave(AudioAnalysisService::waveFilePath(audioPath));
    // An empty sentences file counts as missing and triggers a new analysis; the wave file just
    // has to exist.
    return !sentences.isFile() || sentences.size() == 0 || !wave.isFile();
}

} // namespace

QCoro::Task<QList<SyncAutoAlign::Pause>> SyncAutoAlign::findPauses(QString audioPath)
{
    if (analysisMissing(audioPath)) {
        // No temporaries inside the await (g++ 12 destroys them twice).
        const AudioAnalysisService::ProgressCallback noProgress;
        co_await AudioAnalysisService::analyze(audioPath, noProgress);
    }
    const QString path = AudioAnalysisService::sentencesFilePath(audioPath);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(ErrorKind::fileSystem,
                       QStringLiteral("无法读取文件 %1: %2").arg(path, file.errorString()));
    const SentencesData data = SentencesData::fromJsonText(file.readAll());
    co_return pausesBetween(data.sentences);
}

QList<SyncAutoAlign::Pause> SyncAutoAlign::pausesBetween(QList<SentenceSegment> sentences)
{
    std::stable_sort(sentences.begin(), sentences.end(),
                     [](const SentenceSegment &a, const SentenceSegment &b) { return a.start < b.start; });
    QList<Pause> pauses;
    for (qsizetype i = 1; i < sentences.size(); ++i) {
        const qint64 start = sentences.at(i - 1).end;
        const qint64 end = sentences.at(i).start;
        // Sentences that touch or overlap leave no pause. An end at 900 followed by a start at
        // 1400 gives the pause 900 to 1400.
        if (end > start)
            pauses.append(Pause{start, end});
    }
    return pauses;
}

QList<PageMarker> SyncAutoAlign::align(QList<PageMarker> markers, int pageCount, const QList<Pause> &pauses)
{
    if (pageCount < 1)
        return markers;
    QList<Pause> chosen = pauses;
    // Stability is what favours the earlier of equal pauses, given input in time order. For
    // lengths 300, 800, 500, 300 and four pages, the 800, the 500 and the first 300 are kept.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const Pause &a, const Pause &b) { return a.lengthMs() > b.lengthMs(); });
    // The check for pageCount < 1 above keeps this size from going negative; one page keeps no
    // pause.
    chosen.resize(std::min<qsizetype>(chosen.size(), pageCount - 1));
    std::sort(chosen.begin(), chosen.end(), [](const Pause &a, const Pause &b) { return a.startMs < b.startMs; });
    place(markers, 0, 0);
    // Page indexes count from 0, so the first chosen pause starts index 1, the second page.
    for (qsizetype i = 0; i < chosen.size(); ++i)
        place(markers, int(i) + 1, chosen.at(i).middleMs());
    return markers;
}
