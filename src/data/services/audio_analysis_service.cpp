/*
 * Measures an audio file with ffprobe, then has ffmpeg run over it twice, once to print its
 * silences and once to make a small WAV whose peaks are read back. The steps run one after another
 * in analyze, because the duration from the first scales the progress of the other two and closes
 * the last speech segment. Steps pass values to each other and write into the audio's folder only
 * at the end, so a cancelled or failed step leaves earlier analysis files as they were. Most
 * program failures are logged and turned into a fallback value, while a cancel is passed on as it
 * is.
 */
#include "data/services/audio_analysis_service.h"

#include "data/services/wav_peak_reader.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <cmath>

namespace {

// Quieter than -35 dB for at least 0.3 s is a pause.
const QString kSilenceFilter = QStringLiteral("silencedetect=noise=-35dB:d=0.3");

// An empty std::function throws when called, so callers go through here and may pass no callback.
void report(const AudioAnalysisService::ProgressCallback &onProgress, double value)
{
    if (onProgress)
        onProgress(value);
}

// Reports the share of the audio that ffmpeg says it has got through (its running "time="
// statistics), rising only, and short of 1 (the caller reports the end of the pass itself).
ProcessRunner::LineHandler passProgress(AudioAnalysisService::ProgressCallback onShare, double durationSeconds)
{
    // Written as a negated comparison so that a NaN duration is turned away together with zero and
    // negative ones; the division below relies on it.
    if (!onShare || !(durationSeconds > 0))
        return {};
    // Held by shared pointer because a std::function can be copied: copies of the handler then
    // share one highest share instead of each starting at 0 again.
    auto last = std::make_shared<double>(0.0);
    return [onShare = std::move(onShare), durationSeconds, last](const QString &line) {
        const std::optional<double> t = SilenceSegments::ffmpegTime(line);
        // Lines without a running time, such as the silence reports, pass through without effect.
        if (!t)
            return;
        // At 50 s of a 200 s audio the share is 0.25. The clamp covers running times beyond the
        // probed duration.
        const double share = std::clamp(*t / durationSeconds, 0.0, 1.0);
        // A share equal to or below the last one is dropped, so progress cannot step back; exactly
        // 1 is dropped too, even when ffmpeg reports the full duration.
        if (share > *last && share < 1.0) {
            *last = share;
            onShare(share);
        }
    };
}

// Maps the share 0..1 of one pass onto the overall progress from..to.
AudioAnalysisService::ProgressCallback within(const AudioAnalysisService::ProgressCallback &onProgress, double from,
                                              double to)
{
    // Staying empty matters: passProgress then returns an empty handler and no line is parsed for
    // a caller who does not listen.
    if (!onProgress)
        return {};
    // With from 0.1 and to 0.6, a share of 0.25 becomes 0.1 + 0.5 * 0.25 = 0.225.
    return [onProgress, from, to](double share) { onProgress(from + (to - from) * share); };
}

// The program's error output goes into the log line whole, after the exit code.
QString exitLine(const QString &what, const ProcessRunner::Result &result)
{
    return what + QStringLiteral("(exit=") + QString::number(result.exitCode) + QStringLiteral("): ")
           + result.standardError;
}

} // namespace

// --- paths ------------------------------------------------------------------------------------

QString AudioAnalysisService::baseNameWithoutExtension(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 does not count as an extension: ".mp3" stays ".mp3", "part.1.mp3"
    // becomes "part.1", and a name without a dot is returned as it is.
    return dot > 0 ? name.left(dot) : name;
}

QString AudioAnalysisService::sentencesFilePath(const QString &audioPath)
{
    return QFileInfo(audioPath).dir().filePath(baseNameWithoutExtension(audioPath) + QStringLiteral(".sentences.json"));
}

QString AudioAnalysisService::waveFilePath(const QString &audioPath)
{
    return QFileInfo(audioPath).dir().filePath(baseNameWithoutExtension(audioPath) + QStringLiteral(".wave.json"));
}

bool AudioAnalysisService::analysisCurrent(const QString &audioPath)
{
    // The audio's own change time is the yardstick; equal times count as current, since only an
    // older analysis file fails the test below.
    const QDateTime audioChanged = QFileInfo(audioPath).lastModified();
    for (const QString &file : {sentencesFilePath(audioPath), waveFilePath(audioPath)}) {
        const QFileInfo info(file);
        // One missing or outdated file is enough to call for a new analysis, because the two are
        // produced together.
        if (!info.isFile() || info.lastModified() < audioChanged)
            return false;
    }
    return true;
}

void AudioAnalysisService::discardAnalysis(const QString &audioPath)
{
    QFile::remove(sentencesFilePath(audioPath));
    QFile::remove(waveFilePath(audioPath));
}

// --- the whole analysis -----------------------------------------------------------------------

QCoro::Task<void> AudioAnalysisService::analyze(QString audioPath, ProgressCallback onProgress, CancelToken cancel)
{
    report(onProgress, 0.0);
    const double duration = co_await _probeDurationSeconds(audioPath, cancel);
    // The probe returns 0 for its failures; here that becomes an exception, as neither progress
    // nor the last segment can be worked out without a duration.
    if (!(duration > 0))
        throw AppError(ErrorKind::exception, QStringLiteral("无法获取音频时长"));
    report(onProgress, 0.1);

    // (Arguments with destructors are bound to names before co_await: g++ 12 destroys
    // temporaries of a co_await expression twice.)
    const ProgressCallback silenceProgress = within(onProgress, 0.1, 0.6);
    // Never fails for lack of silences: if ffmpeg cannot be run, one segment covering the whole
    // audio comes back and the analysis goes on.
    const QList<SentenceSeg> sentences = co_await _detectSentenceSegments(audioPath, duration, silenceProgress, cancel);
    report(onProgress, 0.6);

    // The range starts where the silence pass ended and stops at the value reported after it.
    // Change these bounds together with the report calls, or the overall progress will jump or run
    // backwards.
    const ProgressCallback waveProgress = within(onProgress, 0.6, 0.9);
    // An empty list is accepted here and gives a wave file with an empty "peaks" array; only a
    // read error of the WAV or a cancel ends the analysis from this step.
    const QList<double> peaks =
        co_await _computeWavePeaks(audioPath, PeakVariant::analysis, duration, waveProgress, cancel);
    report(onProgress, 0.9);

    // Both files are written in one go on this thread: a cancel cannot fall between them.
    cancel.throwIfCancelled();
    // A write that throws skips what follows, so 1.0 is reported only after both files are in
    // place.
    JsonIo::writeFile(sentencesFilePath(audioPath), _sentencesDocument(sentences));
    JsonIo::writeFile(waveFilePath(audioPath), _waveDocument(peaks));
    report(onProgress, 1.0);
}

// A segment from 0 to 1.5 s in first place becomes {"index": 0, "start": 0.0, "end": 1.5}; an
// empty list gives an empty array, not a missing key.
Json AudioAnalysisService::_sentencesDocument(const QList<SentenceSeg> &segments)
{
    Json list = Json::array();
    for (qsizetype i = 0; i < segments.size(); ++i) {
        Json entry = Json::object();
        // The index is the position in the list, counted from 0, and the cast fixes it as an
        // integer in the JSON.
        entry["index"] = std::int64_t(i);
        entry["start"] = double(segments[i].start);
        entry["end"] = double(segments[i].end);
        list.push_back(std::move(entry));
    }
    Json root = Json::object();
    root["sentences"] = std::move(list);
    return root;
}

// Keeps the order of the peaks, which is their order in time; they carry no time stamps of their
// own.
Json AudioAnalysisService::_waveDocument(const QList<double> &peaks)
{
    Json list = Json::array();
    for (double p : peaks)
        list.push_back(p);
    Json root = Json::object();
    root["peaks"] = std::move(list);
    return root;
}

// --- duration ---------------------------------------------------------------------------------

QCoro::Task<double> AudioAnalysisService::_probeDurationSeconds(QString audioPath, CancelToken cancel)
{
    // These options make ffprobe print the bare number without key or section lines, so that the
    // output can be parsed directly once trimmed.
    const QStringList arguments{QStringLiteral("-v"),
                                QStringLiteral("error"),
                                QStringLiteral("-show_entries"),
                                QStringLiteral("format=duration"),
                                QStringLiteral("-of"),
                                QStringLiteral("default=noprint_wrappers=1:nokey=1"),
                                audioPath};
    try {
        const QString program = QStringLiteral("ffprobe");
        const ProcessRunner::LineHandler noLines;
        const ProcessRunner::Result result = co_await ProcessRunner::run(program, arguments, noLines, cancel);
        if (result.exitCode != 0) {
            Diagnostics::log(QString(), exitLine(QStringLiteral("ffprobe 失败"), result));
            co_return 0.0;
        }
        // Output that is not a number counts as an unknown duration, the same as a failed run.
        co_return SilenceSegments::parseDecimal(result.standardOutput.trimmed()).value_or(0.0);
    } catch (const CancelledError &) {
        // A cancel must leave as itself: turned into 0.0 it would reach analyze as a missing
        // duration and show the user the wrong failure.
        throw;
    } catch (const std::exception &e) {
        Diagnostics::logError(QString(), QStringLiteral("ffprobe 异常: ") + describeError(e), e);
    }
    co_return 0.0;
}

// --- silences and sentences -------------------------------------------------------------------

QCoro::Task<QList<AudioAnalysisService::SentenceSeg>>
AudioAnalysisService::_detectSentenceSegments(QString audioPath, double durationSeconds, ProgressCallback onProgress,
                                              CancelToken cancel)
{
    QList<SentenceSeg> segments =
        co_await _detectSentenceSegmentsUsingProcess(audioPath, durationSeconds, onProgress, cancel);
    co_return segments;
}

QCoro::Task<QList<AudioAnalysisService::SentenceSeg>>
AudioAnalysisService::_detectSentenceSegmentsUsingProcess(QString audioPath, double durationSeconds,
                                                          ProgressCallback onProgress, CancelToken cancel)
{
    // The null output makes ffmpeg decode the whole audio through the filter without writing a
    // file; the result is the text it prints.
    const QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-i"), audioPath,
                                QStringLiteral("-af"), kSilenceFilter, QStringLiteral("-f"),
                                QStringLiteral("null"), QStringLiteral("-")};
    try {
        // The exit code says nothing useful here: whatever silences were printed count.
        const QString program = QStringLiteral("ffmpeg");
        const ProcessRunner::LineHandler onLine = passProgress(onProgress, durationSeconds);
        const ProcessRunner::Result result = co_await ProcessRunner::run(program, arguments, onLine, cancel);
        // The line break keeps the last line of one stream from running into the first line of the
        // other.
        const QString output = result.standardError + QLatin1Char('\n') + result.standardOutput;
        co_return SilenceSegments::speechBetween(SilenceSegments::parse(output), durationSeconds);
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        Diagnostics::logError(QString(), QStringLiteral("ffmpeg 静音检测异常: ") + describeError(e), e);
    }
    // Reached only after an exception. A 90 s audio then becomes the single segment 0 to 90.
    co_return QList<SentenceSeg>{SentenceSeg{0, durationSeconds}};
}

// --- peaks ------------------------------------------------------------------------------------

QCoro::Task<QList<double>> AudioAnalysisService::_computeWavePeaks(QString audioPath, PeakVariant variant,
                                                                   double durationSeconds, ProgressCallback onProgress,
                                                                   CancelToken cancel)
{
    // A folder of our own (mode 0700, unpredictable name) rather than a fixed name in the shared
    // temporary folder, where another user could plant a link for ffmpeg -y to write through.
    // It goes away with the WAV once the peaks are read.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/zorvia-wave-XXXXXX"));
    const QString wavPath = folder.filePath(QStringLiteral("wave_") + baseNameWithoutExtension(audioPath)
                                            + QStringLiteral(".tmp.wav"));
    // Mono, 8000 samples a second, 2 bytes each: about 16 kB per second of audio, or 58 MB per
    // hour. -vn and -sn leave out cover pictures and subtitles.
    const QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-y"),  QStringLiteral("-i"),
                                audioPath,                      QStringLiteral("-ac"), QStringLiteral("1"),
                                QStringLiteral("-ar"),          QStringLiteral("8000"), QStringLiteral("-vn"),
                                QStringLiteral("-sn"),          QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                                wavPath};
    try {
        if (!folder.isValid())
            throw AppError(ErrorKind::fileSystem,
                           QStringLiteral("无法创建临时文件夹: ") + folder.errorString());
        const QString program = QStringLiteral("ffmpeg");
        const ProcessRunner::LineHandler onLine = passProgress(onProgress, durationSeconds);
        const ProcessRunner::Result result = co_await ProcessRunner::run(program, arguments, onLine, cancel);
        // Unlike in the silence pass the exit code decides here, since a failed conversion can
        // leave a partial WAV behind.
        if (result.exitCode != 0) {
            Diagnostics::log(QString(), exitLine(QStringLiteral("ffmpeg 生成 wav 失败"), result));
            co_return QList<double>{};
        }
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &e) {
        Diagnostics::logError(QString(), QStringLiteral("ffmpeg 生成 wav 异常: ") + describeError(e), e);
        co_return QList<double>{};
    }
    // A clean exit code alone is not taken as proof that there is a WAV to read.
    if (!QFileInfo::exists(wavPath)) {
        Diagnostics::log(QString(), QStringLiteral("❌ wav 未生成：") + wavPath);
        co_return QList<double>{};
    }

    // Hours of samples are read and reduced off the UI thread, block by block.
    QFuture<WavPeakReader::Result> reading =
        QtConcurrent::run([wavPath, variant] { return WavPeakReader::readFile(wavPath, variant); });
    // The temporary folder is a local of this coroutine, so it outlives the wait and the worker
    // can still read the WAV. The worker has its own copies of path and variant.
    const WavPeakReader::Result wav = co_await reading;
    // The reader does not know the token, so a cancel during reading takes effect only once the
    // reading is done.
    cancel.throwIfCancelled();
    // Too little data yields no peaks and lets the analysis go on, whereas a WAV that cannot be
    // read stops it with an exception.
    switch (wav.status) {
    case WavPeakReader::Result::Status::tooShort:
        Diagnostics::log(QString(), QStringLiteral("❌ wav 数据异常"));
        co_return QList<double>{};
    case WavPeakReader::Result::Status::readError:
        throw AppError(ErrorKind::fileSystem, wav.error);
    case WavPeakReader::Result::Status::ok:
        break;
    }
    co_return wav.peaks;
}
