// Page-turn latency of the reader: from the Right key to the first painted frame of the move,
// with the target page already rendered, and the length of the whole move. Measured on a
// 1920x1080 window (spreads) and a 1080x1920 one (single pages). The peer is the floor of the
// toolkit: a plain widget asked to repaint the same full-screen picture, from the request to
// its painted frame, measured the same way in the same run.
//
// Usage: bench_page_turn [turns]   (QT_QPA_PLATFORM=offscreen works)

#include "pages/reader/page_render_cache.h"
#include "pages/reader/reader_page.h"
#include "platform/audio_backend.h"
#include "platform/audio_player.h"
#include "support/reader_window.h"
#include "support/test_books.h"
#include "utils/diagnostics.h"
#include "widgets/paging_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

// Takes the list by value, so sorting leaves the caller's order alone. With an even count it picks
// the upper of the two middle values: for four values, index 2, the third smallest.
double median(QList<double> values)
{
    // A negative result marks a figure that was never measured; main tests for it.
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

bool waitFor(const std::function<bool()> &done, int timeoutMs = 30000)
{
    // Waiting runs the event loop, so animations advance and paints are delivered meanwhile.
    // Returns false if the condition still fails at the timeout.
    return QTest::qWaitFor(done, timeoutMs);
}

// A widget that paints one picture; the peer's frame.
class PictureWidget : public QWidget {
public:
    QImage picture;
    std::function<void()> painted;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        p.drawImage(QPoint((width() - picture.width()) / 2, (height() - picture.height()) / 2), picture);
        // Ends painting before the callback, so the time taken there includes the whole drawing of
        // the picture.
        p.end();
        if (painted)
            painted();
    }
};

// Figures start at -1, so each early return of measure() leaves the ones it did not reach marked
// as failed.
struct Figures {
    double firstFrameMs = -1;
    double wholeMoveMs = -1;
    double peerFrameMs = -1;
};

Figures measure(const QString &bookDir, QSize windowSize, int turns)
{
    Figures figures;
    zvtest::ReaderWindow window(windowSize);
    if (!window.exposed())
        return figures;
    ReaderPage *page = window.open(ReaderPageArgs{zvtest::localFolderSource(bookDir), QStringLiteral("/Bench.pdf"),
                                                  std::nullopt});
    if (!page || page->loadFailed())
        return figures;
    PagingView *view = page->isWide() ? page->spreadView() : page->singlePageView();
    PageRenderCache *cache = page->renderCache();

    const auto pagesOfItem = [&](int item) {
        QList<int> pages;
        if (page->isWide()) {
            const Spread s = page->spreads().at(item);
            pages << s.left;
            if (s.right)
                pages << *s.right;
        } else {
            // Items count from 0 and pages from 1, so item 0 of the single-page view is page 1.
            pages << item + 1;
        }
        return pages;
    };

    QList<double> firstFrames, wholeMoves;
    for (int i = 0; i < turns; ++i) {
        const int from = view->currentItem();
        // At the last item the target wraps to item 0. That turn only rewinds and adds no figure,
        // so a run that wraps yields fewer figures than turns.
        const bool forward = from + 1 < view->itemCount();
        const int target = forward ? from + 1 : 0;
        // The target is rendered already (the preloads of the last turn).
        if (!waitFor([&] {
                for (int p : pagesOfItem(target))
                    if (!cache->cached(p))
                        return false;
                return !view->isAnimating();
            }))
            return figures;
        if (!forward) {
            view->jumpToItem(0);
            waitFor([&] { return !view->isAnimating(); });
            QTest::qWait(50);
            continue;
        }
        QTest::qWait(30);
        const double start = view->position();
        QElapsedTimer clock;
        double first = -1;
        // The lambda holds references to this turn's locals, so it has to be disconnected before
        // they go out of scope. Frames painted at the unchanged start position are ignored; only
        // the first one that has moved sets the time.
        QMetaObject::Connection c = QObject::connect(view, &PagingView::framePainted, view, [&](double position) {
            if (first < 0 && position != start)
                first = clock.nsecsElapsed() / 1e6;
        });
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
        // Started before the key is sent: sendEvent calls the handler directly, so the handler's
        // own time counts towards the first frame.
        clock.start();
        QApplication::sendEvent(page->bookView(), &down);
        QApplication::sendEvent(page->bookView(), &up);
        waitFor([&] { return first >= 0 && !view->isAnimating() && view->position() == target; }, 5000);
        const double whole = clock.nsecsElapsed() / 1e6;
        QObject::disconnect(c);
        // Both lists grow together, so a valid first-frame median implies a whole-move median too.
        // A turn with no moved frame is left out.
        if (first >= 0) {
            firstFrames << first;
            wholeMoves << whole;
        }
    }
    figures.firstFrameMs = median(firstFrames);
    figures.wholeMoveMs = median(wholeMoves);

    // The peer: one full-screen picture repainted on request.
    const RenderedPage *any = cache->cached(page->currentPage());
    PictureWidget peer;
    peer.picture = any ? any->image : QImage(windowSize, QImage::Format_RGB32);
    peer.resize(windowSize);
    peer.show();
    if (!QTest::qWaitForWindowExposed(&peer))
        return figures;
    QList<double> peerFrames;
    for (int i = 0; i < turns; ++i) {
        QElapsedTimer clock;
        double paintedAt = -1;
        peer.painted = [&] { paintedAt = clock.nsecsElapsed() / 1e6; };
        clock.start();
        // update() only schedules a paint; it arrives once waitFor runs the event loop, so the
        // peer's time includes that trip.
        peer.update();
        waitFor([&] { return paintedAt >= 0; }, 5000);
        peerFrames << paintedAt;
        // Cleared before clock and paintedAt go out of scope, since a later repaint would
        // otherwise write through dangling references.
        peer.painted = nullptr;
        QTest::qWait(20);
    }
    figures.peerFrameMs = median(peerFrames);
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    AudioBackend::initialize();
    Diagnostics::setSink([](const QString &) {});
    // Text that is not a number gives 0 turns; no loop then runs, the medians stay -1 and each
    // case reports failure.
    const int turns = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 15;
    QTemporaryDir dir;
    // The file name has to match the path that measure() opens within this folder.
    zvtest::writePictureBook(QDir(dir.path()).filePath(QStringLiteral("Bench.pdf")), 40, {QSizeF(600, 800), true, false});

    // The animation length serves as the peer of the whole move: a move of 275 ms against 250
    // gives a ratio of 1.10.
    const struct {
        const char *name;
        QSize window;
        int animationMs;
    } cases[] = {{"wide_1920x1080", QSize(1920, 1080), 250}, {"upright_1080x1920", QSize(1080, 1920), 320}};
    int rc = 0;
    for (const auto &c : cases) {
        const Figures f = measure(dir.path(), c.window, turns);
        if (f.firstFrameMs < 0 || f.peerFrameMs < 0) {
            std::printf("page turn %s: measurement failed\n", c.name);
            // A failed case sets the exit code, but the remaining one is still measured.
            rc = 1;
            continue;
        }
        // The floor of 0.01 ms keeps the ratio finite when the peer's frame takes next to no time.
        std::printf("RESULT page_turn_first_frame_%s: ours=%.2f peer=%.2f ratio=%.2f (goal: ours <= 16 ms)\n", c.name,
                    f.firstFrameMs, f.peerFrameMs, f.firstFrameMs / std::max(0.01, f.peerFrameMs));
        std::printf("RESULT page_turn_whole_move_%s: ours=%.1f peer=%d ratio=%.2f (peer: the animation's length)\n",
                    c.name, f.wholeMoveMs, c.animationMs, f.wholeMoveMs / c.animationMs);
        std::fflush(stdout);
    }
    return rc;
}
