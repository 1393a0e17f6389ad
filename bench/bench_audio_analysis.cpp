// The audio analysis against plain ffmpeg, measured in the same run:
//  1. the whole analysis of a 10-minute speech file (ffprobe, the silence pass, the WAV pass,
//     reading the WAV, writing both files) against one plain `ffmpeg -i file -f null -` decode
//     of the same file; median of three runs each (goal: ratio <= 2.3). A second peer is the
//     analysis's own three commands (ffprobe, the silence pass, the WAV pass) run bare one
//     after the other: what ffmpeg itself costs with these arguments, the floor of the first;
//  2. the peak resident memory of analysing three hours of speech, in a child process of its
//     own, against the peak of ffmpeg decoding the same file (goal: ours <= 100 MB);
//  3. the peak reduction of one hour of 8 kHz samples read as a stream from a WAV file in the
//     page cache, against one plain pass over the same samples that only finds their largest
//     magnitude (goal: ours <= 100 ms; median of five runs).
// The speech is espeak-ng phrases with pauses, repeated end to end (mp3).
//
// Usage: bench_audio_analysis   (ZV_TEST_TMP, if set, holds the temp folder)

#include "data/services/audio_analysis_service.h"
#include "data/services/wav_peak_reader.h"
#include "support/test_audio.h"
#include "support/test_support.h"
#include "utils/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double kGoalRatio = 2.3;
constexpr double kGoalRssMb = 100;
constexpr double kGoalReductionMs = 100;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key)) + 1).trimmed().split(' ').first().toLong();
    return -1;
}

// Runs a program to its end with its output discarded: its wall time in seconds and peak
// resident size in kB (both -1 when it failed).
std::pair<double, long> runChild(const QStringList &command)
{
    std::vector<QByteArray> args;
    for (const QString &a : command)
        args.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid < 0)
        return {-1, -1};
    if (pid == 0) {
        if (FILE *null = std::fopen("/dev/null", "w+")) {
            dup2(fileno(null), STDIN_FILENO);
            dup2(fileno(null), STDOUT_FILENO);
            dup2(fileno(null), STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1, -1};
    return {timer.nsecsElapsed() / 1e9, usage.ru_maxrss};
}

bool analyze(const QString &audio)
{
    QFile::remove(AudioAnalysisService::sentencesFilePath(audio));
    QFile::remove(AudioAnalysisService::waveFilePath(audio));
    try {
        zvtest::await(AudioAnalysisService::analyze(audio, {}));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_audio_analysis: analysis failed: %s\n", e.what());
        return false;
    }
    return QFile::exists(AudioAnalysisService::waveFilePath(audio));
}

// In a child process of its own: analyses the file, prints its peak resident size in kB.
int rssChild(const QString &audio)
{
    if (!analyze(audio))
        return 1;
    std::printf("%ld\n", statusKb("VmHWM:"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Diagnostics::setSink([](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    if (argc == 3 && std::strcmp(argv[1], "--analyze") == 0)
        return rssChild(QString::fromLocal8Bit(argv[2]));

    const QString base = qEnvironmentVariableIsEmpty("ZV_TEST_TMP") ? QDir::tempPath() : qEnvironmentVariable("ZV_TEST_TMP");
    QTemporaryDir dir(base + QStringLiteral("/bench-audio-analysis-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_audio_analysis: no temp folder under %s\n", qPrintable(base));
        return 1;
    }
    // Some 25 s of speech with pauses, repeated to 10 minutes and to three hours, as a
    // narration is usually kept: 44.1 kHz stereo mp3 at 128 kb/s.
    const QString spoken = dir.filePath(QStringLiteral("piece.wav"));
    const QString piece = dir.filePath(QStringLiteral("piece.mp3"));
    const QString tenMinutes = dir.filePath(QStringLiteral("speech 10 min.mp3"));
    const QString threeHours = dir.filePath(QStringLiteral("speech 3 h.mp3"));
    const QStringList phrases{
        QStringLiteral("Once upon a time a little cat lived in a small red house"),
        QStringLiteral("Every morning she looked out of the window at the garden"),
        QStringLiteral("One day a bird sat on the fence and sang a happy song"),
        QStringLiteral("The cat jumped down from the window to say hello"),
        QStringLiteral("But the bird flew away over the hill and the trees"),
        QStringLiteral("So the little cat went back inside and had some milk"),
        QStringLiteral("The end"),
    };
    QString made = zvtest::makeSpeechWithPauses(spoken, phrases, 0.8);
    if (made.isEmpty())
        made = zvtest::runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"),
                                                          QStringLiteral("error"), QStringLiteral("-i"), spoken, QStringLiteral("-ar"),
                                                          QStringLiteral("44100"), QStringLiteral("-ac"), QStringLiteral("2"),
                                                          QStringLiteral("-b:a"), QStringLiteral("128k"), piece});
    const double pieceSeconds = made.isEmpty() ? zvtest::probeSeconds(piece) : 0;
    if (made.isEmpty() && !(pieceSeconds > 0))
        made = QStringLiteral("no duration for the piece");
    if (made.isEmpty())
        made = zvtest::repeatAudio(piece, tenMinutes, int(std::ceil(600 / pieceSeconds)));
    if (made.isEmpty())
        made = zvtest::repeatAudio(piece, threeHours, int(std::ceil(3 * 3600 / pieceSeconds)));
    if (!made.isEmpty()) {
        std::fprintf(stderr, "bench_audio_analysis: could not make the audio: %s\n", qPrintable(made));
        return 1;
    }
    std::printf("speech: %.1f s piece, %.1f s and %.1f s files\n", zvtest::probeSeconds(piece),
                zvtest::probeSeconds(tenMinutes), zvtest::probeSeconds(threeHours));

    // 1. The whole analysis against one plain decode, and against its own commands run bare.
    const QString bareWav = dir.filePath(QStringLiteral("bare.wav"));
    const QList<QStringList> bareCommands{
        {QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1:nokey=1"),
         tenMinutes},
        {QStringLiteral("ffmpeg"), QStringLiteral("-hide_banner"), QStringLiteral("-i"), tenMinutes, QStringLiteral("-af"),
         QStringLiteral("silencedetect=noise=-35dB:d=0.3"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
        {QStringLiteral("ffmpeg"), QStringLiteral("-hide_banner"), QStringLiteral("-y"), QStringLiteral("-i"), tenMinutes,
         QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("8000"), QStringLiteral("-vn"),
         QStringLiteral("-sn"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), bareWav},
    };
    std::vector<double> ours, peer, bare;
    for (int run = 0; run < 3; ++run) {
        const auto [seconds, kb] = runChild({QStringLiteral("ffmpeg"), QStringLiteral("-i"), tenMinutes,
                                             QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        if (seconds < 0) {
            std::fprintf(stderr, "bench_audio_analysis: ffmpeg decode failed\n");
            return 1;
        }
        peer.push_back(seconds);
        double bareSeconds = 0;
        for (const QStringList &command : bareCommands) {
            const double s = runChild(command).first;
            if (s < 0) {
                std::fprintf(stderr, "bench_audio_analysis: %s failed\n", qPrintable(command.join(QLatin1Char(' '))));
                return 1;
            }
            bareSeconds += s;
        }
        bare.push_back(bareSeconds);
        QElapsedTimer timer;
        timer.start();
        if (!analyze(tenMinutes))
            return 1;
        ours.push_back(timer.nsecsElapsed() / 1e9);
    }
    const double oursS = median(ours), peerS = median(peer), bareS = median(bare);
    std::printf("RESULT analysis_10min_speech_seconds: ours=%.2f peer=%.2f ratio=%.2f (goal: ratio <= %.1f)\n", oursS,
                peerS, oursS / peerS, kGoalRatio);
    std::printf("RESULT analysis_10min_speech_vs_its_bare_commands: ours=%.2f peer=%.2f ratio=%.2f (peer: the same "
                "ffprobe and ffmpeg commands run bare; their own ratio to the decode is %.2f)\n",
                oursS, bareS, oursS / bareS, bareS / peerS);

    // 2. Peak memory of analysing three hours.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--analyze"), threeHours});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "bench_audio_analysis: the three-hour analysis failed\n");
        return 1;
    }
    const double oursMb = child.readAllStandardOutput().trimmed().toLong() / 1024.0;
    const auto [decodeSeconds, decodeKb] = runChild(
        {QStringLiteral("ffmpeg"), QStringLiteral("-i"), threeHours, QStringLiteral("-f"), QStringLiteral("null"),
         QStringLiteral("-")});
    const double peerMb = decodeKb / 1024.0;
    std::printf("RESULT analysis_3h_peak_rss_mb: ours=%.1f peer=%.1f ratio=%.2f (goal: ours <= %.0f MB; peer: ffmpeg "
                "decoding it, %.1f s)\n",
                oursMb, peerMb, oursMb / peerMb, kGoalRssMb, decodeSeconds);

    // 3. The reduction of one hour of 8 kHz samples, streamed from a WAV in the page cache.
    const QString wav = dir.filePath(QStringLiteral("hour.wav"));
    const qint64 samples = qint64(3600) * 8000;
    {
        QFile out(wav);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        QByteArray header(44, '\0');
        std::memcpy(header.data(), "RIFF", 4);
        out.write(header);
        std::vector<qint16> block(1 << 16);
        quint32 x = 12345;
        for (qint64 done = 0; done < samples; done += qint64(block.size())) {
            for (qint16 &s : block) {
                x = x * 1664525u + 1013904223u;
                s = qint16(x >> 16);
            }
            out.write(reinterpret_cast<const char *>(block.data()),
                      qint64(std::min<qint64>(qint64(block.size()), samples - done)) * 2);
        }
    }
    std::vector<double> reduce, scan;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        const WavPeakReader::Result r = WavPeakReader::readFile(wav, PeakVariant::analysis);
        reduce.push_back(timer.nsecsElapsed() / 1e6);
        if (r.peaks.size() != 800)
            return 1;
        // The peer: one read of the same samples finding only their largest magnitude.
        timer.restart();
        QFile in(wav);
        if (!in.open(QIODevice::ReadOnly))
            return 1;
        in.seek(44);
        std::vector<qint16> block(1 << 16);
        int largest = 0;
        qint64 got = 0;
        while ((got = in.read(reinterpret_cast<char *>(block.data()), qint64(block.size()) * 2)) > 0)
            for (qint64 i = 0; i < got / 2; ++i)
                largest = std::max(largest, std::abs(int(block[size_t(i)])));
        scan.push_back(timer.nsecsElapsed() / 1e6);
        if (largest == 0)
            return 1;
    }
    const double reduceMs = median(reduce), scanMs = median(scan);
    std::printf("RESULT peak_reduction_1h_8khz_ms: ours=%.1f peer=%.1f ratio=%.2f (goal: ours <= %.0f ms)\n", reduceMs,
                scanMs, reduceMs / scanMs, kGoalReductionMs);
    std::printf("goals: analysis %s, memory %s, reduction %s\n", oursS / peerS <= kGoalRatio ? "met" : "missed",
                oursMb <= kGoalRssMb ? "met" : "missed", reduceMs <= kGoalReductionMs ? "met" : "missed");
    return 0;
}
