// The real program on a virtual X display (Xvfb with openbox, in the test run's D-Bus session),
// started as a file manager starts it for "Open with": with a local PDF whose audio and sync
// file lie beside it, it opens the reader over the library and the pages follow the audio;
// Back leads to the library; with a missing file it shows the reader's failure view and goes
// on running.
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include "support/test_books.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// Display numbers this test may use.
constexpr int firstDisplay = 110;
constexpr int lastDisplay = 119;
constexpr int deadlineMs = 60000;

const QColor pageOneColour(210, 40, 40);
const QColor pageTwoColour(40, 70, 210);

bool waitFor(const std::function<bool()> &condition, int timeoutMs = deadlineMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// A helper program run to its end; its exit code (-1 when it did not end normally).
int runTool(const QString &program, const QStringList &args, const QProcessEnvironment &env, QString *out = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

// Xvfb and openbox on the first free display of the test's range.
class VirtualDisplay {
public:
    ~VirtualDisplay()
    {
        stop(_wm);
        stop(_xvfb);
    }

    QString start()
    {
        for (int n = firstDisplay; n <= lastDisplay; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            _xvfb.setProcessChannelMode(QProcess::ForwardedChannels);
            _xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                                  QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!_xvfb.waitForStarted(10000))
                return QStringLiteral("Xvfb did not start: ") + _xvfb.errorString();
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            if (!waitFor([&] { return QFile::exists(socket) || _xvfb.state() == QProcess::NotRunning; }, 20000)
                || _xvfb.state() == QProcess::NotRunning) {
                stop(_xvfb); // taken meanwhile by someone else, or broken: try the next number
                continue;
            }
            _display = QStringLiteral(":%1").arg(n);
            break;
        }
        if (_display.isEmpty())
            return QStringLiteral("no free X display between :%1 and :%2").arg(firstDisplay).arg(lastDisplay);

        // A window manager, so the window is maximised and focused and keys reach it.
        _wm.setProcessEnvironment(env());
        _wm.setStandardOutputFile(QProcess::nullDevice());
        _wm.setStandardErrorFile(QProcess::nullDevice());
        _wm.start(QStringLiteral("openbox"), {});
        if (!_wm.waitForStarted(10000))
            return QStringLiteral("openbox did not start: ") + _wm.errorString();
        // Ready once it answers for the desktops it manages.
        if (!waitFor([&] {
                return runTool(QStringLiteral("xdotool"), {QStringLiteral("get_num_desktops")}, env()) == 0
                    || _wm.state() == QProcess::NotRunning;
            }, 20000)
            || _wm.state() == QProcess::NotRunning)
            return QStringLiteral("openbox did not come up on ") + _display;
        return {};
    }

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), _display);
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return e;
    }

private:
    QProcess _xvfb;
    QProcess _wm;
    QString _display;
};

// The program, with its console lines collected (and passed on to the test's own output).
class Program {
public:
    Program(const QProcessEnvironment &env, const QStringList &args)
    {
        _process.setProcessEnvironment(env);
        _process.setStandardOutputFile(QProcess::nullDevice());
        QObject::connect(&_process, &QProcess::readyReadStandardError, &_process, [this] {
            const QByteArray bytes = _process.readAllStandardError();
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
            _pending += QString::fromUtf8(bytes);
            qsizetype end;
            while ((end = _pending.indexOf(QLatin1Char('\n'))) >= 0) {
                _lines << _pending.left(end);
                _pending.remove(0, end + 1);
            }
        });
        _process.start(QStringLiteral(ZV_APP_BINARY), args);
        _process.waitForStarted(30000);
    }
    ~Program() { stop(_process); }

    bool running() const { return _process.state() != QProcess::NotRunning; }
    QProcess &process() { return _process; }
    const QStringList &lines() const { return _lines; }
    QString text() const { return _lines.join(QLatin1Char('\n')); }
    bool hasLine(const QString &line) const { return _lines.contains(line); }
    bool hasLineStarting(const QString &prefix) const
    {
        for (const QString &line : _lines)
            if (line.startsWith(prefix))
                return true;
        return false;
    }

private:
    QProcess _process;
    QStringList _lines;
    QString _pending;
};

// The program's visible top-level window, found by its window class (the desktop entry's
// StartupWMClass).
QString findWindow(const QProcessEnvironment &env)
{
    QString id;
    waitFor([&] {
        QString out;
        if (runTool(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                     QStringLiteral("^pelloro_zorvia$")},
                    env, &out)
            != 0)
            return false;
        id = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
        return !id.isEmpty();
    });
    return id;
}

// Clicks the close button of a window's title bar, as the user does. (A pager's
// _NET_CLOSE_WINDOW request is not used: openbox drops it now and then while a dialog is up.)
bool clickCloseButton(const QProcessEnvironment &env, const QString &window)
{
    xcb_connection_t *connection = xcb_connect(env.value(QStringLiteral("DISPLAY")).toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_window_t id = xcb_window_t(window.toULong());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const char name[] = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    xcb_translate_coordinates_reply_t *origin =
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
    xcb_get_property_reply_t *extents =
        atom ? xcb_get_property_reply(connection,
                                      xcb_get_property(connection, 0, id, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr)
             : nullptr;
    bool found = false;
    int x = 0;
    int y = 0;
    if (geometry && origin && extents && xcb_get_property_value_length(extents) == 16) {
        // left, right, top, bottom: the button is the last square of the title bar above the window.
        const auto *frame = static_cast<const uint32_t *>(xcb_get_property_value(extents));
        const int title = int(frame[2]);
        found = title > 4;
        x = origin->dst_x + geometry->width + int(frame[1]) - title / 2 - 1;
        y = origin->dst_y - title / 2;
    }
    std::free(atom);
    std::free(geometry);
    std::free(origin);
    std::free(extents);
    xcb_disconnect(connection);
    if (!found)
        return false;
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
                    QStringLiteral("1")},
                   env)
        == 0;
}

QImage screenshot(const QProcessEnvironment &env, const QString &window, const QString &file)
{
    QFile::remove(file);
    if (runTool(QStringLiteral("import"), {QStringLiteral("-silent"), QStringLiteral("-window"), window, file}, env) != 0)
        return {};
    return QImage(file);
}

// The mean colour of a small square around a point given in fractions of the image.
QColor meanColour(const QImage &image, double fx, double fy)
{
    const int cx = int(image.width() * fx);
    const int cy = int(image.height() * fy);
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = cy - 4; y <= cy + 4; ++y)
        for (int x = cx - 4; x <= cx + 4; ++x)
            if (image.rect().contains(x, y)) {
                const QRgb p = image.pixel(x, y);
                r += qRed(p);
                g += qGreen(p);
                b += qBlue(p);
                ++n;
            }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

bool near(const QColor &a, const QColor &b)
{
    return a.isValid() && qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
}

// Two full-page colours: which page is on screen shows in the middle of the window.
void writeTwoColourBook(const QString &file)
{
    QPdfWriter writer(file);
    writer.setPageSize(QPageSize(QSizeF(300, 400), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, 300, 400), pageOneColour);
    writer.newPage();
    painter.fillRect(QRect(0, 0, 300, 400), pageTwoColour);
}

} // namespace

class TestAppLaunch : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<VirtualDisplay> _display;

    // The display, and a temporary folder of the test's own for the program's caches.
    QProcessEnvironment programEnv() const
    {
        QProcessEnvironment env = _display->env();
        env.insert(QStringLiteral("TMPDIR"), _dir.filePath(QStringLiteral("tmp")));
        return env;
    }

private slots:
    void initTestCase()
    {
        // Inside the test run's session bus, as on a desktop (no bus started behind our back).
        ZV_REQUIRE_ENV(bus, "DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(_dir.isValid());
        QVERIFY(QDir(_dir.path()).mkpath(QStringLiteral("tmp")));
        _display = std::make_unique<VirtualDisplay>();
        const QString error = _display->start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { _display.reset(); }

    void opensTheBookWithItsAudioOverTheLibrary()
    {
        const QDir folder(_dir.filePath(QStringLiteral("books")));
        QVERIFY(folder.mkpath(QStringLiteral(".")));
        const QString book = folder.filePath(QStringLiteral("Little Cat.pdf"));
        const QString audio = folder.filePath(QStringLiteral("Little Cat.mp3"));
        writeTwoColourBook(book);
        const QString toneError = zvtest::makeTone(audio, 6);
        QVERIFY2(toneError.isEmpty(), qPrintable(toneError));
        QFile sync(folder.filePath(QStringLiteral("Little Cat.sync.json")));
        QVERIFY(sync.open(QIODevice::WriteOnly));
        sync.write(R"({"version":1,"sync":{"pages":[{"index":1,"startMs":0,"endMs":1500},)"
                   R"({"index":2,"startMs":1500,"endMs":6000}]}})");
        sync.close();

        const QProcessEnvironment env = programEnv();
        Program app(env, {book});
        // Opening, sync file, audio.
        const QStringList expected{
            QStringLiteral("Reader: resolved PDF uri = ") + QUrl::fromLocalFile(book).toString(),
            QStringLiteral("Reader: sync pages loaded, count=2"),
            QStringLiteral("Reader: will load audio url = ") + QUrl::fromLocalFile(audio).toString(),
        };
        for (const QString &line : expected)
            QVERIFY2(waitFor([&] { return app.hasLine(line) || !app.running(); }) && app.hasLine(line),
                     qPrintable(QStringLiteral("no line \"%1\" in:\n%2").arg(line, app.text())));
        QVERIFY(app.running());

        // The audio plays: it turns to the second page by itself at 1.5 s.
        const QString window = findWindow(env);
        QVERIFY2(!window.isEmpty(), "no visible window of class pelloro_zorvia");
        const QString shot = _dir.filePath(QStringLiteral("shot.png"));
        QColor middle;
        const bool turned = waitFor([&] {
            middle = meanColour(screenshot(env, window, shot), 0.5, 0.5);
            return near(middle, pageTwoColour);
        });
        QVERIFY2(turned, qPrintable(QStringLiteral("the middle of the window stayed %1").arg(middle.name())));
        QVERIFY(!app.hasLineStarting(QStringLiteral("加载音频失败")));
        QVERIFY(!app.hasLineStarting(QStringLiteral("Reader init error")));

        // Back leads to the library below (the program goes on).
        QCOMPARE(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), window}, env), 0);
        QCOMPARE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}, env), 0);
        const bool left = waitFor([&] {
            middle = meanColour(screenshot(env, window, shot), 0.5, 0.5);
            return middle.isValid() && !near(middle, pageOneColour) && !near(middle, pageTwoColour);
        });
        QVERIFY2(left, qPrintable(QStringLiteral("the book is still shown (%1)").arg(middle.name())));
        QVERIFY(app.running());
    }

    // Quitting while the book plays ends the process within a second, every time: closed by
    // the window manager (Alt+F4) or through the quit dialog of the library (Back, Back, the
    // arrow onto "退出", OK).
    void quitEndsTheProgramWithinASecondWhileAudioPlays_data()
    {
        QTest::addColumn<bool>("throughDialog");
        QTest::newRow("window closed") << false;
        QTest::newRow("quit dialog") << true;
    }
    void quitEndsTheProgramWithinASecondWhileAudioPlays()
    {
        QFETCH(bool, throughDialog);
        const QDir folder(_dir.filePath(QStringLiteral("quit")));
        QVERIFY(folder.mkpath(QStringLiteral(".")));
        const QString book = folder.filePath(QStringLiteral("Long Story.pdf"));
        writeTwoColourBook(book);
        const QString toneError = zvtest::makeTone(folder.filePath(QStringLiteral("Long Story.mp3")), 60);
        QVERIFY2(toneError.isEmpty(), qPrintable(toneError));

        for (int round = 1; round <= 3; ++round) {
            const QProcessEnvironment env = programEnv();
            Program app(env, {book});
            const QString playing = QStringLiteral("Reader: will load audio url = ");
            QVERIFY2(waitFor([&] { return app.hasLineStarting(playing) || !app.running(); }) && app.running(),
                     qPrintable(app.text()));
            const QString window = findWindow(env);
            QVERIFY2(!window.isEmpty(), "no visible window of class pelloro_zorvia");
            QCOMPARE(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}, env), 0);
            // Playing for a moment.
            QTest::qWait(800);
            QStringList keys{QStringLiteral("key")};
            if (throughDialog) {
                // Out of the book, then the quit dialog; its focus starts on "取消".
                for (const QString &key : {QStringLiteral("Escape"), QStringLiteral("Escape")}) {
                    QCOMPARE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), key}, env), 0);
                    QTest::qWait(700);
                }
                // "退出" stands left of "取消" in the toolkit's button order here.
                QCOMPARE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Left")}, env), 0);
                QTest::qWait(300);
                keys << QStringLiteral("Return");
            } else {
                keys << QStringLiteral("alt+F4");
            }
            QCOMPARE(runTool(QStringLiteral("xdotool"), keys, env), 0);
            QElapsedTimer sinceKey;
            sinceKey.start();
            const bool gone = app.process().waitForFinished(1000) || !app.running();
            const qint64 took = sinceKey.elapsed();
            QVERIFY2(gone && took <= 1000,
                     qPrintable(QStringLiteral("round %1: still running %2 ms after the quit\n%3").arg(round).arg(took).arg(app.text())));
            QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(app.process().exitCode(), 0);
        }
    }

    // The window's close while a dialog is open over it (the quit dialog of the library, the
    // add-source dialog) ends the program within a second, as without a dialog.
    void closingTheWindowOverADialogEndsTheProgram_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("dialogTitle");
        QTest::newRow("quit dialog") << QStringList{QStringLiteral("Escape")} << QStringLiteral("退出程序");
        // Up to the header, right to its last button, down onto "+ 添加源" (from wherever the
        // focus starts).
        QTest::newRow("add-source dialog") << QStringList{QStringLiteral("Up"), QStringLiteral("Up"), QStringLiteral("Up"),
                                                          QStringLiteral("Right"), QStringLiteral("Right"),
                                                          QStringLiteral("Right"), QStringLiteral("Down"),
                                                          QStringLiteral("Return")}
                                           << QStringLiteral("添加源");
    }
    void closingTheWindowOverADialogEndsTheProgram()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, dialogTitle);
        const QProcessEnvironment env = programEnv();
        Program app(env, {});
        const QString window = findWindow(env);
        QVERIFY2(!window.isEmpty(), "no visible window of class pelloro_zorvia");
        QCOMPARE(runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}, env), 0);
        QTest::qWait(1500);
        for (const QString &key : keys) {
            QCOMPARE(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), key}, env), 0);
            QTest::qWait(500);
        }
        // A second window of the program: the dialog.
        QStringList windows;
        QVERIFY2(waitFor([&] {
                     QString out;
                     runTool(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                              QStringLiteral("^pelloro_zorvia$")},
                             env, &out);
                     windows = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                     return windows.size() >= 2;
                 }, 10000),
                 qPrintable(QStringLiteral("no dialog came up: ") + windows.join(QLatin1Char(' '))));
        if (!dialogTitle.isEmpty()) {
            QString names;
            for (const QString &id : windows) {
                QString name;
                runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}, env, &name);
                names += name;
            }
            QVERIFY2(names.contains(dialogTitle), qPrintable(names));
        }
        QVERIFY(app.running());
        QVERIFY2(clickCloseButton(env, window), "the window has no title bar with a close button");
        QElapsedTimer sinceClose;
        sinceClose.start();
        const bool gone = app.process().waitForFinished(1000) || !app.running();
        QVERIFY2(gone, qPrintable(QStringLiteral("still running %1 ms after the close\n%2").arg(sinceClose.elapsed()).arg(app.text())));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
    }

    void missingBookShowsTheFailureViewAndKeepsRunning()
    {
        const QString missing = _dir.filePath(QStringLiteral("gone/Missing Book.pdf"));
        const QProcessEnvironment env = programEnv();
        Program app(env, {missing});
        const QString line = QStringLiteral("Reader: PDF 文件不存在: ") + missing;
        QVERIFY2(waitFor([&] { return (app.hasLine(line) && app.hasLineStarting(QStringLiteral("Reader init error: ")))
                                      || !app.running(); })
                     && app.hasLine(line),
                 qPrintable(app.text()));
        // The reader's black failure view is up in a live window, not the library's blue-black.
        const QString window = findWindow(env);
        QVERIFY2(!window.isEmpty(), "no visible window of class pelloro_zorvia");
        const QString shot = _dir.filePath(QStringLiteral("missing.png"));
        QColor edge;
        const bool black = waitFor([&] {
            edge = meanColour(screenshot(env, window, shot), 0.03, 0.5);
            return edge.isValid() && edge.red() < 3 && edge.green() < 3 && edge.blue() < 3;
        });
        QVERIFY2(black, qPrintable(QStringLiteral("the window shows %1 at its left edge").arg(edge.name())));
        QVERIFY(app.running());

        // Ended from outside, it goes at once.
        app.process().terminate();
        QVERIFY(app.process().waitForFinished(20000));
    }
};

ZV_TEST_MAIN(TestAppLaunch)
#include "test_app_launch.moc"
