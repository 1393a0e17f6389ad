// The analysis with the real ffprobe and ffmpeg on audio made here (espeak-ng speech with
// pauses, tones, digital silence), the runner of outside programs, and what happens when the
// programs are missing from the PATH or misbehave.
#include "support/test_audio.h"
#include "support/test_support.h"

#include "data/models/audio_analysis.h"
#include "data/services/audio_analysis_service.h"
#include "platform/process_runner.h"
#include "utils/app_error.h"
#include "utils/json_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>

namespace {

// A file that cannot be opened reads as empty, so a missing result shows up as a failed comparison
// with the expected text.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Signal 0 only tests for existence. A child that has ended but was not yet waited for still
// counts as existing, so true means it has ended and been reaped.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The sentences file as it must read, built line by line.
QByteArray sentencesText(const QList<AudioAnalysisService::SentenceSeg> &segs)
{
    // An empty list stays on one line, unlike a filled one, and the text ends without a line break
    // in both cases.
    if (segs.isEmpty())
        return "{\n  \"sentences\": []\n}";
    QByteArray out = "{\n  \"sentences\": [\n";
    for (qsizetype i = 0; i < segs.size(); ++i) {
        out += "    {\n      \"index\": " + QByteArray::number(i) + ",\n";
        // Numbers go through the program's own formatDouble, so this helper checks layout and
        // values but not the number format. The literal texts in the tests below pin that down,
        // for example "0.0".
        out += "      \"start\": " + QByteArray::fromStdString(JsonIo::formatDouble(segs[i].start)) + ",\n";
        out += "      \"end\": " + QByteArray::fromStdString(JsonIo::formatDouble(segs[i].end)) + "\n    }";
        // A comma follows each entry but the last.
        out += i + 1 < segs.size() ? ",\n" : "\n";
    }
    return out + "  ]\n}";
}

// Same layout rules as sentencesText: "[]" on one line when empty, otherwise one number per line,
// and no line break at the end.
QByteArray waveText(const QList<double> &peaks)
{
    if (peaks.isEmpty())
        return "{\n  \"peaks\": []\n}";
    QByteArrayList lines;
    for (double p : peaks)
        lines << "    " + QByteArray::fromStdString(JsonIo::formatDouble(p));
    return "{\n  \"peaks\": [\n" + lines.join(",\n") + "\n  ]\n}";
}

// The silences that ffmpeg itself reports for a file, read here with a plain expression.
QList<AudioAnalysisService::SilenceSeg> silencesByFfmpeg(const QString &file)
{
    QProcess ffmpeg;
    // Keeps ffmpeg from reading the keyboard or waiting on standard input.
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    // The null output decodes the audio without writing a file; silencedetect reports its findings
    // in the log on standard error.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-i"), file, QStringLiteral("-af"),
                                            QStringLiteral("silencedetect=noise=-35dB:d=0.3"), QStringLiteral("-f"),
                                            QStringLiteral("null"), QStringLiteral("-")});
    ffmpeg.waitForFinished(60000);
    const QString text = QString::fromUtf8(ffmpeg.readAllStandardError());
    QList<AudioAnalysisService::SilenceSeg> out;
    static const QRegularExpression start(QStringLiteral("silence_start: ([0-9.]+)"));
    static const QRegularExpression end(QStringLiteral("silence_end: ([0-9.]+)"));
    // The patterns match only digits and dots, so no real start can be negative and -1 is free to
    // mean "none".
    double pendingStart = -1; // none
    // ffmpeg ends its status lines with a carriage return, so both characters separate lines.
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
        if (const auto m = start.match(line); m.hasMatch())
            pendingStart = m.captured(1).toDouble();
        // A pair is stored only once its end arrives. An end without a start before it is dropped,
        // and so is a start that is never closed.
        if (const auto m = end.match(line); m.hasMatch() && pendingStart >= 0) {
            out.append({pendingStart, m.captured(1).toDouble()});
            // Resetting keeps one start from being paired with two ends.
            pendingStart = -1;
        }
    }
    return out;
}

// Points PATH at one folder while it lives.
class PathOverride {
public:
    // The member is initialised before the body runs, so it holds the old PATH and not the new
    // one.
    explicit PathOverride(const QString &path) : _saved(qgetenv("PATH")) { qputenv("PATH", path.toLocal8Bit()); }
    ~PathOverride() { qputenv("PATH", _saved); }

private:
    QByteArray _saved;
};

// The first line names the shell by its full path, so the script starts whatever PATH says, but
// commands in the body are looked up in the PATH of the caller.
void writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("#!/bin/sh\n" + body);
    // The text has to be flushed to disk before anything runs the script.
    f.close();
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Searches the PATH in force at the call and gives an empty text when nothing is found. Calls that
// need the real programs therefore stand before a PathOverride.
QString which(const QString &program)
{
    return QStandardPaths::findExecutable(program);
}

} // namespace

// The tests run the analysis on files in one shared folder and judge it by what it leaves there:
// "x.wav" gives "x.sentences.json" and "x.wave.json". Tests that need result files of their own
// copy the two-second audio under another name.
class TestAudioAnalysisPrograms : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QTemporaryDir _tmp; // the program's temporary folder during the tests
    // Two seconds of silence, made once in initTestCase.
    QString _twoSeconds;

    QString path(const QString &name) const { return _dir.filePath(name); }

    // The audio's analysis run to its end; the progress reports in `progress`.
    void analyze(const QString &audio, QList<double> *progress = nullptr)
    {
        // Waits for the task, so the captured pointer stays valid throughout. An exception from
        // the analysis comes out here, which the failure tests rely on.
        zvtest::await(AudioAnalysisService::analyze(audio, [progress](double p) {
            if (progress)
                progress->append(p);
        }));
    }

    // Checked at once and without polling: the temporary WAV must be gone by the time the analysis
    // returns.
    void expectNoTemporaryWav()
    {
        // (Other programs keep folders of their own there.)
        const QStringList left = QDir(_tmp.path()).entryList({QStringLiteral("zorvia-wave-*"), QStringLiteral("*.wav")},
                                                             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(','))));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(_tmp.isValid());
        qputenv("TMPDIR", _tmp.path().toLocal8Bit());
        // If these differed, the analysis would put its WAV elsewhere and the checks for leftovers
        // would look into the wrong folder.
        QCOMPARE(QDir::tempPath(), QDir(_tmp.path()).canonicalPath());
        _twoSeconds = path(QStringLiteral("two seconds.wav"));
        QCOMPARE(zvtest::makeSilence(_twoSeconds, 2.0), QString());
    }

    // --- running programs ---------------------------------------------------------------------

    void runnerCollectsOutputAndExitCode()
    {
        QStringList lines;
        const ProcessRunner::LineHandler onLine = [&lines](const QString &line) { lines << line; };
        // "out" goes to standard output and the rest to standard error, so one run shows both
        // streams and a non-zero exit code, which is returned and not thrown.
        const ProcessRunner::Result r = zvtest::await(ProcessRunner::run(
            QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf 'out\\n'; printf 'a\\rb\\nc' >&2; exit 3")},
            onLine));
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.standardOutput, QStringLiteral("out\n"));
        QCOMPARE(r.standardError, QStringLiteral("a\rb\nc"));
        // The handler sees only standard error. Carriage return and line feed both end a line, and
        // the last piece is delivered although no line end follows it.
        QCOMPARE(lines, (QStringList{"a", "b", "c"}));

        // Each argument reaches the program as it is: no shell reads it.
        const QString odd = QStringLiteral("$HOME; echo \"x\" | cat `id` 音频 ' *");
        // The odd text is passed as the value for "%s"; as the format itself, printf would
        // interpret it.
        const ProcessRunner::Result echo =
            zvtest::await(ProcessRunner::run(QStringLiteral("printf"), {QStringLiteral("%s"), odd}));
        QCOMPARE(echo.standardOutput, odd);

        // A signal gives minus its number.
        const ProcessRunner::Result killed =
            zvtest::await(ProcessRunner::run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("kill -TERM $$")}));
        QCOMPARE(killed.exitCode, -SIGTERM);
    }

    void programThatCannotStartIsItsOwnFailure()
    {
        // No exit code exists when the program never ran, so this comes as an exception whose
        // message begins with the program's name.
        try {
            zvtest::await(ProcessRunner::run(QStringLiteral("zv-no-such-program"), {}));
            QFAIL("started");
        } catch (const ProcessStartError &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("zv-no-such-program: ")));
        }
    }

    void cancelEndsTheProgram()
    {
        CancelToken cancel;
        qint64 pid = 0;
        // Cancels from inside the line handler, that is, while the runner is still reading. The id
        // is echoed to standard error because the handler gets no other stream, and exec lets
        // sleep take over the shell's id.
        const ProcessRunner::LineHandler onLine = [&](const QString &line) {
            pid = line.toLongLong();
            cancel.cancel();
        };
        try {
            zvtest::await(ProcessRunner::run(QStringLiteral("sh"),
                                             {QStringLiteral("-c"), QStringLiteral("echo $$ >&2; exec sleep 60")}, onLine,
                                             cancel));
            QFAIL("not cancelled");
        } catch (const CancelledError &) {
        }
        // Also guards the next check: kill with an id of 0 would address the test's own process
        // group.
        QVERIFY(pid > 0);
        // Not polled: when CancelledError arrives the program has already ended and been reaped.
        QVERIFY(processGone(pid));
        // A cancelled token starts nothing more.
        QVERIFY_THROWS_EXCEPTION(CancelledError, zvtest::await(ProcessRunner::run(QStringLiteral("true"), {}, {}, cancel)));
    }

    // --- real audio ---------------------------------------------------------------------------

    void speechWithPausesGivesOneSentencePerPhrase()
    {
        const QString audio = path(QStringLiteral("Little Cat.mp3"));
        QList<zvtest::Span> phrases;
        // Fills in where each phrase begins and ends, in seconds, with a pause of one second
        // between phrases.
        QCOMPARE(zvtest::makeSpeechWithPauses(audio,
                                              {QStringLiteral("The little cat sat on the warm mat"),
                                               QStringLiteral("It was a sunny day in the garden"),
                                               QStringLiteral("Then the dog came home for dinner")},
                                              1.0, &phrases),
                 QString());
        // Must exist before the analysis starts, since it collects what the analysis prints.
        zvtest::ConsoleCapture console;
        QList<double> progress;
        ZV_CHECKED(analyze(audio, &progress));

        const SentencesData sentences =
            SentencesData::fromJsonText(readAll(path(QStringLiteral("Little Cat.sentences.json"))));
        QCOMPARE(sentences.sentences.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // The loaded model counts in whole milliseconds, while the file and the phrase spans
            // are in seconds; hence the factor of 1000.
            const SentenceSegment &s = sentences.sentences[i];
            QCOMPARE(s.index, i);
            // Each sentence lies within its phrase (the encoder may shift by a few ms) and covers
            // most of it; the pauses made lie between the sentences.
            QVERIFY2(s.start >= qint64(phrases[i].start * 1000) - 60 && s.end <= qint64(phrases[i].end * 1000) + 60,
                     qPrintable(QStringLiteral("sentence %1: %2-%3 ms, phrase %4-%5 s")
                                    .arg(i).arg(s.start).arg(s.end).arg(phrases[i].start).arg(phrases[i].end)));
            // A phrase of 2 s must give a sentence longer than 1200 ms.
            QVERIFY(s.end - s.start > 0.6 * 1000 * (phrases[i].end - phrases[i].start));
        }
        // Exactly the speech between the silences ffmpeg reports, written as the file's layout.
        const QList<AudioAnalysisService::SentenceSeg> expected =
            AudioAnalysisService::_buildSpeechSegments(silencesByFfmpeg(audio), zvtest::probeSeconds(audio));
        QCOMPARE(expected.size(), 3);
        QCOMPARE(readAll(path(QStringLiteral("Little Cat.sentences.json"))), sentencesText(expected));

        const QByteArray waveFile = readAll(path(QStringLiteral("Little Cat.wave.json")));
        const WaveData wave = WaveData::fromJsonText(waveFile);
        // Writing the loaded peaks again must give the same bytes, so loading loses nothing and
        // the layout is as expected.
        QCOMPARE(waveFile, waveText(wave.peaks));
        // 800 is the upper limit; a length that does not divide evenly into buckets may give
        // somewhat fewer.
        QVERIFY(wave.peaks.size() > 700 && wave.peaks.size() <= 800);
        // Peaks are scaled so that the loudest is exactly 1.0, however quiet the recording is.
        QCOMPARE(*std::max_element(wave.peaks.begin(), wave.peaks.end()), 1.0);
        QVERIFY(*std::min_element(wave.peaks.begin(), wave.peaks.end()) >= 0.0);

        QCOMPARE(progress.first(), 0.0);
        QCOMPARE(progress.last(), 1.0);
        // Reports may repeat a value but must never go back.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        for (double fixed : {0.1, 0.6, 0.9})
            QVERIFY(progress.contains(fixed));
        // A failure of ffmpeg does not fail the analysis, it only shows on the console. Without
        // this check a fallback result could go unnoticed.
        QVERIFY2(!console.contains(QStringLiteral("异常")) && !console.contains(QStringLiteral("失败"))
                     && !console.contains(QStringLiteral("❌")),
                 qPrintable(console.text()));
        ZV_CHECKED(expectNoTemporaryWav());
    }

    void silenceToneSilence()
    {
        // 1 s of silence, 1 s of a full-scale sine, 1 s of silence at 8000 Hz: 24000 samples in
        // buckets of 30.
        const QString audio = path(QStringLiteral("tone.wav"));
        QCOMPARE(zvtest::makeSilenceToneSilence(audio, 1.0), QString());
        ZV_CHECKED(analyze(audio));
        const SentencesData sentences = SentencesData::fromJsonText(readAll(path(QStringLiteral("tone.sentences.json"))));
        QCOMPARE(sentences.sentences.size(), 1);
        QVERIFY(qAbs(sentences.sentences[0].start - 1000) <= 5);
        // The sentence is what lies between the two silences: the second of tone, from about 1000
        // to 2000 ms.
        QCOMPARE(sentences.sentences[0].end, 2000);
        const QList<double> peaks = WaveData::fromJsonText(readAll(path(QStringLiteral("tone.wave.json")))).peaks;
        QCOMPARE(peaks.size(), 800);
        QCOMPARE(*std::max_element(peaks.begin(), peaks.end()), 1.0);
        // The tone covers samples 8000 to 15999. 8000 / 30 is 266.7 and 16000 / 30 is 533.3, so
        // buckets 266 and 533 hold both silence and tone. They and their neighbours 267 and 534
        // are left unchecked.
        for (int i = 0; i < 800; ++i) {
            if (i < 266 || i > 534)
                QVERIFY2(peaks[i] == 0.0, qPrintable(QString::number(i)));
            else if (i > 267 && i < 533)
                QVERIFY2(peaks[i] > 0.9, qPrintable(QString::number(i)));
        }
    }

    void allSilentAudioGivesOnlyZeroPeaks()
    {
        // 16000 samples in buckets of 20: 800 zeros; one silence over all: no sentence.
        ZV_CHECKED(analyze(_twoSeconds));
        // Detected silence over the whole length gives no sentence. That differs from a failed
        // detection, which gives one sentence over the whole length.
        QCOMPARE(readAll(path(QStringLiteral("two seconds.sentences.json"))), QByteArray("{\n  \"sentences\": []\n}"));
        // With no sound there is no loudest peak to scale by, and the values must stay 0.0.
        QCOMPARE(readAll(path(QStringLiteral("two seconds.wave.json"))), waveText(QList<double>(800, 0.0)));
        // Spelled out by hand, because waveText takes its number format from the program itself.
        QVERIFY(readAll(path(QStringLiteral("two seconds.wave.json"))).startsWith("{\n  \"peaks\": [\n    0.0,\n    0.0,\n"));
    }

    void ffmpegRunningTimeMovesTheProgress()
    {
        // ffmpeg held to real time reports its position every half second during both passes.
        QTemporaryDir bin;
        // The real path is written into the script while PATH still leads to it. "-re" comes first
        // because it applies to the input named after it.
        ZV_CHECKED(writeScript(bin.filePath(QStringLiteral("ffmpeg")),
                               "exec " + which(QStringLiteral("ffmpeg")).toLocal8Bit() + " -re \"$@\"\n"));
        QVERIFY(QFile::link(which(QStringLiteral("ffprobe")), bin.filePath(QStringLiteral("ffprobe"))));
        QList<double> progress;
        {
            PathOverride pathOverride(bin.path());
            ZV_CHECKED(analyze(_twoSeconds, &progress));
        }
        // Strict bounds leave out the fixed steps 0.1, 0.6 and 0.9, so only shares derived from
        // ffmpeg's running time are counted.
        const auto between = [&](double lo, double hi) {
            return std::count_if(progress.begin(), progress.end(), [&](double p) { return p > lo && p < hi; });
        };
        QVERIFY2(between(0.1, 0.6) >= 1 && between(0.6, 0.9) >= 1,
                 qPrintable(QStringLiteral("progress: ") + QString::number(progress.size())));
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(progress.last(), 1.0);
    }

    // --- programs missing or misbehaving ------------------------------------------------------

    void whenTheProgramsFail_data()
    {
        QTest::addColumn<QString>("ffprobe"); // "real", "missing" or a script body
        QTest::addColumn<QString>("ffmpeg");
        QTest::addColumn<QString>("failure"); // empty: the analysis succeeds
        QTest::addColumn<QByteArray>("sentences");
        // Each text must begin some console entry; an empty list demands that nothing is printed
        // at all.
        QTest::addColumn<QStringList>("consoleStarts");

        // The fallback when no silences are known: one sentence from 0.0 to the duration that
        // ffprobe gave.
        const QByteArray whole = "{\n  \"sentences\": [\n    {\n      \"index\": 0,\n      \"start\": 0.0,\n"
                                 "      \"end\": 2.0\n    }\n  ]\n}";
        const QString noDuration = QStringLiteral("Exception: 无法获取音频时长");
        // The conversion writes its last argument; the silence pass prints nothing.
        const auto wavOfBytes = [](int n) {
            // The empty loop leaves the last argument in "last". Only a name ending in .wav is
            // written, so the silence pass, whose output is no WAV, does nothing and still
            // succeeds.
            return QStringLiteral("for last; do :; done\ncase \"$last\" in *.wav) head -c %1 /dev/zero > \"$last\";; esac\n").arg(n);
        };
        QTest::newRow("ffprobe missing") << "missing" << "real" << noDuration << QByteArray()
                                         << QStringList{"ffprobe 异常: ProcessException: ffprobe: "};
        // Output that is no number counts as no duration, without a console line because the
        // program itself succeeded.
        QTest::newRow("ffprobe prints N/A") << "echo N/A" << "real" << noDuration << QByteArray() << QStringList{};
        QTest::newRow("ffprobe prints nothing") << "true" << "real" << noDuration << QByteArray() << QStringList{};
        // A duration of zero is refused just like a missing one.
        QTest::newRow("ffprobe prints zero") << "echo 0.000000" << "real" << noDuration << QByteArray() << QStringList{};
        QTest::newRow("ffprobe fails") << "echo 'no such file' >&2; exit 1" << "real" << noDuration << QByteArray()
                                       << QStringList{"ffprobe 失败(exit=1): no such file"};
        // Both passes try to start ffmpeg, and each reports its own failure.
        QTest::newRow("ffmpeg missing") << "real" << "missing" << QString() << whole
                                        << QStringList{"ffmpeg 静音检测异常: ProcessException: ffmpeg: ",
                                                       "ffmpeg 生成 wav 异常: ProcessException: ffmpeg: "};
        QTest::newRow("ffmpeg fails") << "real" << "echo broken >&2; exit 3" << QString() << whole
                                      << QStringList{"ffmpeg 生成 wav 失败(exit=3): broken"};
        // An exit code of 0 is not enough: the analysis also looks for the file.
        QTest::newRow("ffmpeg writes no WAV") << "real" << "true" << QString() << whole
                                              << QStringList{"❌ wav 未生成："};
        // 44 bytes is the length of a plain WAV header, so such a file can hold no samples.
        QTest::newRow("WAV of 44 bytes") << "real" << wavOfBytes(44) << QString() << whole
                                         << QStringList{"❌ wav 数据异常"};
        // One byte more passes the size check without a message, yet the zero bytes still give
        // empty peaks.
        QTest::newRow("WAV of 45 bytes") << "real" << wavOfBytes(45) << QString() << whole << QStringList{};
    }
    void whenTheProgramsFail()
    {
        QFETCH(QString, ffprobe);
        QFETCH(QString, ffmpeg);
        QFETCH(QString, failure);
        QFETCH(QByteArray, sentences);
        QFETCH(QStringList, consoleStarts);

        QTemporaryDir bin;
        // "missing" creates nothing, so the program cannot be found in the PATH used below.
        for (const auto &[name, how] : {std::pair{QStringLiteral("ffprobe"), ffprobe}, std::pair{QStringLiteral("ffmpeg"), ffmpeg}}) {
            if (how == QLatin1String("real"))
                QVERIFY(QFile::link(which(name), bin.filePath(name)));
            else if (how != QLatin1String("missing"))
                ZV_CHECKED(writeScript(bin.filePath(name), how.toUtf8() + '\n'));
        }
        // A shell for the scripts, and nothing else.
        QVERIFY(QFile::link(which(QStringLiteral("sh")), bin.filePath(QStringLiteral("sh"))));
        // Needed by the scripts that write a WAV; their other commands are built into the shell.
        QVERIFY(QFile::link(which(QStringLiteral("head")), bin.filePath(QStringLiteral("head"))));
        const QString audio = _dir.filePath(QStringLiteral("failing.wav"));
        // QFile::copy never overwrites, so the copy from the previous row has to go first.
        QFile::remove(audio);
        QVERIFY(QFile::copy(_twoSeconds, audio));
        const QString sentencesFile = AudioAnalysisService::sentencesFilePath(audio);
        const QString waveFile = AudioAnalysisService::waveFilePath(audio);
        // Otherwise files from an earlier row could pass for results of this one.
        QFile::remove(sentencesFile);
        QFile::remove(waveFile);

        zvtest::ConsoleCapture console;
        QString failed;
        {
            // The scope ends the override before the checks, also when the analysis throws.
            PathOverride pathOverride(bin.path());
            try {
                ZV_CHECKED(analyze(audio));
            } catch (const std::exception &e) {
                failed = describeError(e);
            }
        }
        // Stays empty when nothing was thrown, so one comparison covers both success and failure.
        QCOMPARE(failed, failure);
        if (failure.isEmpty()) {
            QCOMPARE(readAll(sentencesFile), sentences);
            // In each row that succeeds ffmpeg is absent or gives nothing usable, so the wave file
            // is written with no peaks.
            QCOMPARE(readAll(waveFile), QByteArray("{\n  \"peaks\": []\n}"));
        } else {
            // Without a duration the analysis stops before it writes either file.
            QVERIFY(!QFileInfo::exists(sentencesFile));
            QVERIFY(!QFileInfo::exists(waveFile));
        }
        // One entry may span several lines: the message and then its stack trace.
        const QStringList lines = console.lines();
        for (const QString &start : consoleStarts)
            QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(start); }),
                     qPrintable(start + QStringLiteral(" not in: ") + console.text()));
        if (consoleStarts.isEmpty())
            QVERIFY2(lines.isEmpty(), qPrintable(console.text()));
        // A line of a caught failure carries its stack trace on the lines after it.
        for (const QString &line : lines)
            if (line.contains(QStringLiteral("异常: ")))
                QVERIFY2(line.contains(QStringLiteral("\n#0 ")), qPrintable(line));
        ZV_CHECKED(expectNoTemporaryWav());
    }

    void fileThatCannotBeWrittenFailsTheAnalysis()
    {
        // A folder in the way of the wave file: the sentences file is written and stays.
        const QString audio = _dir.filePath(QStringLiteral("blocked.wav"));
        QVERIFY(QFile::copy(_twoSeconds, audio));
        // A folder under the result's name makes writing that file fail, whatever the permissions.
        QVERIFY(QDir(_dir.path()).mkdir(QStringLiteral("blocked.wave.json")));
        try {
            ZV_CHECKED(analyze(audio));
            QFAIL("written");
        } catch (const AppError &e) {
            // The failure to write reaches the caller as a file system error, unlike failures of
            // ffmpeg, which are only printed.
            QCOMPARE(e.kind(), ErrorKind::fileSystem);
        }
        // The sentences are written before the waves, and the later failure does not take them
        // back.
        QCOMPARE(readAll(_dir.filePath(QStringLiteral("blocked.sentences.json"))), QByteArray("{\n  \"sentences\": []\n}"));
        QVERIFY(QFileInfo(_dir.filePath(QStringLiteral("blocked.wave.json"))).isDir());
    }

    void filesAreReplacedWhole()
    {
        const QString audio = _dir.filePath(QStringLiteral("again.wav"));
        QVERIFY(QFile::copy(_twoSeconds, audio));
        const QString sentencesFile = AudioAnalysisService::sentencesFilePath(audio);
        QFile old(sentencesFile);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Much longer than the new text: writing over it without cutting the file would leave
        // spaces at the end.
        old.write(QByteArray(10000, ' '));
        old.close();
        ZV_CHECKED(analyze(audio));
        QCOMPARE(readAll(sentencesFile), QByteArray("{\n  \"sentences\": []\n}"));
        // Nothing but the audio and its two files is left in the folder.
        const QStringList names = QDir(_dir.path()).entryList({QStringLiteral("again*")}, QDir::Files | QDir::Hidden);
        // The listing is sorted by name, so the order is fixed. Any leftover whose name begins
        // with "again" would add an entry.
        QCOMPARE(names, (QStringList{"again.sentences.json", "again.wav", "again.wave.json"}));
    }
};

ZV_TEST_MAIN(TestAudioAnalysisPrograms)
#include "test_audio_analysis_programs.moc"
