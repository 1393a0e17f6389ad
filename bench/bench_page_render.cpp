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

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QProcess>
#include <QRadialGradient>
#include <QRandomGenerator>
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

// Smooth colour fields with grain: compresses and renders like a photograph, not like a flat fill.
QImage photoLikeImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width;
            const double fy = double(y) / height;
            const int grain = int(random.bounded(24)) - 12;
            const int r = int(128 + 100 * std::sin(fx * 6.1 + fy * 2.3)) + grain;
            const int g = int(140 + 90 * std::sin(fy * 5.3 - fx * 1.7)) + grain;
            const int b = int(120 + 110 * std::cos((fx + fy) * 4.2)) + grain;
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return image;
}

void drawPage(QPainter &painter, const QImage &photo, int number)
{
    const QRectF page(QPointF(0, 0), kPagePoints);
    QLinearGradient sky(page.topLeft(), page.bottomLeft());
    sky.setColorAt(0, QColor::fromHsv((number * 37) % 360, 70, 250));
    sky.setColorAt(1, QColor(255, 250, 235));
    painter.fillRect(page, sky);

    QRadialGradient sun(QPointF(720, 110), 70);
    sun.setColorAt(0, QColor(255, 230, 90));
    sun.setColorAt(1, QColor(255, 160, 40));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sun);
    painter.drawEllipse(QPointF(720, 110), 70, 70);

    QPainterPath hills;
    hills.moveTo(0, 470);
    for (int i = 0; i < 6; ++i)
        hills.cubicTo(i * 140 + 40, 400 + (i % 2) * 60, i * 140 + 100, 520 - (i % 3) * 40, (i + 1) * 140, 470);
    hills.lineTo(kPagePoints.width(), kPagePoints.height());
    hills.lineTo(0, kPagePoints.height());
    hills.closeSubpath();
    painter.setBrush(QColor(90, 160, 80));
    painter.drawPath(hills);

    painter.setBrush(QColor(250, 250, 255, 200));
    for (int i = 0; i < 12; ++i)
        painter.drawEllipse(QPointF(560 + (i % 4) * 60, 230 + (i / 4) * 40), 18 + i % 5, 10 + i % 3);

    painter.drawImage(QRectF(40, 40, 480, 360), photo);

    painter.setPen(QColor(40, 30, 20));
    QFont title(QStringLiteral("Roboto"));
    title.setPointSizeF(26);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QRectF(40, 410, 760, 40), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("小猫回家 · Little Cat Goes Home"));
    QFont body;
    body.setPointSizeF(15);
    painter.setFont(body);
    painter.drawText(QRectF(40, 455, 760, 110), Qt::AlignLeft | Qt::TextWordWrap,
                     QStringLiteral("小猫沿着小路慢慢地走，太阳落山了，天空变成了橙色。"
                                    "The little cat walks slowly along the path. The sun goes down and the sky "
                                    "turns orange. \"Where is my house?\" asks the little cat. Page %1.")
                         .arg(number));
}

void writeBook(const QString &file, int pages)
{
    QPdfWriter writer(file);
    writer.setResolution(72); // painter units are points
    writer.setPageSize(QPageSize(kPagePoints, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    const QImage photo = photoLikeImage(1200, 900);
    QPainter painter(&writer);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 1; i <= pages; ++i) {
        if (i > 1)
            writer.newPage();
        drawPage(painter, photo, i);
    }
}

// Runs a coroutine to completion on a nested loop; rethrows its failure.
template <class T>
T await(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            value = co_await std::move(t);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<void> running = runner(std::move(task));
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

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
    writeBook(book, 3);

    const QSize size = PageRenderCache::renderSizeFor(kPagePoints, kBoxHeight, kBoxWidth);
    const QString w = QString::number(size.width());
    const QString h = QString::number(size.height());

    // One untimed run of each warms the file cache and the libraries.
    QSize oursSize;
    try {
        const RenderedPage page = await(renderOnce(book));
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
            return await(renderOnce(book)).width == size.width();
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
