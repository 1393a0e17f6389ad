#include "platform/pdf_renderer.h"

#include "platform/pdf_file_check.h"
#include "platform/poppler_pdf.h"
#include "platform/scan_page_renderer.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QBuffer>
#include <QImageWriter>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMutex>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

std::atomic<QThread *> lastThread{nullptr};

void noteCall()
{
    lastThread.store(QThread::currentThread());
}

QString loadErrorText(QPdfDocument::Error error)
{
    switch (error) {
    case QPdfDocument::Error::FileNotFound:
        return QStringLiteral("file not found");
    case QPdfDocument::Error::InvalidFileFormat:
        return QStringLiteral("invalid file format");
    case QPdfDocument::Error::IncorrectPassword:
        return QStringLiteral("password protected");
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return QStringLiteral("unsupported security scheme");
    case QPdfDocument::Error::DataNotYetAvailable:
        return QStringLiteral("data not yet available");
    default:
        return QStringLiteral("unknown error");
    }
}

// Qt PDF leaves the paper transparent; pages are shown and saved on white. Laid on white
// pixel by pixel rather than with QPainter, whose large-image drawing hands work to the
// toolkit's thread pool: the render thread then never depends on it.
QImage onWhite(const QImage &rendered, QSize pixelSize)
{
    QImage page(pixelSize, QImage::Format_RGB32);
    page.fill(Qt::white);
    if (rendered.format() != QImage::Format_ARGB32_Premultiplied) {
        QPainter painter(&page);
        painter.drawImage(QPoint(0, 0), rendered);
        painter.end();
        return page;
    }
    const int width = std::min(pixelSize.width(), rendered.width());
    const int height = std::min(pixelSize.height(), rendered.height());
    for (int y = 0; y < height; ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(rendered.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(page.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Premultiplied: colour over white is colour + (255 - alpha) in every channel.
            const QRgb p = in[x];
            const uint gap = 255 - qAlpha(p);
            out[x] = qRgb(qRed(p) + gap, qGreen(p) + gap, qBlue(p) + gap);
        }
    }
    return page;
}

// Whether the line about opening this file with Poppler is still to be printed: once per file
// (and version of it), however often the reader, its cache and the thumbnails open it.
bool firstFallbackOf(const QString &filePath)
{
    static QMutex mutex;
    static QSet<QString> reported;
    const QFileInfo info(filePath);
    const QString key = info.absoluteFilePath() + QLatin1Char('\n') + QString::number(info.size())
        + QLatin1Char('\n') + QString::number(info.lastModified().toMSecsSinceEpoch());
    QMutexLocker lock(&mutex);
    if (reported.contains(key))
        return false;
    reported.insert(key);
    return true;
}

} // namespace

// The open document; created, used and deleted on the render thread only. Qt PDF's, or, when
// Qt PDF refused the file, Poppler's.
struct PdfRenderer::Handle {
    QPdfDocument *document = nullptr;
    Poppler::Document *poppler = nullptr;
    // Scanned pages render faster through it; opened at the first render.
    std::unique_ptr<ScanPageRenderer> scans;
    bool scansOpened = false;

    ScanPageRenderer *scanRenderer(const QString &filePath)
    {
        if (!scansOpened) {
            scansOpened = true;
            scans = ScanPageRenderer::open(filePath);
        }
        return scans.get();
    }
};

SerialExecutor &PdfRenderer::renderExecutor()
{
    static SerialExecutor executor(QStringLiteral("PdfRender"));
    // A render uses Qt's global thread pool (image drawing) and Qt PDF; both are gone once
    // static destructors run, so the render thread ends with the application object, not after.
    static const bool stopsWithApplication = [] {
        qAddPostRoutine([] { executor.stop(); });
        return true;
    }();
    Q_UNUSED(stopsWithApplication);
    return executor;
}

QThread *PdfRenderer::lastCallThread()
{
    return lastThread.load();
}

PdfRenderer::PdfRenderer(QString filePath, std::shared_ptr<Handle> handle, QList<QSizeF> pageSizes)
    : _filePath(std::move(filePath)), _handle(std::move(handle)), _pageSizes(std::move(pageSizes))
{
}

PdfRenderer::~PdfRenderer()
{
    close();
}

QCoro::Task<std::shared_ptr<PdfRenderer>> PdfRenderer::open(QString filePath)
{
    struct Opened {
        std::shared_ptr<Handle> handle;
        QList<QSizeF> pageSizes;
        QString fallbackLine; // set when Poppler opened what Qt PDF refused
    };
    // Refused before it queues on the render thread: a file that is no PDF, or one whose repair
    // would read gigabytes there while every other book waits.
    switch (PdfFileCheck::inspect(filePath)) {
    case PdfFileCheck::Verdict::missing:
        throw AppError(ErrorKind::pdf, QStringLiteral("cannot open PDF (file not found): %1").arg(filePath));
    case PdfFileCheck::Verdict::notPdf:
        throw AppError(ErrorKind::pdf, QStringLiteral("cannot open PDF (not a PDF file): %1").arg(filePath));
    case PdfFileCheck::Verdict::tooDamaged:
        throw AppError(ErrorKind::pdf,
                       QStringLiteral("cannot open PDF (damaged, too large to repair): %1").arg(filePath));
    case PdfFileCheck::Verdict::readable:
    case PdfFileCheck::Verdict::repairable:
        break;
    }
    auto job = [filePath]() -> Opened {
        noteCall();
        Opened opened;
        opened.handle = std::make_shared<Handle>();
        auto *document = new QPdfDocument(nullptr);
        const QPdfDocument::Error error = document->load(filePath);
        if (error == QPdfDocument::Error::None) {
            opened.handle->document = document;
            const int count = document->pageCount();
            opened.pageSizes.reserve(count);
            for (int i = 0; i < count; ++i)
                opened.pageSizes.append(document->pagePointSize(i));
            return opened;
        }
        delete document;
        // Qt PDF renders faster and goes first; Poppler opens much of what it refuses. A file
        // Poppler cannot open either, or one that needs a password, keeps Qt PDF's reason.
        const QString refused = loadErrorText(error);
        std::optional<PopplerPdf::Opened> poppler;
        if (error != QPdfDocument::Error::FileNotFound)
            poppler = PopplerPdf::open(filePath);
        if (!poppler)
            throw AppError(ErrorKind::pdf,
                           QStringLiteral("cannot open PDF (%1): %2").arg(refused, filePath));
        opened.handle->poppler = poppler->document;
        opened.pageSizes = poppler->pageSizes;
        opened.fallbackLine = QStringLiteral("Qt PDF refused %1 (%2); opened it with Poppler").arg(filePath, refused);
        if (poppler->warnings > 0)
            opened.fallbackLine += QStringLiteral("; parser warnings: %1, the first: %2")
                                       .arg(poppler->warnings)
                                       .arg(poppler->firstWarning);
        return opened;
    };
    Opened opened = co_await renderExecutor().run(job);
    if (!opened.fallbackLine.isEmpty() && firstFallbackOf(filePath))
        Diagnostics::log(QStringLiteral("PdfRenderer: "), opened.fallbackLine);
    co_return std::shared_ptr<PdfRenderer>(
        new PdfRenderer(std::move(filePath), std::move(opened.handle), std::move(opened.pageSizes)));
}

QSizeF PdfRenderer::pageSize(int pageIndex) const
{
    if (pageIndex < 0 || pageIndex >= _pageSizes.size())
        return {};
    return _pageSizes.at(pageIndex);
}

void PdfRenderer::_checkRenderable(int pageIndex, QSize pixelSize) const
{
    if (!_handle)
        throw AppError(ErrorKind::pdf, QStringLiteral("document already closed"));
    if (pageIndex < 0 || pageIndex >= _pageSizes.size())
        throw AppError(ErrorKind::pdf,
                       QStringLiteral("page %1 out of range (%2 pages)").arg(pageIndex + 1).arg(_pageSizes.size()));
    if (pixelSize.isEmpty())
        throw AppError(ErrorKind::pdf,
                       QStringLiteral("empty image size %1x%2").arg(pixelSize.width()).arg(pixelSize.height()));
}

PdfRenderer::RenderPlan PdfRenderer::planRender(QSize pixelSize, int maxHeight)
{
    double width = std::max(pixelSize.width(), 1);
    double height = std::max(pixelSize.height(), 1);
    double visibleHeight = maxHeight > 0 ? std::min<double>(height, maxHeight) : height;
    const double pixels = width * visibleHeight;
    if (pixels > double(maxRenderPixels)) {
        const double factor = std::sqrt(double(maxRenderPixels) / pixels);
        width *= factor;
        height *= factor;
        visibleHeight *= factor;
    }
    const auto whole = [](double v) { return std::max(1, int(v)); };
    RenderPlan plan;
    plan.scaled = QSize(whole(width), whole(height));
    plan.visible = QSize(plan.scaled.width(), std::min(whole(visibleHeight), plan.scaled.height()));
    return plan;
}

// On the render thread: the planned part of the page on white, or a null image when the
// renderer made none.
static QImage renderOnWhite(const std::shared_ptr<PdfRenderer::Handle> &handle, const QString &filePath,
                            int pageIndex, const PdfRenderer::RenderPlan &plan)
{
    noteCall();
    if (!handle->document && !handle->poppler)
        throw AppError(ErrorKind::pdf, QStringLiteral("document already closed"));
    ScanPageRenderer *scans = handle->scanRenderer(filePath);
    if (scans && scans->isScan(pageIndex)) {
        QImage scan = scans->render(pageIndex, plan.scaled, plan.visible);
        if (scan.size() == plan.visible)
            return scan; // already on white
    }
    QImage rendered;
    if (!handle->document) {
        rendered = PopplerPdf::render(handle->poppler, pageIndex, plan.scaled, plan.visible);
    } else if (plan.visible == plan.scaled) {
        rendered = handle->document->render(pageIndex, plan.scaled);
    } else {
        // Only the part drawn is allocated, however tall the whole page would be.
        QPdfDocumentRenderOptions options;
        options.setScaledSize(plan.scaled);
        options.setScaledClipRect(QRect(QPoint(0, 0), plan.visible));
        rendered = handle->document->render(pageIndex, plan.visible, options);
    }
    if (rendered.isNull())
        return {};
    return onWhite(rendered, plan.visible);
}

QCoro::Task<QImage> PdfRenderer::renderPage(int pageIndex, QSize pixelSize, int maxHeight)
{
    _checkRenderable(pageIndex, pixelSize);
    std::shared_ptr<Handle> handle = _handle;
    const RenderPlan plan = planRender(pixelSize, maxHeight);
    auto job = [handle, filePath = _filePath, pageIndex, plan]() -> QImage {
        return renderOnWhite(handle, filePath, pageIndex, plan);
    };
    co_return co_await renderExecutor().run(job);
}

QCoro::Task<std::optional<EncodedPage>> PdfRenderer::renderPageJpeg(int pageIndex, QSize pixelSize, int quality)
{
    _checkRenderable(pageIndex, pixelSize);
    std::shared_ptr<Handle> handle = _handle;
    const RenderPlan plan = planRender(pixelSize);
    auto job = [handle, filePath = _filePath, pageIndex, plan, quality]() -> std::optional<EncodedPage> {
        const QImage page = renderOnWhite(handle, filePath, pageIndex, plan);
        if (page.isNull())
            return std::nullopt;
        EncodedPage encoded;
        {
            QBuffer buffer(&encoded.jpeg);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, QByteArrayLiteral("jpeg"));
            writer.setQuality(quality);
            if (!writer.write(page))
                return std::nullopt;
        }
        // The screen paints the render itself: the same picture, without a second decode.
        encoded.image = page;
        return encoded;
    };
    co_return co_await renderExecutor().run(job);
}

void PdfRenderer::close()
{
    if (!_handle)
        return;
    std::shared_ptr<Handle> handle = std::move(_handle);
    // Queued behind the renders already asked for; the future is not awaited.
    renderExecutor().submit([handle] {
        noteCall();
        delete handle->document;
        handle->document = nullptr;
        PopplerPdf::close(handle->poppler);
        handle->poppler = nullptr;
        handle->scans.reset();
    });
}
