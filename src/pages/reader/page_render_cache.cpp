#include "pages/reader/page_render_cache.h"

#include "data/services/rendered_page_store.h"
#include "platform/pdf_renderer.h"
#include "utils/app_error.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <QCoroTask>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <optional>

namespace {

using PagePromise = std::shared_ptr<QPromise<RenderedPage>>;

struct Job {
    int page = 0;
    double boxHeight = 0;
    double boxWidth = 0;
    PagePromise promise;
};

void fail(const PagePromise &promise, std::exception_ptr error)
{
    promise->setException(error);
    promise->finish();
}

} // namespace

RenderPolicy RenderPolicy::reader()
{
    return RenderPolicy{};
}

RenderPolicy RenderPolicy::syncEditor()
{
    RenderPolicy policy;
    policy.capacity = 100;
    policy.maxSide = 2000;
    policy.substituteBoxSide.reset();
    policy.raiseBeforeLimit = true;
    policy.minSide = 1;
    policy.keepPictures = false;
    return policy;
}

struct PageRenderCache::Impl {
    // Everything a running job touches lives here, shared with the job's coroutine: the cache
    // may be destroyed while the render thread is busy, and the job must then find its state
    // intact (marked closed) instead of freed memory.
    struct State {
        RenderPolicy policy;
        std::shared_ptr<PdfRenderer> document;
        std::shared_ptr<RenderedPageStore> store;
        std::function<int()> currentPage;
        QList<RenderedPage> entries;                // in the order they entered the cache
        QHash<int, QFuture<RenderedPage>> pending;  // queued or running, by page
        std::deque<Job> queue;                      // not yet started, in request order
        PagePromise running;                        // the job on the render thread, if any
        bool pumping = false;
        bool closed = false;
    };

    std::shared_ptr<State> state = std::make_shared<State>();

    static QCoro::Task<void> pump(std::shared_ptr<State> state, QPointer<PageRenderCache> owner);
    static QCoro::Task<RenderedPage> renderOne(std::shared_ptr<PdfRenderer> document,
                                               std::shared_ptr<RenderedPageStore> store, Job job, RenderPolicy policy,
                                               QPointer<PageRenderCache> owner);
    static void insert(State &state, RenderedPage page);
    static void shrink(State &state, int page);
};

PageRenderCache::PageRenderCache(QObject *parent) : PageRenderCache(RenderPolicy::reader(), parent) {}

PageRenderCache::PageRenderCache(RenderPolicy policy, QObject *parent) : QObject(parent), _impl(std::make_unique<Impl>())
{
    _impl->state->policy = std::move(policy);
}

const RenderPolicy &PageRenderCache::policy() const
{
    return _impl->state->policy;
}

PageRenderCache::~PageRenderCache()
{
    Impl::State &state = *_impl->state;
    state.closed = true;
    // Whoever still waits for a page learns that it will not come, instead of waiting forever.
    const auto closedError = std::make_exception_ptr(
        AppError(ErrorKind::render, QStringLiteral("page cache closed")));
    if (state.running)
        fail(state.running, closedError);
    state.running.reset();
    for (Job &job : state.queue)
        fail(job.promise, closedError);
    state.queue.clear();
    state.pending.clear();
}

void PageRenderCache::setDocument(std::shared_ptr<PdfRenderer> document)
{
    _impl->state->document = std::move(document);
}

void PageRenderCache::setPageStore(std::shared_ptr<RenderedPageStore> store)
{
    _impl->state->store = std::move(store);
}

void PageRenderCache::setCurrentPageProvider(std::function<int()> currentPage)
{
    _impl->state->currentPage = std::move(currentPage);
}

QSize PageRenderCache::renderSizeFor(QSizeF pageSize, double boxHeight, double boxWidth)
{
    return renderSizeFor(pageSize, boxHeight, boxWidth, RenderPolicy::reader());
}

QSize PageRenderCache::renderSizeFor(QSizeF pageSize, double boxHeight, double boxWidth, const RenderPolicy &policy)
{
    const double w = pageSize.width();
    const double h = pageSize.height();
    if (!(w > 0) || !(h > 0))
        return {};
    if (policy.substituteBoxSide) {
        if (!(boxWidth > 0))
            boxWidth = *policy.substituteBoxSide;
        if (!(boxHeight > 0))
            boxHeight = *policy.substituteBoxSide;
    } else {
        boxWidth = boxWidth > 0 ? boxWidth : 0.0;
        boxHeight = boxHeight > 0 ? boxHeight : 0.0;
    }
    // Multiply before dividing so exact ratios stay exact and truncation does not lose a pixel.
    double width = boxWidth;
    double height = boxWidth * h / w;
    if (height > boxHeight) {
        height = boxHeight;
        width = boxHeight * w / h;
    }
    const double limit = policy.maxSide;
    const auto raise = [&] {
        width = std::max(width, 1.0);
        height = std::max(height, 1.0);
    };
    if (policy.raiseBeforeLimit)
        raise();
    const double larger = std::max(width, height);
    if (larger > limit) {
        width = width * limit / larger;
        height = height * limit / larger;
    }
    if (!policy.raiseBeforeLimit)
        raise();
    // A page far thinner than the box keeps a few pixels across rather than vanishing.
    width = std::max(width, double(policy.minSide));
    height = std::max(height, double(policy.minSide));
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

QFuture<RenderedPage> PageRenderCache::renderPageImage(int page, double boxHeight, double boxWidth)
{
    Impl::State &state = *_impl->state;
    if (const RenderedPage *entry = cached(page))
        return QtFuture::makeReadyFuture(RenderedPage(*entry));
    if (auto it = state.pending.constFind(page); it != state.pending.constEnd())
        return *it;

    return _enqueue(page, boxHeight, boxWidth);
}

bool PageRenderCache::refinePageImage(int page, double boxHeight, double boxWidth)
{
    Impl::State &state = *_impl->state;
    const RenderedPage *entry = cached(page);
    if (!entry || state.pending.contains(page) || !state.document || page < 1 || page > state.document->pageCount())
        return false;
    const QSize needed = renderSizeFor(state.document->pageSize(page - 1), boxHeight, boxWidth, state.policy);
    // A picture at least nearly as large as this box needs is kept; one made for a much
    // smaller box (half the screen, for a spread) would show small and soft.
    if (entry->width >= needed.width() * 0.9 || entry->height >= needed.height() * 0.9)
        return false;
    _enqueue(page, boxHeight, boxWidth);
    return true;
}

QFuture<RenderedPage> PageRenderCache::_enqueue(int page, double boxHeight, double boxWidth)
{
    Impl::State &state = *_impl->state;
    Job job;
    job.page = page;
    job.boxHeight = boxHeight;
    job.boxWidth = boxWidth;
    job.promise = std::make_shared<QPromise<RenderedPage>>();
    job.promise->start();
    QFuture<RenderedPage> future = job.promise->future();
    state.pending.insert(page, future);
    state.queue.push_back(std::move(job));
    if (!state.pumping) {
        state.pumping = true;
        // Started from the event loop, not from inside this call: a caller never sees its page
        // finish (or a signal fire) before the request has returned, and requests made together
        // are all queued before the first one starts. The pump catches every failure of a job
        // and ends when the queue is empty.
        std::shared_ptr<Impl::State> shared = _impl->state;
        QPointer<PageRenderCache> owner(this);
        QMetaObject::invokeMethod(
            this, [shared, owner] { Impl::pump(shared, owner); }, Qt::QueuedConnection);
    }
    return future;
}

QCoro::Task<void> PageRenderCache::Impl::pump(std::shared_ptr<State> state, QPointer<PageRenderCache> owner)
{
    while (!state->closed && !state->queue.empty()) {
        Job job = std::move(state->queue.front());
        state->queue.pop_front();
        state->running = job.promise;
        const int page = job.page;
        std::shared_ptr<PdfRenderer> document = state->document;

        std::optional<RenderedPage> rendered;
        std::exception_ptr error;
        try {
            rendered = co_await renderOne(document, state->store, job, state->policy, owner);
        } catch (...) {
            error = std::current_exception();
        }
        // A closed cache has already failed this job's result; its state is only kept alive
        // for this moment.
        if (state->closed)
            break;
        state->running.reset();
        state->pending.remove(page);
        if (rendered) {
            RenderedPage entry = *rendered;
            if (!state->policy.keepPictures)
                entry.image = QImage();
            insert(*state, std::move(entry));
            shrink(*state, state->currentPage ? state->currentPage() : page);
            if (owner)
                emit owner->pageRendered(page);
            job.promise->addResult(std::move(*rendered));
            job.promise->finish();
        } else {
            fail(job.promise, error);
            if (owner)
                emit owner->renderFailed(page, describeError(error));
        }
    }
    state->pumping = false;
}

namespace {

// A page kept on disk, read and (when the screen paints pictures) decoded off the UI thread;
// nothing when none is kept or it cannot be decoded.
QCoro::Task<std::optional<RenderedPage>> loadStored(std::shared_ptr<RenderedPageStore> store, QString filePath,
                                                    int page, QSize size, bool decode)
{
    auto job = [store, filePath, page, size, decode]() -> std::optional<RenderedPage> {
        std::optional<QByteArray> jpeg = store->load(filePath, page - 1, size);
        if (!jpeg)
            return std::nullopt;
        QBuffer buffer(&*jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        RenderedPage stored;
        stored.page = page;
        if (decode) {
            stored.image = reader.read().convertToFormat(QImage::Format_RGB32);
            if (stored.image.size() != size)
                return std::nullopt;
        } else if (reader.size() != size) {
            return std::nullopt;
        }
        buffer.close();
        stored.width = size.width();
        stored.height = size.height();
        stored.jpeg = std::move(*jpeg);
        return stored;
    };
    co_return co_await QtConcurrent::run(job);
}

} // namespace

QCoro::Task<RenderedPage> PageRenderCache::Impl::renderOne(std::shared_ptr<PdfRenderer> document,
                                                           std::shared_ptr<RenderedPageStore> store, Job job,
                                                           RenderPolicy policy, QPointer<PageRenderCache> owner)
{
    if (!document)
        throw AppError(ErrorKind::render,
                       QStringLiteral("No document to render page ") + QString::number(job.page));
    if (job.page < 1 || job.page > document->pageCount())
        throw AppError(ErrorKind::render, QStringLiteral("No page %1 in a book of %2 pages")
                                                              .arg(job.page)
                                                              .arg(document->pageCount()));
    const QSizeF pagePoints = document->pageSize(job.page - 1);
    const double w = pagePoints.width();
    const double h = pagePoints.height();
    if (!(w > 0) || !(h > 0))
        throw AppError(ErrorKind::render, QStringLiteral("Invalid page size: ") + QString::number(w)
                                                              + QStringLiteral(" x ") + QString::number(h));
    const QSize size = renderSizeFor(pagePoints, job.boxHeight, job.boxWidth, policy);
    const int pageIndex = job.page - 1;
    const int quality = kJpegQuality;
    const QString filePath = document->filePath();
    if (store) {
        std::optional<RenderedPage> stored = co_await loadStored(store, filePath, job.page, size, policy.keepPictures);
        if (stored)
            co_return std::move(*stored);
    }
    if (owner)
        ++owner->_renderJobCount;
    std::optional<EncodedPage> encoded = co_await document->renderPageJpeg(pageIndex, size, quality);
    if (!encoded)
        throw AppError(ErrorKind::render,
                       QStringLiteral("Failed to render page ") + QString::number(job.page));
    if (store) {
        // Written in the background; a page that could not be kept is simply rendered next time.
        const QByteArray jpeg = encoded->jpeg;
        QThreadPool::globalInstance()->start(
            [store, filePath, pageIndex, size, jpeg] { store->save(filePath, pageIndex, size, jpeg); });
    }
    RenderedPage result;
    result.page = job.page;
    result.width = encoded->image.width();
    result.height = encoded->image.height();
    result.jpeg = std::move(encoded->jpeg);
    result.image = std::move(encoded->image);
    co_return result;
}

void PageRenderCache::Impl::insert(State &state, RenderedPage page)
{
    // A sharper picture of a cached page takes the old one's place (and age).
    for (RenderedPage &entry : state.entries) {
        if (entry.page == page.page) {
            entry = std::move(page);
            return;
        }
    }
    state.entries.append(std::move(page));
}

void PageRenderCache::Impl::shrink(State &state, int page)
{
    const qsizetype capacity = std::max(state.policy.capacity, 0);
    if (state.entries.size() <= capacity)
        return;
    QList<qsizetype> order(state.entries.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable: among equally far pages the one that entered earlier stays.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return std::abs(state.entries.at(a).page - page) < std::abs(state.entries.at(b).page - page);
    });
    QList<bool> keep(state.entries.size(), false);
    for (qsizetype i = 0; i < capacity; ++i)
        keep[order.at(i)] = true;
    QList<RenderedPage> kept;
    kept.reserve(capacity);
    for (qsizetype i = 0; i < state.entries.size(); ++i) {
        if (keep.at(i))
            kept.append(std::move(state.entries[i]));
    }
    state.entries = std::move(kept);
}

int PageRenderCache::cancelQueued(const std::function<bool(int page)> &drop)
{
    Impl::State &state = *_impl->state;
    int dropped = 0;
    for (auto it = state.queue.begin(); it != state.queue.end();) {
        if (!drop(it->page)) {
            ++it;
            continue;
        }
        state.pending.remove(it->page);
        fail(it->promise, std::make_exception_ptr(AppError(ErrorKind::cancelled,
                                                           QStringLiteral("render of page %1 no longer needed")
                                                               .arg(it->page))));
        it = state.queue.erase(it);
        ++dropped;
    }
    return dropped;
}

void PageRenderCache::shrinkImageCacheAround(int page)
{
    Impl::shrink(*_impl->state, page);
}

const RenderedPage *PageRenderCache::cached(int page) const
{
    for (const RenderedPage &entry : _impl->state->entries) {
        if (entry.page == page)
            return &entry;
    }
    return nullptr;
}

bool PageRenderCache::isPending(int page) const
{
    return _impl->state->pending.contains(page);
}

QList<int> PageRenderCache::cachedPages() const
{
    QList<int> pages;
    pages.reserve(_impl->state->entries.size());
    for (const RenderedPage &entry : _impl->state->entries)
        pages.append(entry.page);
    return pages;
}
