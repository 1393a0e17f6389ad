// The analysis progress screen with the real ffprobe and ffmpeg: it closes itself with true on
// success, shows the failure with "返回" (false), and closing it mid-analysis ends the program
// without leaving an analysis file.
#include "support/test_audio.h"
#include "support/test_support.h"

#include "core/route_names.h"
#include "widgets/navigator.h"
#include "data/services/audio_analysis_service.h"
#include "pages/audio/audio_analysis_page.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <memory>

namespace {

// Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH counts as gone; a
// refusal for lack of permission means it is still there. An ended child that has not been waited
// for still exists for kill, so true also means it was reaped.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Changes PATH for the whole test process, so programs started meanwhile are looked up there. The
// destructor puts the old value back even when a failed check returns early. Create it after
// makeBin, which must still find the real programs through the old PATH.
class PathOverride {
public:
    explicit PathOverride(const QString &path) : _saved(qgetenv("PATH")) { qputenv("PATH", path.toLocal8Bit()); }
    ~PathOverride() { qputenv("PATH", _saved); }

private:
    QByteArray _saved;
};

// What the screen showed at one progress report.
struct Shown {
    double progress = 0;
    QString percent;
    // With minimum and maximum both 0 a QProgressBar shows a busy indicator instead of a share.
    int barMaximum = 0;
    int barValue = 0;
};

} // namespace

class TestAudioAnalysisPage : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Becomes TMPDIR in initTestCase, so leftovers of the analysis can be looked for here.
    QTemporaryDir _tmp;
    QString _audio;
    std::unique_ptr<QStackedWidget> _stack;
    // Shared by the navigators of all tests, and outlives each of them because cleanup deletes the
    // stack first.
    RouteObserver _observer;
    // Made anew by init for each data row and cleared by cleanup, so it is valid only inside a
    // test.
    Navigator *_nav = nullptr;

    // A PATH folder with the real ffprobe and ffmpeg, or without the one named `missing`; with
    // `slowFfmpeg`, ffmpeg runs at real time and notes its process id in "pids".
    void makeBin(const QTemporaryDir &bin, const QString &missing, bool slowFfmpeg = false)
    {
        for (const QString &name : {QStringLiteral("ffprobe"), QStringLiteral("ffmpeg")}) {
            if (name == missing)
                continue;
            // Searched in the PATH in force at this moment, hence the call before any
            // PathOverride.
            const QString real = QStandardPaths::findExecutable(name);
            if (name == QLatin1String("ffmpeg") && slowFfmpeg) {
                QFile script(bin.filePath(name));
                QVERIFY(script.open(QIODevice::WriteOnly));
                // $$ is the shell's process id, and exec keeps it, so the id noted is that of
                // ffmpeg itself. Each run appends one line, which lets a test count the runs.
                // "-re" is an input option and has to stand before "-i", so it goes ahead of the
                // arguments passed on.
                script.write("#!/bin/sh\necho $$ >> '" + bin.filePath(QStringLiteral("pids")).toLocal8Bit() + "'\nexec "
                             + real.toLocal8Bit() + " -re \"$@\"\n");
                script.close();
                QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            } else {
                QVERIFY(QFile::link(real, bin.filePath(name)));
            }
        }
    }

    // Looks for the temporary folders by their prefix and also for a WAV lying directly in the
    // temporary folder.
    bool noTemporaryWav() const
    {
        return QDir(_tmp.path())
            .entryList({QStringLiteral("zorvia-wave-*"), QStringLiteral("*.wav")}, QDir::AllEntries | QDir::NoDotAndDotDot)
            .isEmpty();
    }

    AudioAnalysisPage *currentPage() const
    {
        return _nav->currentRoute() ? qobject_cast<AudioAnalysisPage *>(_nav->currentRoute()->page()) : nullptr;
    }

    // The two result files must be absent at once, while the temporary WAV may take a few turns of
    // the event loop to go.
    void expectNoAnalysisFiles()
    {
        QVERIFY(!QFileInfo::exists(AudioAnalysisService::sentencesFilePath(_audio)));
        QVERIFY(!QFileInfo::exists(AudioAnalysisService::waveFilePath(_audio)));
        QTRY_VERIFY(noTemporaryWav());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(_tmp.isValid());
        // Has to be set before the first analysis, which takes its temporary folder from the
        // environment.
        qputenv("TMPDIR", _tmp.path().toLocal8Bit());
        _audio = _dir.filePath(QStringLiteral("故事 one.wav"));
        // The helper returns an error text; an empty one means the file was made.
        QCOMPARE(zvtest::makeSilenceToneSilence(_audio, 1.0), QString());
    }

    void init()
    {
        // All tests share one audio file, so results of an earlier row would otherwise satisfy or
        // break the checks on existing files.
        QFile::remove(AudioAnalysisService::sentencesFilePath(_audio));
        QFile::remove(AudioAnalysisService::waveFilePath(_audio));
        _stack = std::make_unique<QStackedWidget>();
        // Home is the bottom route. A later routes().size() of 1 therefore means that the analysis
        // page is gone and only home is left.
        _nav = new Navigator(_stack.get(), {{AppRoutes::home, [] { return new RoutePage; }}}, &_observer, _stack.get());
        QCoro::Task<QVariant> home = _nav->push(AppRoutes::home);
        Q_UNUSED(home);
        _stack->resize(1280, 720);
        _stack->show();
        // isVisible() is true only when the whole chain of parents is shown, and focus needs a
        // shown window, so the tests rely on this.
        QVERIFY(QTest::qWaitForWindowExposed(_stack.get()));
    }

    void cleanup()
    {
        // Deletes the stack with its pages first; the navigator pointer must not be used after
        // that.
        _stack.reset();
        _nav = nullptr;
    }

    void successReturnsTrueByItself_data()
    {
        QTest::addColumn<QString>("missing");
        // An empty name equals neither program, so makeBin links both.
        QTest::newRow("both programs") << QString();
        // The analysis still succeeds: the whole audio is one sentence, the peaks are empty.
        QTest::newRow("ffmpeg missing") << QStringLiteral("ffmpeg");
    }
    void successReturnsTrueByItself()
    {
        QFETCH(QString, missing);
        QTemporaryDir bin;
        ZV_CHECKED(makeBin(bin, missing));
        PathOverride path(bin.path());

        auto *page = new AudioAnalysisPage(_audio);
        QList<Shown> shown;
        // Connected before the page is pushed so that the report of 0 is caught too. The widgets
        // are read inside the signal, which means the page must update them before it emits.
        connect(page, &AudioAnalysisPage::progressChanged, this, [page, &shown](double p) {
            auto *bar = page->findChild<QProgressBar *>(QStringLiteral("zvAnalysisBar"));
            shown.append({p, page->findChild<QLabel *>(QStringLiteral("zvAnalysisPercent"))->text(), bar->maximum(),
                          bar->value()});
        });
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("zvAnalysisTitle"))->text(), QStringLiteral("音频分析中"));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("zvAnalysisRunning"))->text(),
                 QStringLiteral("正在分析音频（静音分句 + 波形）…"));
        QCoro::Task<QVariant> pushed = _nav->pushPage(page);
        QVERIFY(_nav->currentRoute()->isFullscreenDialog());
        QVERIFY(page->findChild<QLabel *>(QStringLiteral("zvAnalysisRunning"))->isVisible());

        // Nobody clicks anything here: the wait ends only when the page closes itself. The page is
        // not touched after this point, only the recorded values and the files.
        const QVariant result = zvtest::await(std::move(pushed));
        QCOMPARE(result, QVariant(true));
        QCOMPARE(_nav->routes().size(), 1);
        QVERIFY(QFileInfo::exists(AudioAnalysisService::sentencesFilePath(_audio)));
        QVERIFY(QFileInfo::exists(AudioAnalysisService::waveFilePath(_audio)));

        // 0%, 10%, 60%, 90%, 100% in turn; the bar runs without a share only at exactly 0.
        QStringList fixed;
        for (const Shown &s : shown) {
            // For a progress of 0.1 the label reads "10%" and the bar stands at 100 of 1000.
            QCOMPARE(s.percent, QString::number(std::lround(s.progress * 100)) + QLatin1Char('%'));
            if (s.progress == 0) {
                QCOMPARE(s.barMaximum, 0);
            } else {
                QCOMPARE(s.barMaximum, 1000);
                QCOMPARE(s.barValue, int(std::lround(s.progress * 1000)));
            }
            // Exact comparison picks out the fixed steps and skips shares reported between them. A
            // step reported twice would appear twice in the list and fail the comparison below.
            if (s.progress == 0 || s.progress == 0.1 || s.progress == 0.6 || s.progress == 0.9 || s.progress == 1.0)
                fixed << s.percent;
        }
        QCOMPARE(fixed, (QStringList{"0%", "10%", "60%", "90%", "100%"}));
        QTRY_VERIFY(noTemporaryWav());
    }

    void failureShowsItsTextAndReturn_data()
    {
        QTest::addColumn<QString>("leaveBy");
        QTest::addColumn<QVariant>("result");
        QTest::newRow("返回") << "back button" << QVariant(false);
        QTest::newRow("OK key on 返回") << "ok key" << QVariant(false);
        // After a failure every way out answers as "返回": the player then closes with it.
        QTest::newRow("close control") << "close" << QVariant(false);
        QTest::newRow("Back") << "back request" << QVariant(false);
    }
    void failureShowsItsTextAndReturn()
    {
        QFETCH(QString, leaveBy);
        QFETCH(QVariant, result);
        QTemporaryDir bin;
        // Without ffprobe the duration cannot be read, which is the one failure the page has to
        // show here.
        ZV_CHECKED(makeBin(bin, QStringLiteral("ffprobe")));
        PathOverride path(bin.path());

        auto *page = new AudioAnalysisPage(_audio);
        QCoro::Task<QVariant> pushed = _nav->pushPage(page);
        auto *error = page->findChild<QLabel *>(QStringLiteral("zvAnalysisError"));
        auto *back = page->findChild<QPushButton *>(QStringLiteral("zvAnalysisBack"));
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(page->errorText(), QStringLiteral("分析失败：Exception: 无法获取音频时长"));
        QCOMPARE(error->text(), page->errorText());
        QCOMPARE(error->palette().color(QPalette::WindowText), QColor(0xF4, 0x43, 0x36));
        QCOMPARE(back->text(), QStringLiteral("返回"));
        QVERIFY(back->isVisible());
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("zvAnalysisTitle"))->text(), QStringLiteral("音频分析失败"));
        QVERIFY(!page->findChild<QProgressBar *>(QStringLiteral("zvAnalysisBar"))->isVisible());
        // It stays until the user leaves; with a remote, "返回" has the focus.
        QTest::qWait(50);
        QCOMPARE(_nav->currentRoute()->page(), page);
        // Polled, because focus is settled through the event loop after the button appears.
        QTRY_COMPARE(QApplication::focusWidget(), back);

        if (leaveBy == QLatin1String("back button"))
            back->click();
        else if (leaveBy == QLatin1String("ok key"))
            QTest::keyClick(back, Qt::Key_Return);
        else if (leaveBy == QLatin1String("close"))
            page->findChild<QToolButton *>(QStringLiteral("zvAnalysisClose"))->click();
        else
            _nav->handleBackRequest();
        const QVariant got = zvtest::await(std::move(pushed));
        // Validity is compared on its own because a page closed without an answer gives an invalid
        // QVariant, which must not pass for false.
        QCOMPARE(got.isValid(), result.isValid());
        if (result.isValid())
            QCOMPARE(got, result);
        QCOMPARE(_nav->routes().size(), 1);
        ZV_CHECKED(expectNoAnalysisFiles());
    }

    void closingMidAnalysisEndsTheProgram_data()
    {
        // The fixed step that opens a pass. Progress must be strictly above it, so ffmpeg has
        // reported at least once, and below it plus 0.28: 0.1 to 0.38 lies inside the silence
        // pass, 0.6 to 0.88 inside the conversion.
        QTest::addColumn<double>("closeAfter");
        QTest::addColumn<bool>("byBack");
        QTest::newRow("during the silences, close control") << 0.1 << false;
        QTest::newRow("during the silences, Back") << 0.1 << true;
        QTest::newRow("during the conversion") << 0.6 << false;
    }
    void closingMidAnalysisEndsTheProgram()
    {
        QFETCH(double, closeAfter);
        QFETCH(bool, byBack);
        QTemporaryDir bin;
        // Real-time speed makes each pass last long enough to be caught halfway.
        ZV_CHECKED(makeBin(bin, QString(), true));
        PathOverride path(bin.path());

        // Turns null when the page is deleted, which is checked at the end.
        QPointer<AudioAnalysisPage> page = new AudioAnalysisPage(_audio);
        QCoro::Task<QVariant> pushed = _nav->pushPage(page);
        // A share of ffmpeg's running time has come in: the pass is under way.
        QTRY_VERIFY_WITH_TIMEOUT(page->progress() > closeAfter && page->progress() < closeAfter + 0.28, 15000);
        const QStringList pids =
            QString::fromLatin1([&] {
                QFile f(bin.filePath(QStringLiteral("pids")));
                return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            }())
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // ffmpeg runs once for the silences and once more for the conversion, so closing at 0.1
        // finds one id and closing at 0.6 finds two.
        QCOMPARE(pids.size(), closeAfter < 0.5 ? 1 : 2);
        const qint64 running = pids.last().toLongLong();
        // Proves that the id belongs to a live process; otherwise the later check that it is gone
        // would show nothing.
        QVERIFY(!processGone(running));

        if (byBack)
            _nav->handleBackRequest();
        else
            page->findChild<QToolButton *>(QStringLiteral("zvAnalysisClose"))->click();
        // Closing during the analysis gives no answer at all, unlike the false given after a
        // failure.
        QVERIFY(!zvtest::await(std::move(pushed)).isValid());
        QTRY_VERIFY(processGone(running));
        QTRY_VERIFY(page.isNull());
        // Nothing more ran, nothing was written, the temporary WAV went with its folder.
        QTest::qWait(200);
        // The ids joined by line breaks plus the final one: "123" and "456" make 7 + 1 = 8 bytes.
        // Another start of ffmpeg would have made the file longer.
        QCOMPARE(QFile(bin.filePath(QStringLiteral("pids"))).size(), qint64(pids.join('\n').size() + 1));
        ZV_CHECKED(expectNoAnalysisFiles());
    }
};

ZV_TEST_MAIN(TestAudioAnalysisPage)
#include "test_audio_analysis_page.moc"
