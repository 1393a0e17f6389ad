// Peak memory of paging through a 300-page picture book the way the reader pages: for each
// page in turn the page becomes the current one and it and its two neighbours are asked for a
// 1920x1080 box through PageRenderCache, and awaited. The figure is the process's peak
// resident size (VmHWM) at the end; the book is written by a child process first so the
// writer's memory is not counted. The peer is `pdftoppm` rendering the same 300 pages to the
// same pixel size as JPEG (quality 90), its peak resident size taken from wait4(). Figures in MB.
//
// A second figure pages through the same book on the reader screen itself, in a 1920x1080
// window (spreads), one Right key per spread, each move waited for with its pages rendered;
// it runs in a child process of its own so its peak is not mixed with the first.
//
// A third figure pages through a scanned book of as many pages (a 300-dpi JPEG photo per page
// under a line of text; the pages take six pictures in turn) the same way, in a child process,
// against the first figure: a scan may cost at most half as much again as a drawn page.
//
// Usage: bench_reader_memory [pages]   (ZV_TEST_TMP, if set, holds the temp folder)

#include "pages/reader/page_render_cache.h"
#include "pages/reader/reader_page.h"
#include "platform/audio_backend.h"
#include "platform/pdf_renderer.h"
#include "support/reader_window.h"
#include "support/test_books.h"
#include "support/test_support.h"
#include "utils/diagnostics.h"
#include "widgets/paging_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoroFuture>
#include <QCoroTask>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr QSizeF kPagePoints(842, 595); // a landscape picture book page
constexpr double kBoxWidth = 1920;
constexpr double kBoxHeight = 1080;
constexpr double kLimitMb = 250;

// Pages through the whole book as the reader does; the number of renders that failed.
QCoro::Task<int> pageThrough(QString file)
{
    std::shared_ptr<PdfRenderer> document = co_await PdfRenderer::open(file);
    const int pageCount = document->pageCount();
    int current = 1;
    int failures = 0;
    PageRenderCache cache;
    cache.setDocument(document);
    cache.setCurrentPageProvider([&current] { return current; });
    for (int page = 1; page <= pageCount; ++page) {
        current = page;
        QList<QFuture<RenderedPage>> asked;
        asked << cache.renderPageImage(page, kBoxHeight, kBoxWidth);
        if (page > 1)
            asked << cache.renderPageImage(page - 1, kBoxHeight, kBoxWidth);
        if (page < pageCount)
            asked << cache.renderPageImage(page + 1, kBoxHeight, kBoxWidth);
        for (QFuture<RenderedPage> &future : asked) {
            try {
                co_await future;
            } catch (...) {
                ++failures;
            }
        }
    }
    document->close();
    co_return failures;
}

// A field of /proc/self/status in kB, or -1.
long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Runs a program to its end with its output discarded; its peak resident size in kB, or -1.
long childPeakKb(const QStringList &command)
{
    std::vector<QByteArray> args;
    for (const QString &a : command)
        args.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (FILE *null = std::fopen("/dev/null", "w")) {
            dup2(fileno(null), STDOUT_FILENO);
            dup2(fileno(null), STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// Pages through the book on the reader screen; the peak resident size in kB, or -1.
long pageThroughOnScreen(const QString &book)
{
    AudioBackend::initialize();
    Diagnostics::setSink([](const QString &) {});
    const QSize windowSize{int(kBoxWidth), int(kBoxHeight)};
    zvtest::ReaderWindow window(windowSize);
    SourceEntity source;
    source.id = 1;
    source.type = QStringLiteral("recent");
    ReaderPage *page = window.exposed() ? window.open(ReaderPageArgs{source, book, std::nullopt}, 120000) : nullptr;
    if (!page || page->loadFailed())
        return -1;
    PagingView *view = page->isWide() ? page->spreadView() : page->singlePageView();
    const auto shownPagesRendered = [&] {
        const QList<Spread> &spreads = page->spreads();
        const int item = view->currentItem();
        if (page->isWide()) {
            const Spread s = spreads.at(item);
            return page->renderCache()->cached(s.left) && (!s.right || page->renderCache()->cached(*s.right));
        }
        return page->renderCache()->cached(item + 1) != nullptr;
    };
    for (int item = 0; item + 1 < view->itemCount(); ++item) {
        if (!QTest::qWaitFor([&] { return !view->isAnimating() && shownPagesRendered(); }, 60000))
            return -1;
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(page->bookView(), &down);
        QApplication::sendEvent(page->bookView(), &up);
        if (!QTest::qWaitFor([&] { return view->currentItem() == item + 1; }, 60000))
            return -1;
    }
    if (!QTest::qWaitFor([&] { return !view->isAnimating() && shownPagesRendered(); }, 60000))
        return -1;
    return statusKb("VmHWM");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && std::strcmp(argv[1], "--write-book") == 0) {
        QGuiApplication app(argc, argv);
        zvtest::writePictureBook(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt(),
                                 {kPagePoints, true, true});
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--write-scanned-book") == 0) {
        QGuiApplication app(argc, argv);
        zvtest::ScannedBookOptions options;
        options.distinctImages = 6;
        const QString error = zvtest::writeScannedBook(QString::fromLocal8Bit(argv[2]),
                                                       QString::fromLocal8Bit(argv[3]).toInt(), options);
        if (!error.isEmpty())
            std::fprintf(stderr, "bench_reader_memory: %s\n", qPrintable(error));
        return error.isEmpty() ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--page-through") == 0) {
        QGuiApplication app(argc, argv);
        const int failures = zvtest::await(pageThrough(QString::fromLocal8Bit(argv[2])));
        std::printf("%ld\n", failures == 0 ? statusKb("VmHWM") : -1L);
        return failures == 0 ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--screen") == 0) {
        QApplication app(argc, argv);
        std::printf("%ld\n", pageThroughOnScreen(QString::fromLocal8Bit(argv[2])));
        return 0;
    }
    QGuiApplication app(argc, argv);
    const int pages = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 300;
    const QString base = qEnvironmentVariableIsEmpty("ZV_TEST_TMP") ? QDir::tempPath() : qEnvironmentVariable("ZV_TEST_TMP");
    QTemporaryDir dir(base + QStringLiteral("/bench-reader-memory-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_reader_memory: no temp folder under %s\n", qPrintable(base));
        return 1;
    }
    const QString book = dir.filePath(QStringLiteral("book.pdf"));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--write-book"), book, QString::number(pages)});
    if (!writer.waitForFinished(-1) || writer.exitCode() != 0 || !QFile::exists(book)) {
        std::fprintf(stderr, "bench_reader_memory: could not write the book\n");
        return 1;
    }

    const long startKb = statusKb("VmRSS");
    int failures = 0;
    try {
        failures = zvtest::await(pageThrough(book));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_reader_memory: paging failed: %s\n", e.what());
        return 1;
    }
    const long oursKb = statusKb("VmHWM");
    if (failures > 0 || oursKb < 0) {
        std::fprintf(stderr, "bench_reader_memory: %d renders failed\n", failures);
        return 1;
    }

    const QSize size = PageRenderCache::renderSizeFor(kPagePoints, kBoxHeight, kBoxWidth);
    QDir(dir.path()).mkdir(QStringLiteral("peer"));
    const long peerKb = childPeakKb({QStringLiteral("pdftoppm"), QStringLiteral("-scale-to-x"),
                                     QString::number(size.width()), QStringLiteral("-scale-to-y"),
                                     QString::number(size.height()), QStringLiteral("-jpeg"), QStringLiteral("-jpegopt"),
                                     QStringLiteral("quality=90"), book, dir.filePath(QStringLiteral("peer/p"))});
    if (peerKb < 0) {
        std::fprintf(stderr, "bench_reader_memory: pdftoppm failed\n");
        return 1;
    }
    const double oursMb = oursKb / 1024.0;
    const double peerMb = peerKb / 1024.0;
    std::printf("%d pages of %gx%g pt rendered at %dx%d; resident before paging %.1f MB\n", pages,
                kPagePoints.width(), kPagePoints.height(), size.width(), size.height(), startKb / 1024.0);
    std::printf("RESULT reader_memory_%d_pages: ours=%.1f peer=%.1f ratio=%.2f\n", pages, oursMb, peerMb,
                oursMb / peerMb);
    std::printf("reader_memory_%d_pages within %.0f MB: %s\n", pages, kLimitMb, oursMb <= kLimitMb ? "yes" : "no");

    const QString scanned = dir.filePath(QStringLiteral("scanned.pdf"));
    QProcess scanWriter;
    scanWriter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    scanWriter.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--write-scanned-book"), scanned, QString::number(pages)});
    QProcess scanPaging;
    scanPaging.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (scanWriter.waitForFinished(-1) && scanWriter.exitCode() == 0) {
        scanPaging.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--page-through"), scanned});
        scanPaging.waitForFinished(-1);
    }
    const long scannedKb = scanPaging.exitCode() == 0 ? QString::fromLatin1(scanPaging.readAllStandardOutput()).trimmed().toLong() : -1;
    if (scannedKb <= 0) {
        std::fprintf(stderr, "bench_reader_memory: paging the scanned book failed\n");
        return 1;
    }
    std::printf("RESULT reader_memory_scanned_%d_pages_vs_drawn: ours=%.1f peer=%.1f ratio=%.2f\n", pages,
                scannedKb / 1024.0, oursMb, scannedKb / 1024.0 / oursMb);
    std::printf("reader_memory_scanned_%d_pages within 1.5x the drawn book: %s\n", pages,
                scannedKb / 1024.0 <= 1.5 * oursMb ? "yes" : "no");

    QProcess screen;
    screen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    screen.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--screen"), book});
    const long screenKb = screen.waitForFinished(-1) && screen.exitCode() == 0
        ? QString::fromLatin1(screen.readAllStandardOutput()).trimmed().toLong()
        : -1;
    if (screenKb <= 0) {
        std::fprintf(stderr, "bench_reader_memory: paging on the reader screen failed\n");
        return 1;
    }
    const double screenMb = screenKb / 1024.0;
    std::printf("RESULT reader_screen_memory_%d_pages: ours=%.1f peer=%.1f ratio=%.2f\n", pages, screenMb, peerMb,
                screenMb / peerMb);
    std::printf("reader_screen_memory_%d_pages within %.0f MB: %s\n", pages, kLimitMb,
                screenMb <= kLimitMb ? "yes" : "no");
    return 0;
}
