// Renders one page of a picture-book-like PDF (gradients, shapes, text and an embedded photo)
// into a 1920x1080 box through PageRenderCache — opening the book and a fresh cache each time,
// so every run is a real render including the JPEG encode — and the same page at the same pixel
// size with `pdftoppm` (JPEG, quality 90) and `mutool draw` (PNM: mutool 1.21 writes no JPEG,
// and a raw image is the cheapest output it has). Median of several runs each; the peers'
// figures include their process start, as opening the book is part of ours.
//
// Usage: bench_page_render [runs]   (ZV_TEST_TMP, if set, holds the temp folder)

#include "pages/reader/page_render_cache.h"
#include "platform/pdf_renderer.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <QCoroFuture>
#include <QCoroTask>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>

namespace {

constexpr QSizeF kPagePoints(842, 595); // a landscape picture book page
constexpr double kBoxWidth = 1920;
constexpr double kBoxHeight = 1080;
constexpr int kPage = 2;

QCoro::Task<RenderedPage> renderOnce(QString file)
{
    std::shared_ptr<PdfRenderer> document = co_await PdfRenderer::open(file);
    PageRenderCache cache;
    cache.setDocument(document);
    QFuture<RenderedPage> pending = cache.renderPageImage(kPage, kBoxHeight, kBoxWidth);
    RenderedPage page = co_await pending;
    document->close();
    co_return page;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Median milliseconds of run(); a negative value when a run failed.
double medianOf(int runs, const std::function<bool()> &run)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        if (!run())
            return -1;
        times << t.nsecsElapsed() / 1e6;
    }
    return median(times);
}

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "bench_page_render: %s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
        return false;
    }
    return true;
}

void printResult(const char *name, double ours, double peer)
{
    std::printf("RESULT %s: ours=%.1f peer=%.1f ratio=%.2f\n", name, ours, peer, ours / peer);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 9;
    const QString base = qEnvironmentVariableIsEmpty("ZV_TEST_TMP") ? QDir::tempPath() : qEnvironmentVariable("ZV_TEST_TMP");
    QTemporaryDir dir(base + QStringLiteral("/bench-page-render-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_page_render: no temp folder under %s\n", qPrintable(base));
        return 1;
    }
    const QString book = dir.filePath(QStringLiteral("book.pdf"));
    zvtest::writePictureBook(book, 3, {kPagePoints, true, false});

    const QSize size = PageRenderCache::renderSizeFor(kPagePoints, kBoxHeight, kBoxWidth);
    const QString w = QString::number(size.width());
    const QString h = QString::number(size.height());

    // One untimed run of each warms the file cache and the libraries.
    QSize oursSize;
    try {
        const RenderedPage page = zvtest::await(renderOnce(book));
        oursSize = QSize(page.width, page.height);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_page_render: our render failed: %s\n", e.what());
        return 1;
    }
    const QString popplerPrefix = dir.filePath(QStringLiteral("poppler"));
    const QStringList popplerArgs{QStringLiteral("-scale-to-x"), w, QStringLiteral("-scale-to-y"), h,
                                  QStringLiteral("-jpeg"), QStringLiteral("-jpegopt"), QStringLiteral("quality=90"),
                                  QStringLiteral("-f"), QString::number(kPage), QStringLiteral("-l"),
                                  QString::number(kPage), QStringLiteral("-singlefile"), book, popplerPrefix};
    const QString mupdfOut = dir.filePath(QStringLiteral("mupdf.pnm"));
    const QStringList mupdfArgs{QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-f"),
                                QStringLiteral("-w"), w, QStringLiteral("-h"), h, QStringLiteral("-o"),
                                mupdfOut, book, QString::number(kPage)};
    if (!runTool(QStringLiteral("pdftoppm"), popplerArgs) || !runTool(QStringLiteral("mutool"), mupdfArgs))
        return 1;
    const QSize popplerSize = QImageReader(popplerPrefix + QStringLiteral(".jpg")).size();
    const QSize mupdfSize = QImageReader(mupdfOut).size();
    std::printf("page %d of %gx%g pt in a %gx%g box: ours %dx%d, pdftoppm %dx%d, mutool %dx%d\n", kPage,
                kPagePoints.width(), kPagePoints.height(), kBoxWidth, kBoxHeight, oursSize.width(),
                oursSize.height(), popplerSize.width(), popplerSize.height(), mupdfSize.width(), mupdfSize.height());
    if (oursSize != size || popplerSize != size || mupdfSize != size) {
        std::fprintf(stderr, "bench_page_render: the renders differ in size\n");
        return 1;
    }

    const double ours = medianOf(runs, [&] {
        try {
            return zvtest::await(renderOnce(book)).width == size.width();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "bench_page_render: our render failed: %s\n", e.what());
            return false;
        }
    });
    const double poppler = medianOf(runs, [&] { return runTool(QStringLiteral("pdftoppm"), popplerArgs); });
    const double mupdf = medianOf(runs, [&] { return runTool(QStringLiteral("mutool"), mupdfArgs); });
    if (ours < 0 || poppler < 0 || mupdf < 0)
        return 1;
    printResult("page_render_vs_pdftoppm", ours, poppler);
    printResult("page_render_vs_mutool", ours, mupdf);
    printResult("page_render_vs_fastest_peer", ours, std::min(poppler, mupdf));
    std::printf("page_render goal (no slower than the faster peer): %s\n",
                ours <= std::min(poppler, mupdf) ? "met" : "not met");
    return 0;
}
