#pragma once

#include "platform/pdf_renderer.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

class PdfRenderer;
class RenderedPageStore;

// One page rendered for the screen: the JPEG the cache keeps, and the rendered picture itself
// (made on the render thread), so a page turn only has to paint it.
struct RenderedPage {
    int page = 0;          // 1-based
    int width = 0;         // pixels
    int height = 0;
    QByteArray jpeg;       // quality 90, rendered onto white
    QImage image;          // the same page as a picture, painted by the screen
};

// What differs between the screens that render pages: the reader keeps a few large pages
// around the page being read, the sync editor up to a hundred thumbnails around the selected
// page.
struct RenderPolicy {
    // Entries kept after each insertion: the ones nearest the current page.
    int capacity = 8;
    // Longest side of a rendered image, in pixels.
    int maxSide = 2048;
    // A box side of 0 or less is taken as this; without one it stays and the fitted size is
    // raised to 1 pixel.
    std::optional<double> substituteBoxSide = 1024.0;
    // The reader limits the longer side first and then raises a side below 1 to 1; the editor
    // raises first and limits afterwards.
    bool raiseBeforeLimit = false;
    // Shortest side of a rendered image: a page far thinner than the reader's box stays a
    // visible strip; the editor's small tiles keep their exact fitted size (down to 1 pixel).
    int minSide = PdfRenderer::minRenderSide;
    // Keep the decoded picture beside the JPEG (the reader paints whole pages while they move);
    // without it an entry holds the JPEG only and its user decodes what it shows.
    bool keepPictures = true;

    static RenderPolicy reader();
    static RenderPolicy syncEditor();
};

// Rendered pages of one screen: a serial queue of render jobs (one at a time, in the order asked
// for, all on the PDF render thread), one shared pending result per page, and a cache of
// finished pages kept around the screen's current page. The reader and the sync editor use it
// with their own RenderPolicy.
class PageRenderCache : public QObject {
    Q_OBJECT
public:
    // The reader's policy.
    static constexpr int kCapacity = 8;
    static constexpr int kMaxSide = 2048;
    static constexpr int kMinSide = PdfRenderer::minRenderSide;
    static constexpr int kJpegQuality = 90;

    explicit PageRenderCache(QObject *parent = nullptr);
    explicit PageRenderCache(RenderPolicy policy, QObject *parent = nullptr);
    ~PageRenderCache() override;

    const RenderPolicy &policy() const;

    // The book to render from. Replacing it does not empty the cache (one book per screen).
    void setDocument(std::shared_ptr<PdfRenderer> document);
    // Pages kept on disk between runs: a page found there is not rendered, a rendered one is
    // added. Without a store every page is rendered.
    void setPageStore(std::shared_ptr<RenderedPageStore> store);
    // The page the cache is shrunk around after each insertion (the page shown).
    void setCurrentPageProvider(std::function<int()> currentPage);

    // The rendered page (1-based) for a box in device pixels: the cached entry at once, the
    // pending render of that page if one is queued or running, else a new job at the end of
    // the queue. A box side <= 0 counts as the policy's substitute. The future fails (AppError "RenderException")
    // with "Invalid page size: W x H" / "Failed to render page N" / the renderer's error; a
    // failed page is not cached and is rendered afresh when asked again.
    QFuture<RenderedPage> renderPageImage(int page, double boxHeight, double boxWidth);

    // Renders a cached page again when its picture is much smaller than this box needs (it was
    // made for half the screen, for a spread); the old picture stays in use until the new one
    // replaces it in place. True when a render was queued.
    bool refinePageImage(int page, double boxHeight, double boxWidth);

    // Image size for a page of pageSize points in the box: fitted keeping the aspect ratio,
    // longer side capped at 2048, each side at least kMinSide, fractions truncated.
    static QSize renderSizeFor(QSizeF pageSize, double boxHeight, double boxWidth);
    // The same under a policy's limit, substitute box and order of the last two steps.
    static QSize renderSizeFor(QSizeF pageSize, double boxHeight, double boxWidth, const RenderPolicy &policy);

    // Drops the jobs not yet started whose page `drop` accepts (pages that scrolled out of
    // sight); their results fail with AppError(ErrorKind::cancelled), they are not reported as
    // failures, and the pages are rendered afresh when asked again. Returns how many.
    int cancelQueued(const std::function<bool(int page)> &drop);

    const RenderedPage *cached(int page) const;      // nullptr when not cached
    bool isPending(int page) const;
    QList<int> cachedPages() const;                  // in the order they entered the cache
    // Evicts all but the policy's capacity of entries nearest to page (ties: the earlier entry
    // stays).
    void shrinkImageCacheAround(int page);
    // Jobs that actually asked the renderer for an image (tests prove single renders with it).
    int renderJobCount() const { return _renderJobCount; }

signals:
    // A render finished and its page entered the cache (it may be evicted at once).
    void pageRendered(int page);
    void renderFailed(int page, QString message);

private:
    QFuture<RenderedPage> _enqueue(int page, double boxHeight, double boxWidth);

    struct Impl;
    std::unique_ptr<Impl> _impl;
    int _renderJobCount = 0;
};
