#pragma once

#include "platform/serial_executor.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QThread>

#include <QCoroTask>

#include <memory>
#include <optional>

class QPdfDocument;

// A page rendered onto white: the JPEG that is kept, and the rendered picture that is shown.
struct EncodedPage {
    QByteArray jpeg;
    QImage image;
};

// One open PDF document over Qt PDF, or over Poppler when Qt PDF refuses the file (Poppler
// opens damaged and some encrypted files that other desktop readers show). Neither PDFium nor
// Poppler is thread-safe, so every call of either in the process runs on one render thread,
// never on the UI thread; callers await the results. Screens that want their own render order
// queue their requests on top of this.
class PdfRenderer {
public:
    ~PdfRenderer();
    PdfRenderer(const PdfRenderer &) = delete;
    PdfRenderer &operator=(const PdfRenderer &) = delete;

    // Opens the PDF file; fails with AppError("PdfException") when neither engine can read it
    // (the reason is Qt PDF's: "password protected", "invalid file format", ...). Opening a
    // file through Poppler prints one console line for that file, however often it is opened.
    static QCoro::Task<std::shared_ptr<PdfRenderer>> open(QString filePath);

    int pageCount() const { return _pageSizes.size(); }
    // Size of a page (0-based) in points; an empty size for a page that does not exist.
    QSizeF pageSize(int pageIndex) const;
    // Every render stays within a pixel budget, so that no page, however large or odd its
    // shape, makes one render hold more than about 100 MB (the renderer's picture and its
    // copy on white, 4 bytes a pixel each).
    static constexpr qint64 maxRenderPixels = 10'000'000;
    // The thinnest side callers give a page, so that a sliver of a page still shows.
    static constexpr int minRenderSide = 8;
    // What a render draws: the page scaled to `scaled`, of which the top-left `visible` part.
    struct RenderPlan {
        QSize scaled;
        QSize visible;
        bool operator==(const RenderPlan &other) const = default;
    };
    // The plan for a page scaled to pixelSize, cut to its top maxHeight rows when maxHeight is
    // above 0, then shrunk (proportions kept) until the part drawn fits maxRenderPixels.
    static RenderPlan planRender(QSize pixelSize, int maxHeight = 0);

    // Renders a page (0-based) onto white at pixelSize, or only its top maxHeight rows (see
    // planRender; the budget may make the picture smaller than asked). A null image when the
    // renderer produced none; AppError("PdfException") for a bad page or a closed document.
    QCoro::Task<QImage> renderPage(int pageIndex, QSize pixelSize, int maxHeight = 0);
    // Like renderPage (whole page, within the budget), then encodes the page as JPEG at quality (0-100), all on the render
    // thread, so the UI thread never encodes. Nothing when the renderer produced no image or
    // the encoder failed.
    QCoro::Task<std::optional<EncodedPage>> renderPageJpeg(int pageIndex, QSize pixelSize, int quality);
    // Releases the document (after the renders already asked for). Also done on destruction.
    void close();

    const QString &filePath() const { return _filePath; }

    // The process's render thread.
    static SerialExecutor &renderExecutor();
    // The thread that made the latest Qt PDF call (lets tests prove the UI thread made none).
    static QThread *lastCallThread();

    // The Qt PDF document behind it; used on the render thread only.
    struct Handle;

private:
    void _checkRenderable(int pageIndex, QSize pixelSize) const;
    PdfRenderer(QString filePath, std::shared_ptr<Handle> handle, QList<QSizeF> pageSizes);

    QString _filePath;
    std::shared_ptr<Handle> _handle;
    QList<QSizeF> _pageSizes;
};
