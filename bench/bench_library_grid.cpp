// The library grid on a folder of many books (10,000 and 2,000 by default), against Qt's own
// model/view grid (a QListView in icon mode over a QStandardItemModel of the same titles, one
// painted item per book) as the peer, each in a process of its own so that its memory is its own:
// - first grid: from the listing's result reaching the screen to the first painted tile;
// - back: from leaving a screen pushed over the grid (as Back in the reader does) to the first
//   painted tile;
// - RSS: the process's resident size with the grid shown, in MB;
// - longest block: the longest time the UI thread spent on one Page Down (handling the key and
//   painting) while paging from the first tile to the last.
// Goals: first grid <= 300 ms, back <= 100 ms, RSS <= 200 MB, no block over 50 ms.
//
// Usage: bench_library_grid [book count ...]   (ZV_TEST_TMP, if set, holds the temp folder;
// ZV_BENCH_TRACE=1 prints every event-loop gap over 20 ms while paging)

#include "support/home_window.h"

#include "core/route_names.h"
#include "utils/diagnostics.h"
#include "widgets/book_grid_item.h"
#include "widgets/book_grid_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QListView>
#include <QProcess>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

const QSize kWindow(1920, 1080);

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Notes the first paint of a widget that passes the test, after arm().
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<bool(QObject *)> matches) : _matches(std::move(matches))
    {
        qApp->installEventFilter(this);
    }
    void arm()
    {
        _painted = false;
        _timer.start();
    }
    // Milliseconds from arm() to the first matching paint, or -1 when none came in time.
    double wait(int timeoutMs = 60000)
    {
        if (!QTest::qWaitFor([this] { return _painted; }, timeoutMs))
            return -1;
        return _elapsedMs;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!_painted && _timer.isValid() && event->type() == QEvent::Paint && _matches(watched)) {
            _painted = true;
            _elapsedMs = _timer.nsecsElapsed() / 1e6;
        }
        return false;
    }

private:
    std::function<bool(QObject *)> _matches;
    QElapsedTimer _timer;
    bool _painted = false;
    double _elapsedMs = 0;
};

// Presses Page Down (a held key: repeats every 40 ms, as a remote sends them) until atEnd(),
// and returns the longest time the event loop went without running a 1 ms timer meanwhile:
// key handling, scrolling, animations and painting all count.
double longestBlockWhilePaging(const std::function<bool()> &atEnd, const std::function<void(bool)> &press)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double longest = 0;
    int presses = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (qEnvironmentVariableIsSet("ZV_BENCH_TRACE") && (now - last) / 1e6 > 20)
            std::fprintf(stderr, "gap %.1f ms after press %d\n", (now - last) / 1e6, presses);
        longest = std::max(longest, (now - last) / 1e6);
        last = now;
    });
    QTimer keys;
    keys.setTimerType(Qt::PreciseTimer);
    keys.setInterval(40);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        if (atEnd()) {
            keys.stop();
            return;
        }
        press(presses++ > 0);
    });
    tick.start();
    keys.start();
    if (!QTest::qWaitFor([&] { return !keys.isActive(); }, 600000))
        return -1;
    // The last scroll and highlight animations end within this.
    QTest::qWait(300);
    return longest;
}

void sendKey(QWidget *target, Qt::Key key, bool repeat)
{
    if (!target)
        return;
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(target, &event);
}

struct Figures {
    double firstMs = -1;
    double backMs = -1;
    double rssMb = -1;
    double blockMs = -1;
};

Figures measureOurs(const QString &folder, int count)
{
    Figures f;
    PaintWatch paints([](QObject *o) {
        for (QObject *p = o; p; p = p->parent())
            if (qobject_cast<BookGridItem *>(p))
                return true;
        return false;
    });
    // Heard before the screen hears it: the listing's result reaching the screen.
    zvtest::HomeWindow window(kWindow, [&](LibraryController *c) {
        QObject::connect(c, &LibraryController::changed, c, [&paints, c, count] {
            if (!c->isLoading() && c->books().size() == count)
                paints.arm();
        });
    });
    if (!window.exposed() || !window.showFolder(folder))
        return f;
    f.firstMs = paints.wait();
    QTest::qWait(200);
    f.rssMb = residentMb();

    // A screen over the grid, then back.
    LibraryHomePage *home = window.home();
    home->gridFocusNode(0)->setFocus(Qt::OtherFocusReason);
    QTest::qWait(100);
    QCoro::Task<QVariant> pushed = window.navigator()->push(AppRoutes::reader);
    Q_UNUSED(pushed);
    QTest::qWait(200);
    paints.arm();
    window.navigator()->pop();
    f.backMs = paints.wait();
    QTest::qWait(200);

    // Page Down from the first tile to the last.
    home->gridFocusNode(0)->setFocus(Qt::OtherFocusReason);
    QTest::qWait(100);
    BookGridView *grid = home->grid();
    f.blockMs = longestBlockWhilePaging(
        [grid, count] { return grid->indexOf(QApplication::focusWidget()) == count - 1; },
        [](bool repeat) { sendKey(QApplication::focusWidget(), Qt::Key_PageDown, repeat); });
    if (grid->indexOf(QApplication::focusWidget()) != count - 1)
        f.blockMs = -1;
    f.rssMb = std::max(f.rssMb, residentMb());
    return f;
}

Figures measurePeer(const QString &folder, int count)
{
    Figures f;
    QStackedWidget stack;
    auto *view = new QListView;
    view->setViewMode(QListView::IconMode);
    view->setMovement(QListView::Static);
    view->setResizeMode(QListView::Adjust);
    view->setUniformItemSizes(true);
    const int tileWidth = BookGridView::tileWidth(kWindow.width() - 40, 5);
    view->setGridSize(QSize(tileWidth + BookGridView::spacing, BookGridView::tileHeight(kWindow.width() - 40, 5)));
    auto *cover = new QWidget;
    stack.addWidget(view);
    stack.addWidget(cover);
    stack.resize(kWindow);
    stack.show();
    if (!QTest::qWaitForWindowExposed(&stack))
        return f;
    PaintWatch paints([view](QObject *o) { return o == view->viewport(); });

    // The same listing through the same controller; the grid is filled from its result.
    zvtest::HomeWindow lister(QSize(200, 200));
    QStandardItemModel model;
    QObject::connect(lister.controller(), &LibraryController::changed, lister.controller(),
                     [&, c = lister.controller()] {
                         if (c->isLoading() || c->books().size() != count || model.rowCount() > 0)
                             return;
                         paints.arm();
                         for (const LibraryEntry &entry : c->books())
                             model.appendRow(new QStandardItem(entry.title));
                         view->setModel(&model);
                     });
    lister.stack().hide();
    stack.activateWindow();
    if (!lister.showFolder(folder))
        return f;
    f.firstMs = paints.wait();
    QTest::qWait(200);
    f.rssMb = residentMb();

    view->setFocus();
    view->setCurrentIndex(model.index(0, 0));
    stack.setCurrentWidget(cover);
    QTest::qWait(200);
    paints.arm();
    stack.setCurrentWidget(view);
    f.backMs = paints.wait();
    QTest::qWait(200);

    view->setFocus();
    view->setCurrentIndex(model.index(0, 0));
    // Qt's list pages until the last row; then End takes the last item.
    int lastRow = -1;
    f.blockMs = longestBlockWhilePaging(
        [&] {
            const int row = view->currentIndex().row();
            const bool stuck = row == lastRow;
            lastRow = row;
            return row == count - 1 || stuck;
        },
        [view](bool repeat) { sendKey(view, Qt::Key_PageDown, repeat); });
    f.rssMb = std::max(f.rssMb, residentMb());
    return f;
}

bool runSide(const QString &side, const QString &folder, int count, Figures &out)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--side"), side, folder, QString::number(count)});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return false;
    const QList<QByteArray> v = child.readAllStandardOutput().trimmed().split(' ');
    if (v.size() != 4)
        return false;
    out = {v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble()};
    return out.firstMs >= 0 && out.backMs >= 0 && out.rssMb >= 0 && out.blockMs >= 0;
}

void result(const char *name, int count, double ours, double peer, const char *goal, bool met)
{
    std::printf("RESULT library_grid_%s_%d: ours=%.1f peer=%.1f ratio=%.2f (goal: %s, %s)\n", name, count, ours,
                peer, peer > 0 ? ours / peer : 0.0, goal, met ? "met" : "NOT met");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && std::strcmp(argv[1], "--side") == 0) {
        QApplication app(argc, argv);
        Diagnostics::setSink([](const QString &) {});
        const QString folder = QString::fromLocal8Bit(argv[3]);
        const int count = QString::fromLocal8Bit(argv[4]).toInt();
        const Figures f = std::strcmp(argv[2], "ours") == 0 ? measureOurs(folder, count) : measurePeer(folder, count);
        std::printf("%.2f %.2f %.1f %.2f\n", f.firstMs, f.backMs, f.rssMb, f.blockMs);
        return 0;
    }
    QCoreApplication app(argc, argv);
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts << QString::fromLocal8Bit(argv[i]).toInt();
    if (counts.isEmpty())
        counts = {10000, 2000};
    const QString base = qEnvironmentVariableIsEmpty("ZV_TEST_TMP") ? QDir::tempPath() : qEnvironmentVariable("ZV_TEST_TMP");
    int rc = 0;
    for (int count : counts) {
        QTemporaryDir dir(base + QStringLiteral("/bench-grid-XXXXXX"));
        if (!dir.isValid() || !zvtest::writeEmptyBooks(dir.path(), count)) {
            std::fprintf(stderr, "bench_library_grid: could not write %d books under %s\n", count, qPrintable(base));
            return 1;
        }
        Figures ours;
        Figures peer;
        if (!runSide(QStringLiteral("ours"), dir.path(), count, ours)
            || !runSide(QStringLiteral("peer"), dir.path(), count, peer)) {
            std::fprintf(stderr, "bench_library_grid: a run with %d books failed\n", count);
            rc = 1;
            continue;
        }
        result("first_grid_ms", count, ours.firstMs, peer.firstMs, "<= 300 ms", ours.firstMs <= 300);
        result("back_ms", count, ours.backMs, peer.backMs, "<= 100 ms", ours.backMs <= 100);
        result("rss_mb", count, ours.rssMb, peer.rssMb, "<= 200 MB", ours.rssMb <= 200);
        result("longest_block_ms", count, ours.blockMs, peer.blockMs, "<= 50 ms", ours.blockMs <= 50);
    }
    return rc;
}
