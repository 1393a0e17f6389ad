// Renders one page of each kind of book into a 1920x1080 box through PageRenderCache: a drawn
// picture book (gradients, shapes, text and an embedded photo), and scans as families have them
// (a 300-dpi photo per page as JPEG, the same as JPEG 2000, black-and-white line art as CCITT
// fax, each under a line of text) — opening the book and a fresh cache each time,
// so every run is a real render including the JPEG encode — and the same page at the same pixel
// size with `pdftoppm` (JPEG, quality 90) and `mutool draw` (PNM: mutool 1.21 writes no JPEG,
// and a raw image is the cheapest output it has). Median of several runs each; the peers'
// figures include their process start, as opening the book is part of ours.
//
// Then the covers of 40 scanned books against pdftoppm making the same thumbnails.
//
// Usage: bench_page_render [runs [name...]]   (ZV_TEST_TMP, if set, holds the temp folder)

#include "data/services/rendered_page_store.h"
#include "data/services/thumbnail_helper.h"
#include "pages/reader/page_render_cache.h"
#include "platform/pdf_renderer.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <QCoroFuture>
#include <QCoroTask>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>

#include <unistd.h>

namespace {

constexpr double kBoxWidth = 1920;
constexpr double kBoxHeight = 1080;
constexpr int kPage = 2;

QCoro::Task<RenderedPage> renderOnce(QString file, std::shared_ptr<RenderedPageStore> store = {})
{
    std::shared_ptr<PdfRenderer> document = co_await PdfRenderer::open(file);
    PageRenderCache cache;
    cache.setPageStore(std::move(store));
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

// Median milliseconds of each contender, run in turns (one of each, then again), so that the
// load of a shared machine falls on all of them alike; a negative value for one that failed.
QList<double> interleavedMedians(int runs, const QList<std::function<bool()>> &contenders)
{
    QList<QList<double>> times(contenders.size());
    QList<bool> failed(contenders.size(), false);
    for (int i = 0; i < runs; ++i) {
        for (qsizetype c = 0; c < contenders.size(); ++c) {
            if (failed.at(c))
                continue;
            QElapsedTimer t;
            t.start();
            failed[c] = !contenders.at(c)();
            times[c] << t.nsecsElapsed() / 1e6;
        }
    }
    QList<double> medians;
    for (qsizetype c = 0; c < contenders.size(); ++c)
        medians << (failed.at(c) ? -1.0 : median(times.at(c)));
    return medians;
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

void printResult(const QString &name, double ours, double peer)
{
    std::printf("RESULT %s: ours=%.1f peer=%.1f ratio=%.2f\n", qPrintable(name), ours, peer, ours / peer);
}

struct Fixture {
    QString name;      // prefix of the result lines
    QString book;
    QSizeF pagePoints;
    double goal;       // the ratio to the faster peer aimed for
};

// Our render of page kPage against both peers'; false when something failed.
bool measure(const Fixture &fixture, const QString &dir, int runs)
{
    const QString &book = fixture.book;
    const QSize size = PageRenderCache::renderSizeFor(fixture.pagePoints, kBoxHeight, kBoxWidth);
    const QString w = QString::number(size.width());
    const QString h = QString::number(size.height());

    // One untimed run of each warms the file cache and the libraries.
    QSize oursSize;
    try {
        const RenderedPage page = zvtest::await(renderOnce(book));
        oursSize = QSize(page.width, page.height);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_page_render: our render failed: %s\n", e.what());
        return false;
    }
    const QString popplerPrefix = dir + QStringLiteral("/poppler");
    const QStringList popplerArgs{QStringLiteral("-scale-to-x"), w, QStringLiteral("-scale-to-y"), h,
                                  QStringLiteral("-jpeg"), QStringLiteral("-jpegopt"), QStringLiteral("quality=90"),
                                  QStringLiteral("-f"), QString::number(kPage), QStringLiteral("-l"),
                                  QString::number(kPage), QStringLiteral("-singlefile"), book, popplerPrefix};
    const QString mupdfOut = dir + QStringLiteral("/mupdf.pnm");
    const QStringList mupdfArgs{QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-f"),
                                QStringLiteral("-w"), w, QStringLiteral("-h"), h, QStringLiteral("-o"),
                                mupdfOut, book, QString::number(kPage)};
    if (!runTool(QStringLiteral("pdftoppm"), popplerArgs) || !runTool(QStringLiteral("mutool"), mupdfArgs))
        return false;
    const QSize popplerSize = QImageReader(popplerPrefix + QStringLiteral(".jpg")).size();
    const QSize mupdfSize = QImageReader(mupdfOut).size();
    std::printf("%s: page %d of %gx%g pt (%.1f MB file) in a %gx%g box: ours %dx%d, pdftoppm %dx%d, mutool %dx%d\n",
                qPrintable(fixture.name), kPage, fixture.pagePoints.width(), fixture.pagePoints.height(),
                QFileInfo(book).size() / 1e6, kBoxWidth, kBoxHeight, oursSize.width(), oursSize.height(),
                popplerSize.width(), popplerSize.height(), mupdfSize.width(), mupdfSize.height());
    if (oursSize != size || popplerSize != size || mupdfSize != size) {
        std::fprintf(stderr, "bench_page_render: the renders differ in size\n");
        return false;
    }

    const auto oursOnce = [&] {
        try {
            return zvtest::await(renderOnce(book)).width == size.width();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "bench_page_render: our render failed: %s\n", e.what());
            return false;
        }
    };
    const QList<double> medians = interleavedMedians(
        runs, {oursOnce, [&] { return runTool(QStringLiteral("pdftoppm"), popplerArgs); },
               [&] { return runTool(QStringLiteral("mutool"), mupdfArgs); }});
    const double ours = medians.at(0);
    const double poppler = medians.at(1);
    const double mupdf = medians.at(2);
    if (ours < 0 || poppler < 0 || mupdf < 0)
        return false;
    const double fastest = std::min(poppler, mupdf);
    printResult(fixture.name + QStringLiteral("_vs_pdftoppm"), ours, poppler);
    printResult(fixture.name + QStringLiteral("_vs_mutool"), ours, mupdf);
    printResult(fixture.name + QStringLiteral("_vs_fastest_peer"), ours, fastest);
    std::printf("%s goal (at most %.2f of the faster peer's time): %s\n", qPrintable(fixture.name), fixture.goal,
                ours <= fixture.goal * fastest ? "met" : "not met");
    return true;
}

// Reopening a scanned book whose page was rendered in an earlier run: the book opened and the
// page taken from the disk store, ready to paint. The peer is pdftoppm rendering that page.
bool measureReopen(const QString &dir, int runs)
{
    const QString book = dir + QStringLiteral("/reopen.pdf");
    zvtest::ScannedBookOptions options;
    options.distinctImages = 3;
    const QString error = zvtest::writeScannedBook(book, 3, options);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "bench_page_render: %s\n", qPrintable(error));
        return false;
    }
    auto store = std::make_shared<RenderedPageStore>(dir + QStringLiteral("/pages"));
    const QSizeF a4(2480 * 72.0 / 300, 3508 * 72.0 / 300);
    const QSize size = PageRenderCache::renderSizeFor(a4, kBoxHeight, kBoxWidth);
    zvtest::await(renderOnce(book, store)); // the earlier run: renders and keeps the page
    QThreadPool::globalInstance()->waitForDone();
    const auto oursOnce = [&] { return zvtest::await(renderOnce(book, store)).image.size() == size; };
    const auto peerOnce = [&] {
        return runTool(QStringLiteral("pdftoppm"),
                       {QStringLiteral("-scale-to-x"), QString::number(size.width()), QStringLiteral("-scale-to-y"),
                        QString::number(size.height()), QStringLiteral("-jpeg"), QStringLiteral("-f"),
                        QString::number(kPage), QStringLiteral("-l"), QString::number(kPage),
                        QStringLiteral("-singlefile"), book, dir + QStringLiteral("/peer-reopen")});
    };
    const QList<double> medians = interleavedMedians(runs, {oursOnce, peerOnce});
    if (medians.at(0) < 0 || medians.at(1) < 0)
        return false;
    printResult(QStringLiteral("scanned_reopen_from_disk_vs_pdftoppm"), medians.at(0), medians.at(1));
    std::printf("scanned_reopen_from_disk goal (page ready within 300 ms): %s\n", medians.at(0) <= 300 ? "met" : "not met");
    return true;
}

// The covers of 40 scanned books as the library makes them, one after another (each book
// opened, page 1 rendered 400 px wide, written as PNG), against pdftoppm making the same 40
// thumbnails (400 px wide PNG) one process after another. The books are hard links of one
// file, so the disk holds one book.
bool measureCovers(const QString &dir, int runs)
{
    constexpr int kBooks = 40;
    // The thumbnails go to a cache folder of the benchmark's own.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir + QStringLiteral("/cache")));
    const QString original = dir + QStringLiteral("/cover-book.pdf");
    zvtest::ScannedBookOptions options;
    options.distinctImages = 1;
    const QString error = zvtest::writeScannedBook(original, 1, options);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "bench_page_render: %s\n", qPrintable(error));
        return false;
    }
    QStringList books;
    for (int i = 0; i < kBooks; ++i) {
        const QString book = dir + QStringLiteral("/cover-%1.pdf").arg(i, 2, 10, QLatin1Char('0'));
        if (::link(QFile::encodeName(original).constData(), QFile::encodeName(book).constData()) != 0) {
            std::fprintf(stderr, "bench_page_render: cannot link %s\n", qPrintable(book));
            return false;
        }
        books << book;
    }
    SourceEntity source;
    source.id = 1;
    const auto oursOnce = [&] {
        for (const QString &book : books)
            zvtest::await(ThumbnailHelper::ensurePdfThumbnail(book, book, source));
        return QFileInfo::exists(ThumbnailHelper::getBookThumbPath(source, books.last()));
    };
    const auto peerOnce = [&] {
        for (const QString &book : books) {
            if (!runTool(QStringLiteral("pdftoppm"),
                         {QStringLiteral("-scale-to-x"), QString::number(ThumbnailHelper::thumbWidth),
                          QStringLiteral("-scale-to-y"), QStringLiteral("-1"), QStringLiteral("-png"),
                          QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                          QStringLiteral("-singlefile"), book, dir + QStringLiteral("/peer-cover")}))
                return false;
        }
        return true;
    };
    oursOnce(); // warms the file cache and the libraries
    const QList<double> medians = interleavedMedians(std::max(1, runs / 3), {oursOnce, peerOnce});
    if (medians.at(0) < 0 || medians.at(1) < 0)
        return false;
    printResult(QStringLiteral("covers_40_scanned_books_vs_pdftoppm"), medians.at(0), medians.at(1));
    std::printf("covers goal (no slower than pdftoppm): %s\n", medians.at(0) <= medians.at(1) ? "met" : "not met");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 9;
    // Further arguments pick fixtures by name (all of them by default; "reopen" and "covers" for those).
    QStringList only;
    for (int i = 2; i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]);
    const QString base = qEnvironmentVariableIsEmpty("ZV_TEST_TMP") ? QDir::tempPath() : qEnvironmentVariable("ZV_TEST_TMP");
    QTemporaryDir dir(base + QStringLiteral("/bench-page-render-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_page_render: no temp folder under %s\n", qPrintable(base));
        return 1;
    }
    const QSizeF a4(2480 * 72.0 / 300, 3508 * 72.0 / 300);
    const QList<Fixture> fixtures{
        {QStringLiteral("page_render"), dir.filePath(QStringLiteral("book.pdf")), QSizeF(842, 595), 1.0},
        {QStringLiteral("scanned_jpeg_render"), dir.filePath(QStringLiteral("scan-jpeg.pdf")), a4, 0.5},
        {QStringLiteral("scanned_jpeg2000_render"), dir.filePath(QStringLiteral("scan-jpx.pdf")), a4, 1.0},
        {QStringLiteral("line_art_render"), dir.filePath(QStringLiteral("scan-lineart.pdf")), a4, 1.0},
    };
    const QList<zvtest::ScanKind> kinds{zvtest::ScanKind::jpeg, zvtest::ScanKind::jpeg2000, zvtest::ScanKind::lineArt};
    bool ok = true;
    for (int i = 0; i < fixtures.size(); ++i) {
        const Fixture &fixture = fixtures.at(i);
        if (!only.isEmpty() && !only.contains(fixture.name))
            continue;
        if (i == 0) {
            zvtest::writePictureBook(fixture.book, 3, {fixture.pagePoints, true, false});
        } else {
            zvtest::ScannedBookOptions options;
            options.kind = kinds.at(i - 1);
            options.distinctImages = 3;
            const QString error = zvtest::writeScannedBook(fixture.book, 3, options);
            if (!error.isEmpty()) {
                std::fprintf(stderr, "bench_page_render: %s\n", qPrintable(error));
                return 1;
            }
        }
        ok = measure(fixture, dir.path(), runs) && ok;
    }
    if (only.isEmpty() || only.contains(QStringLiteral("reopen")))
        ok = measureReopen(dir.path(), runs) && ok;
    if (only.isEmpty() || only.contains(QStringLiteral("covers")))
        ok = measureCovers(dir.path(), runs) && ok;
    return ok ? 0 : 1;
}
