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
    // Renders a page (0-based) onto white at exactly pixelSize. A null image when the
    // renderer produced none; AppError("PdfException") for a bad page or a closed document.
    QCoro::Task<QImage> renderPage(int pageIndex, QSize pixelSize);
    // Like renderPage, then encodes the page as JPEG at quality (0-100), all on the render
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
