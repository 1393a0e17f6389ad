// The sync editor's two speed goals, each against a peer measured in the same run:
//
// 1. A pointer move during a marker drag to the painted frame of the timeline, with one hour of
//    audio (144 000 units of timeline) and 300 pages (300 markers), at several places of the
//    hour, at the resting scale and at the largest zoom. Goal: 16 ms. The peer is the floor of the toolkit: a plain widget of the timeline's
//    size asked to repaint, from the request to its painted frame.
// 2. Opening the editor on a 300-page book to the first painted page strip (every tile in view
//    showing its thumbnail), against opening the same book in the reader to its first painted
//    page. Once with the editor's waveform cache in place, once without (the peaks computed).
//
// 3. Opening the editor on a 300-page scanned book (a 300-dpi JPEG photo per page) to its first
//    painted strip: with every tile in view rendered (goal: 1 s), the waveform computed first as
//    well, and again with the thumbnails kept on disk.
//
// Usage: bench_sync_editor [moves]   (QT_QPA_PLATFORM=offscreen works)

#include "pages/reader/page_render_cache.h"
#include "pages/reader/reader_page.h"
#include "pages/reader/sync_manager_page.h"
#include "pages/reader/sync_page_strip.h"
#include "pages/reader/sync_timeline.h"
#include "pages/reader/sync_timeline_layout.h"
#include "platform/audio_backend.h"
#include "support/reader_window.h"
#include "support/sync_editor_window.h"
#include "support/test_audio_player.h"
#include "support/test_books.h"
#include "support/test_support.h"
#include "utils/diagnostics.h"
#include "data/services/rendered_page_store.h"
#include "data/services/source_file_helper.h"
#include "widgets/horizontal_scroller.h"
#include "widgets/paging_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr qint64 kHourMs = 3600 * 1000;
constexpr int kPages = 300;

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double percentile(QList<double> values, double share)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(values.size() * share)));
}

// A widget that fills itself; the peer's frame.
class PlainWidget : public QWidget {
public:
    std::function<void()> painted;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xFF0B1120u));
        p.end();
        if (painted)
            painted();
    }
};

struct DragFigures {
    double medianMs = -1;
    double p95Ms = -1;
    double peerMs = -1;
};

DragFigures measureDrag(const QString &folder, int moves, double zoom)
{
    DragFigures figures;
    zvtest::EditorWindow window(QSize(1920, 1080), [](QObject *parent) -> AudioPlayer * {
        auto *player = new TestAudioPlayer(parent);
        player->setDurationOnOpen(kHourMs);
        return player;
    });
    if (!window.exposed())
        return figures;
    SyncManagerPage *page =
        window.openEditor(ReaderPageArgs{zvtest::localFolderSource(folder, 901), QStringLiteral("/Book.pdf"), std::nullopt},
                          600000);
    if (!page || page->hasError() || page->markers().size() != kPages)
        return figures;
    SyncTimeline *timeline = page->timeline();
    timeline->setZoom(zoom, 0);
    const double content = 144000.0 * zoom;
    if (timeline->contentWidth() != content)
        return figures;
    bool painted = false;
    QObject::connect(timeline, &SyncTimeline::framePainted, timeline, [&painted] { painted = true; });

    QList<double> frames;
    // Markers near the start, the middle and the end of the hour.
    for (int pageIndex : {2, 150, 297}) {
        const double markerX = double(pageIndex) * content / kPages;
        timeline->scroller()->jumpTo(markerX - timeline->width() / 2.0);
        QTest::qWait(50);
        const double widgetX = timeline->widgetX(markerX);
        const double y = timeline->waveAreaHeight() / 2.0;
        zvtest::sendMouse(timeline, QEvent::MouseButtonPress, QPointF(widgetX, y));
        if (page->draggingPageIndex() != pageIndex)
            return figures;
        QTest::qWait(30);
        for (int i = 0; i < moves; ++i) {
            // Back and forth within the marker's room (its neighbours are 480 units away).
            const double dx = (i % 40 < 20 ? i % 20 : 20 - i % 20) * 9.0 - 90.0;
            painted = false;
            QElapsedTimer clock;
            clock.start();
            zvtest::sendMouse(timeline, QEvent::MouseMove, QPointF(widgetX + dx, y));
            while (!painted && clock.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (painted)
                frames << clock.nsecsElapsed() / 1e6;
            QTest::qWait(4);
        }
        zvtest::sendMouse(timeline, QEvent::MouseButtonRelease, QPointF(widgetX, y));
        QTest::qWait(300);
    }
    figures.medianMs = median(frames);
    figures.p95Ms = percentile(frames, 0.95);

    // The peer: a plain widget of the timeline's size.
    PlainWidget peer;
    peer.resize(timeline->size());
    peer.show();
    if (!QTest::qWaitForWindowExposed(&peer))
        return figures;
    QList<double> peerFrames;
    for (int i = 0; i < moves; ++i) {
        bool done = false;
        peer.painted = [&done] { done = true; };
        QElapsedTimer clock;
        clock.start();
        peer.update();
        while (!done && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        peerFrames << clock.nsecsElapsed() / 1e6;
        peer.painted = nullptr;
        QTest::qWait(4);
    }
    figures.peerMs = median(peerFrames);
    return figures;
}

// From the push to the first frame of the strip with every tile in view showing its page.
double openEditor(const QString &folder, qint64 sourceId)
{
    zvtest::EditorWindow window(QSize(1920, 1080));
    if (!window.exposed())
        return -1;
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<QVariant> pushed =
        window.navigator()->push(AppRoutes::syncManager,
                                 QVariant::fromValue(ReaderPageArgs{zvtest::localFolderSource(folder, sourceId),
                                                                    QStringLiteral("/Book.pdf"), std::nullopt}));
    Q_UNUSED(pushed);
    auto *page = qobject_cast<SyncManagerPage *>(window.navigator()->currentRoute()->page());
    double at = -1;
    QObject::connect(page->pageStrip(), &SyncPageStrip::framePainted, page, [&] {
        if (at < 0 && !page->isLoading() && !page->hasError() && page->pageCount() == kPages
            && !page->pageStrip()->isWaiting() && page->renderCache()->cached(1))
            at = clock.nsecsElapsed() / 1e6;
    });
    QTest::qWaitFor([&] { return at >= 0 || page->hasError(); }, 600000);
    return at;
}

// From the push to the first frame of the reader's view showing page 1.
double openReader(const QString &folder)
{
    zvtest::EditorWindow window(QSize(1920, 1080));
    if (!window.exposed())
        return -1;
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<QVariant> pushed = window.navigator()->push(
        AppRoutes::reader,
        QVariant::fromValue(ReaderPageArgs{zvtest::localFolderSource(folder, 902), QStringLiteral("/Book.pdf"), std::nullopt}));
    Q_UNUSED(pushed);
    auto *page = qobject_cast<ReaderPage *>(window.navigator()->currentRoute()->page());
    double at = -1;
    const auto watch = [&](PagingView *view) {
        QObject::connect(view, &PagingView::framePainted, page, [&, view](double) {
            if (at < 0 && view->isVisible() && page->renderCache() && page->renderCache()->cached(1))
                at = clock.nsecsElapsed() / 1e6;
        });
    };
    QTest::qWaitFor([&] { return page->singlePageView() != nullptr || page->loadFailed(); }, 600000);
    if (page->singlePageView()) {
        watch(page->singlePageView());
        watch(page->spreadView());
    }
    QTest::qWaitFor([&] { return at >= 0 || page->loadFailed(); }, 600000);
    return at;
}

} // namespace

int main(int argc, char **argv)
{
    zvtest::prepareProcess();
    QApplication app(argc, argv);
    AudioBackend::initialize();
    Diagnostics::setSink([](const QString &) {});
    const int moves = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 120;
    QTemporaryDir dir;
    const QString folder = dir.path();
    zvtest::writePictureBook(QDir(folder).filePath(QStringLiteral("Book.pdf")), kPages);
    const QString tone = zvtest::makeTone(QDir(folder).filePath(QStringLiteral("Book.mp3")), 60.0);
    if (!tone.isEmpty()) {
        std::printf("sync editor: %s\n", qPrintable(tone));
        return 1;
    }
    int rc = 0;

    // At the resting scale and at the largest zoom (an hour 2.3 million units wide).
    for (const auto &[zoom, name] : {std::pair{1.0, "sync_editor_drag_frame_1h_300pages"},
                                     std::pair{SyncTimelineLayout::kMaxZoom, "sync_editor_drag_frame_1h_300pages_zoom16"}}) {
        const DragFigures drag = measureDrag(folder, moves, zoom);
        if (drag.medianMs < 0 || drag.peerMs < 0) {
            std::printf("sync editor drag (zoom %g): measurement failed\n", zoom);
            rc = 1;
        } else {
            std::printf("RESULT %s: ours=%.2f peer=%.2f ratio=%.2f p95=%.2f (goal: ours <= 16 ms%s)\n", name,
                        drag.medianMs, drag.peerMs, drag.medianMs / std::max(0.01, drag.peerMs), drag.p95Ms,
                        drag.p95Ms <= 16 ? ", met" : ", NOT met");
        }
        std::fflush(stdout);
    }

    // Warm up the render thread and the file cache once, then measure each opening three times.
    openReader(folder);
    openEditor(folder, 903);
    QList<double> reader, editorWarm, editorCold;
    for (int i = 0; i < 3; ++i) {
        reader << openReader(folder);
        // Cold: the editor's waveform cache is missing and its peaks are computed.
        const qint64 coldId = 1000 + i;
        QFile::remove(SourceFileHelper::cacheFileFor(zvtest::localFolderSource(folder, coldId), QStringLiteral("/Book.wave.json")));
        editorCold << openEditor(folder, coldId);
        editorWarm << openEditor(folder, 903);
    }
    const double r = median(reader), w = median(editorWarm), c = median(editorCold);
    if (r < 0 || w < 0 || c < 0) {
        std::printf("sync editor opening: measurement failed (reader %.1f, editor %.1f / %.1f)\n", r, w, c);
        rc = 1;
    } else {
        std::printf("RESULT sync_editor_open_300pages_to_strip: ours=%.1f peer=%.1f ratio=%.2f "
                    "(peer: the reader opening the same book to its first page; waveform cache in place)\n",
                    w, r, w / std::max(0.01, r));
        std::printf("RESULT sync_editor_open_300pages_to_strip_cold: ours=%.1f peer=%.1f ratio=%.2f "
                    "(the editor computing the waveform of 60 s of audio first)\n",
                    c, r, c / std::max(0.01, r));
    }
    std::fflush(stdout);

    const QString scanned = QDir(folder).filePath(QStringLiteral("scanned"));
    QDir().mkpath(scanned);
    zvtest::ScannedBookOptions options;
    options.distinctImages = 6;
    const QString error = zvtest::writeScannedBook(QDir(scanned).filePath(QStringLiteral("Book.pdf")), kPages, options);
    if (!error.isEmpty() || !QFile::copy(QDir(folder).filePath(QStringLiteral("Book.mp3")),
                                         QDir(scanned).filePath(QStringLiteral("Book.mp3")))) {
        std::printf("sync editor scanned book: %s\n", qPrintable(error));
        return 1;
    }
    // The first opening computes the waveform; the kept thumbnails are then dropped, so the
    // second renders every tile in view as a book never opened would.
    const double scanFirst = openEditor(scanned, 2001);
    const QDir kept(RenderedPageStore::shared()->folder());
    for (const QString &name : kept.entryList(QDir::Files))
        QFile::remove(kept.filePath(name));
    const double scanRendered = openEditor(scanned, 2001);
    const double scanAgain = openEditor(scanned, 2001);
    if (scanFirst < 0 || scanRendered < 0 || scanAgain < 0 || r < 0) {
        std::printf("sync editor scanned book: measurement failed\n");
        rc = 1;
    } else {
        std::printf("RESULT sync_editor_open_300_scanned_pages_to_strip: ours=%.1f peer=%.1f ratio=%.2f "
                    "(every tile in view rendered, waveform cache in place; goal: ours <= 1000 ms%s)\n",
                    scanRendered, r, scanRendered / std::max(0.01, r), scanRendered <= 1000 ? ", met" : ", NOT met");
        std::printf("RESULT sync_editor_open_300_scanned_pages_to_strip_cold: ours=%.1f peer=%.1f ratio=%.2f "
                    "(the waveform computed first as well)\n",
                    scanFirst, r, scanFirst / std::max(0.01, r));
        std::printf("RESULT sync_editor_open_300_scanned_pages_to_strip_again: ours=%.1f peer=%.1f ratio=%.2f "
                    "(thumbnails kept on disk; goal: ours <= 1000 ms%s)\n",
                    scanAgain, r, scanAgain / std::max(0.01, r), scanAgain <= 1000 ? ", met" : ", NOT met");
    }
    std::fflush(stdout);
    return rc;
}
