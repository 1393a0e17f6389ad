// Quitting ends the process within a second, every time, whatever is running: audio playing
// from a local file or streamed from the WebDAV server, a book downloading from the SMB share
// or the WebDAV server, pages rendering. Each case runs the application's window, screens and
// exit path in a child process (this test program started again with a scenario), reading the
// harness's real servers, and quits it repeatedly; the parent watches the process go.
#include "support/test_support.h"

#include "app.h"
#include "core/reader_page_args.h"
#include "core/route_names.h"
#include "data/models/source_entity.h"
#include "pages/reader/reader_page.h"
#include "platform/audio_player.h"
#include "platform/window_manager.h"
#include "support/test_books.h"
#include "widgets/navigator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <QThread>

#include <csignal>
#include <cstdio>

#include <signal.h>

namespace {

constexpr int kRepeats = 3;
constexpr int kQuitDeadlineMs = 1000;
const QByteArray kQuittingLine = "QUITTING";

void makeReadable(const QString &dir)
{
    for (const QString &name : QDir(dir).entryList(QDir::Files))
        QFile(QDir(dir).filePath(name))
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QFile(dir).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                              | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

// A file of the given size that is not worth reading: only its download matters.
bool writeLargeFile(const QString &file, qint64 bytes)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(1 << 20, 'z');
    for (qint64 written = 0; written < bytes; written += block.size())
        if (out.write(block) != block.size())
            return false;
    return true;
}

SourceEntity remoteSource(const QString &type)
{
    SourceEntity s;
    s.id = 900;
    s.name = QStringLiteral("书");
    s.type = type;
    if (type == QLatin1String("smb")) {
        s.uri = QStringLiteral("smb://%1/%2").arg(qEnvironmentVariable("ZV_TEST_SMB_HOST"), qEnvironmentVariable("ZV_TEST_SMB_SHARE"));
        s.username = qEnvironmentVariable("ZV_TEST_SMB_DOMAIN") + QLatin1Char('\\') + qEnvironmentVariable("ZV_TEST_SMB_USER");
        s.password = qEnvironmentVariable("ZV_TEST_SMB_PASSWORD");
    } else if (type == QLatin1String("webdav")) {
        s.uri = qEnvironmentVariable("ZV_TEST_DAV_BASIC_URL");
        s.username = qEnvironmentVariable("ZV_TEST_DAV_USER");
        s.password = qEnvironmentVariable("ZV_TEST_DAV_PASSWORD");
    } else {
        s.uri = QUrl::fromLocalFile(QStringLiteral("/")).toString();
    }
    return s;
}

// The main smbd and the processes it forked (one serves each connection).
QList<int> smbdProcesses()
{
    const int main = qEnvironmentVariableIntValue("ZV_TEST_SMBD_PID");
    QList<int> pids;
    if (main <= 0)
        return pids;
    pids << main;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toInt() == main)
            pids << pid;
    }
    return pids;
}

QString freezeSmbd()
{
    QStringList out;
    for (int pid : smbdProcesses()) {
        ::kill(pid, SIGSTOP);
        out << QString::number(pid);
    }
    return out.join(QLatin1Char(' '));
}

// --- the child: the application, a scenario, and the quit -------------------------------------

ReaderPage *topReader()
{
    QWidget *window = WindowManager::instance().window();
    ZorviaApp *app = window ? window->findChild<ZorviaApp *>() : nullptr;
    PageRoute *route = app ? app->navigator()->currentRoute() : nullptr;
    return route ? qobject_cast<ReaderPage *>(route->page()) : nullptr;
}

// Runs the application with the reader opened on book (type "local", "smb" or "webdav"),
// waits until ready(reader) holds, then closes the window as the quit dialog and the window
// manager do, and ends as the program's main does. Never returns.
[[noreturn]] void runScenario(const QString &type, const QString &path, std::function<bool(ReaderPage *)> ready)
{
    if (!zvtest::await(ZorviaApp::startUp())) {
        std::fputs("START FAILED\n", stdout);
        std::exit(3);
    }
    QWidget *window = WindowManager::instance().window();
    ZorviaApp *app = window->findChild<ZorviaApp *>();
    const ReaderPageArgs args{remoteSource(type), path, std::nullopt};
    // The reader stays open until the process ends; nothing takes its result.
    auto opening = std::make_shared<QCoro::Task<QVariant>>(app->navigator()->push(AppRoutes::reader, QVariant::fromValue(args)));
    auto *poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [poll, ready, window] {
        ReaderPage *reader = topReader();
        if (!reader || !ready(reader))
            return;
        poll->stop();
        std::fputs(kQuittingLine.constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        window->close(); // the last window: the event loop returns
        QCoreApplication::quit();
    });
    poll->start(5);
    ZorviaApp::finishProcess(QCoreApplication::exec());
}

[[noreturn]] void childMain(const QString &scenario, const QString &path)
{
    if (scenario == QLatin1String("local-audio") || scenario == QLatin1String("webdav-audio")) {
        runScenario(scenario.section(QLatin1Char('-'), 0, 0), path, [](ReaderPage *reader) {
            return reader->player() && reader->player()->isPlaying() && reader->player()->position() > 300;
        });
    }
    if (scenario == QLatin1String("smb-stalled")) {
        // The share stops answering in the middle of the download: the SMB worker sits in a
        // blocking read. The server's processes are frozen here and thawed by the parent.
        runScenario(QStringLiteral("smb"), path, [](ReaderPage *reader) {
            if (!(reader->isLoading() && reader->downloadedBytes() > 0))
                return false;
            static bool frozen = false;
            if (!frozen) {
                frozen = true;
                const QString pids = freezeSmbd();
                std::fputs(("FROZEN " + pids.toUtf8() + "\n").constData(), stdout);
                std::fflush(stdout);
                QThread::msleep(500);
            }
            return true;
        });
    }
    if (scenario == QLatin1String("smb-download") || scenario == QLatin1String("webdav-download")) {
        runScenario(scenario.section(QLatin1Char('-'), 0, 0), path,
                    [](ReaderPage *reader) { return reader->isLoading() && reader->downloadedBytes() > 0; });
    }
    // Pages rendering: the book has just opened, its first pages and the thumbnail are being
    // drawn.
    runScenario(QStringLiteral("local"), path, [](ReaderPage *reader) { return !reader->isLoading(); });
}

} // namespace

class TestQuitPromptly : public QObject {
    Q_OBJECT

    QTemporaryDir _local;
    QString _tone;
    QStringList _remoteDirs;

    // A folder of the remote share with one book in it; its logical path.
    QString remoteBook(const char *dirVariable, bool large)
    {
        const QString share = qEnvironmentVariable(dirVariable);
        const QString folder = QStringLiteral("quit-") + QUuid::createUuid().toString(QUuid::Id128);
        const QString dir = QDir(share).filePath(folder);
        _remoteDirs << dir;
        QDir().mkpath(dir);
        const QString book = QDir(dir).filePath(QStringLiteral("Book.pdf"));
        if (large) {
            if (!writeLargeFile(book, qint64(256) << 20))
                return {};
        } else {
            zvtest::writePictureBook(book, 3);
            QFile::copy(_tone, QDir(dir).filePath(QStringLiteral("Book.mp3")));
        }
        makeReadable(dir);
        return QLatin1Char('/') + folder + QStringLiteral("/Book.pdf");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_local.isValid());
        _tone = _local.filePath(QStringLiteral("tone.mp3"));
        const QString error = zvtest::makeTone(_tone, 60);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase()
    {
        for (const QString &dir : std::as_const(_remoteDirs))
            QDir(dir).removeRecursively();
    }

    void quitEndsTheProcessWithinASecond_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("audio playing, local") << "local-audio";
        QTest::newRow("audio streaming from WebDAV") << "webdav-audio";
        QTest::newRow("book downloading from SMB") << "smb-download";
        QTest::newRow("SMB share stalled during the download") << "smb-stalled";
        QTest::newRow("book downloading from WebDAV") << "webdav-download";
        QTest::newRow("pages rendering") << "render";
    }
    void quitEndsTheProcessWithinASecond()
    {
        QFETCH(QString, scenario);
        QString path;
        if (scenario == QLatin1String("local-audio")) {
            const QString dir = _local.filePath(QStringLiteral("audio"));
            QDir().mkpath(dir);
            path = QDir(dir).filePath(QStringLiteral("Book.pdf"));
            zvtest::writePictureBook(path, 3);
            QFile::copy(_tone, QDir(dir).filePath(QStringLiteral("Book.mp3")));
        } else if (scenario == QLatin1String("webdav-audio")) {
            ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
            ZV_REQUIRE_ENV(davUrl, "ZV_TEST_DAV_BASIC_URL");
            path = remoteBook("ZV_TEST_DAV_DIR", false);
        } else if (scenario == QLatin1String("smb-download") || scenario == QLatin1String("smb-stalled")) {
            ZV_REQUIRE_ENV(smbDir, "ZV_TEST_SMB_DIR");
            ZV_REQUIRE_ENV(smbHost, "ZV_TEST_SMB_HOST");
            ZV_REQUIRE_ENV(smbd, "ZV_TEST_SMBD_PID");
            path = remoteBook("ZV_TEST_SMB_DIR", true);
        } else if (scenario == QLatin1String("webdav-download")) {
            ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
            ZV_REQUIRE_ENV(davUrl, "ZV_TEST_DAV_BASIC_URL");
            path = remoteBook("ZV_TEST_DAV_DIR", true);
        } else {
            // Large photo pages: each takes a while to draw.
            path = _local.filePath(QStringLiteral("photos.pdf"));
            zvtest::PictureBookOptions options;
            options.pageSize = QSizeF(2400, 1800);
            options.photo = true;
            options.photoPerPage = true;
            zvtest::writePictureBook(path, 6, options);
        }
        QVERIFY(!path.isEmpty());

        for (int round = 1; round <= kRepeats; ++round) {
            QTemporaryDir home;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), home.path());
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            env.insert(QStringLiteral("TMPDIR"), home.path());
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::SeparateChannels);
            child.setStandardErrorFile(home.filePath(QStringLiteral("stderr.txt")));
            child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--scenario"), scenario, path});
            QVERIFY(child.waitForStarted(30000));
            QByteArray out;
            // A share frozen by the scenario answers again for the next round and the next
            // tests, whatever happens in this one.
            auto thaw = qScopeGuard([&] {
                if (child.state() != QProcess::NotRunning) {
                    child.kill();
                    child.waitForFinished();
                }
                out += child.readAllStandardOutput();
                const int frozenAt = out.indexOf("FROZEN ");
                if (frozenAt < 0)
                    return;
                const QByteArray line = out.mid(frozenAt + 7, out.indexOf('\n', frozenAt) - frozenAt - 7);
                for (const QByteArray &pid : line.split(' '))
                    if (pid.toInt() > 0)
                        ::kill(pid.toInt(), SIGCONT);
            });
            QElapsedTimer sinceQuit;
            const bool quitting = QTest::qWaitFor([&] {
                out += child.readAllStandardOutput();
                if (out.contains(kQuittingLine + '\n')) {
                    sinceQuit.start();
                    return true;
                }
                return child.state() == QProcess::NotRunning;
            }, 120000);
            auto stderrText = [&] {
                QFile err(home.filePath(QStringLiteral("stderr.txt")));
                err.open(QIODevice::ReadOnly);
                return QString::fromUtf8(err.readAll().right(3000));
            };
            QVERIFY2(quitting && sinceQuit.isValid(),
                     qPrintable(QStringLiteral("round %1: the scenario never reached its quit: %2\n%3")
                                    .arg(round)
                                    .arg(QString::fromUtf8(out), stderrText())));
            const bool gone = child.waitForFinished(kQuitDeadlineMs) || child.state() == QProcess::NotRunning;
            const qint64 took = sinceQuit.elapsed();

            if (!gone) {
                child.kill();
                child.waitForFinished();
            }
            QVERIFY2(gone && took <= kQuitDeadlineMs,
                     qPrintable(QStringLiteral("round %1: still running %2 ms after the quit\n%3").arg(round).arg(took).arg(stderrText())));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
        }
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--scenario") {
        // The parent gave this process its own HOME, which it removes afterwards.
        ZorviaApp::configureApplicationIdentity();
        QApplication app(argc, argv);
        childMain(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    zvtest::prepareProcess();
    QApplication app(argc, argv);
    TestQuitPromptly tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_quit_promptly.moc"
