#include "platform/poppler_pdf.h"

#include <poppler-qt6.h>

#include <QVariant>

#include <memory>

namespace {

// Where Poppler's parser messages go while a file is being opened; nowhere otherwise (a render
// of a damaged file repeats them). Only the render thread calls Poppler, so one slot suffices.
struct Collected {
    int count = 0;
    QString first;
};
Collected *collecting = nullptr;

void collectMessage(const QString &message, const QVariant &)
{
    if (!collecting)
        return;
    if (collecting->count++ == 0)
        collecting->first = message.simplified();
}

// Without a handler of ours Poppler writes every message to the console.
void catchMessages()
{
    static const bool installed = [] {
        Poppler::setDebugErrorFunction(&collectMessage, QVariant());
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

std::optional<PopplerPdf::Opened> PopplerPdf::open(const QString &filePath)
{
    catchMessages();
    Collected messages;
    collecting = &messages;
    struct StopCollecting {
        ~StopCollecting() { collecting = nullptr; }
    } stop;

    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(filePath);
    // Locked: it needs a user password the reader does not have.
    if (!document || document->isLocked())
        return std::nullopt;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);

    Opened opened;
    const int count = document->numPages();
    opened.pageSizes.reserve(count);
    for (int i = 0; i < count; ++i) {
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        opened.pageSizes.append(page ? page->pageSizeF() : QSizeF());
    }
    if (opened.pageSizes.isEmpty())
        return std::nullopt;
    opened.warnings = messages.count;
    opened.firstWarning = messages.first;
    opened.document = document.release();
    return opened;
}

QImage PopplerPdf::render(Poppler::Document *document, int pageIndex, QSize pixelSize, QSize visible)
{
    catchMessages();
    const std::unique_ptr<Poppler::Page> page = document->page(pageIndex);
    if (!page)
        return {};
    const QSizeF points = page->pageSizeF();
    if (!(points.width() > 0) || !(points.height() > 0))
        return {};
    // The resolution that makes the whole page exactly pixelSize.
    const double xres = 72.0 * pixelSize.width() / points.width();
    const double yres = 72.0 * pixelSize.height() / points.height();
    return page->renderToImage(xres, yres, 0, 0, visible.width(), visible.height());
}

void PopplerPdf::close(Poppler::Document *document)
{
    delete document;
}
