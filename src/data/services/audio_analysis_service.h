#pragma once

#include "data/services/peak_reducer.h"
#include "data/services/silence_segments.h"
#include "platform/process_runner.h"
#include "utils/json_io.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <utility>

// Turns one local audio file into its two analysis files beside it: the speech segments found
// between silences ("<name>.sentences.json") and a waveform outline of at most 800 peaks
// ("<name>.wave.json"). The duration comes from ffprobe, the silences from ffmpeg's
// silencedetect filter, the peaks from an 8000 Hz mono 16-bit WAV that ffmpeg converts the
// audio to. Shows nothing: failures are thrown, the screen that runs it shows them.
class AudioAnalysisService {
public:
    using ProgressCallback = std::function<void(double progress)>;

    using SilenceSeg = ::SilenceSeg;
    using SentenceSeg = ::SentenceSeg;

    // Runs the whole analysis and writes both files (each replaced whole). Progress goes from
    // 0 to 1: 0.1 once the duration is known, 0.6 after the silences, 0.9 after the peaks, 1
    // when both files are written, and in between as ffmpeg reports its running time. Throws
    // AppError("Exception", "无法获取音频时长") when the duration cannot be found, the file
    // system's failure when a file cannot be written, and CancelledError when `cancel` was
    // cancelled (the running program is ended and no analysis file is written).
    static QCoro::Task<void> analyze(QString audioPath, ProgressCallback onProgress, CancelToken cancel = {});

    // "<folder>/<name>.sentences.json" and "<folder>/<name>.wave.json" beside the audio, where
    // <name> is the audio's file name without its last extension.
    static QString sentencesFilePath(const QString &audioPath);
    static QString waveFilePath(const QString &audioPath);
    static QString baseNameWithoutExtension(const QString &path);
    // Both analysis files are there and neither is older than the audio (an audio replaced
    // since has to be analysed again).
    static bool analysisCurrent(const QString &audioPath);
    // Removes both analysis files (missing ones are no failure).
    static void discardAnalysis(const QString &audioPath);

    // --- the steps ---------------------------------------------------------------------------
    // The duration in seconds from ffprobe; 0 when it cannot be found.
    static QCoro::Task<double> _probeDurationSeconds(QString audioPath, CancelToken cancel = {});
    // The speech between the silences; the whole audio as one segment when ffmpeg fails.
    // `onProgress` hears the share 0..1 of the audio ffmpeg has got through.
    static QCoro::Task<QList<SentenceSeg>> _detectSentenceSegments(QString audioPath, double durationSeconds,
                                                                   ProgressCallback onProgress = {},
                                                                   CancelToken cancel = {});
    static QCoro::Task<QList<SentenceSeg>> _detectSentenceSegmentsUsingProcess(QString audioPath,
                                                                               double durationSeconds,
                                                                               ProgressCallback onProgress = {},
                                                                               CancelToken cancel = {});
    static QList<SilenceSeg> _parseSilences(const QString &output) { return SilenceSegments::parse(output); }
    static QList<SentenceSeg> _buildSpeechSegments(QList<SilenceSeg> silences, double durationSeconds)
    {
        return SilenceSegments::speechBetween(std::move(silences), durationSeconds);
    }
    // Peaks between 0 and 1 of the audio (empty when ffmpeg or the WAV fails). With a known
    // duration, the conversion's running time is reported to `onProgress` as a share 0..1.
    // The sync editor asks for PeakVariant::editor.
    static QCoro::Task<QList<double>> _computeWavePeaks(QString audioPath, PeakVariant variant = PeakVariant::analysis,
                                                        double durationSeconds = 0, ProgressCallback onProgress = {},
                                                        CancelToken cancel = {});
    static QList<double> _downsampleMaxSafe(const QList<double> &samples, PeakVariant variant = PeakVariant::analysis)
    {
        return PeakReducer::downsampleMaxSafe(samples, variant);
    }
    static QList<double> _resampleLinearSafe(const QList<double> &values, PeakVariant variant = PeakVariant::analysis)
    {
        return PeakReducer::resampleLinearSafe(values, variant);
    }

    // The two documents as written.
    static Json _sentencesDocument(const QList<SentenceSeg> &segments);
    static Json _waveDocument(const QList<double> &peaks);
};
