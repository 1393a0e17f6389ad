/*
 * Works through the wanted covers with one coroutine: want() and setPaused() both end in _start(),
 * which launches _run() unless one is running, and the loop rereads the shared _waiting and
 * _paused after each cover.
 */
#include "controllers/cover_queue.h"

#include "data/services/thumbnail_helper.h"

#include <QFileInfo>
#include <QPointer>

CoverQueue::CoverQueue(QObject *parent) : QObject(parent) {}

void CoverQueue::want(QList<Book> books)
{
    _waiting.clear();
    for (Book &book : books) {
        if (_tried.contains(book.coverPath) || QFileInfo::exists(book.coverPath))
            continue;
        _waiting.append(std::move(book));
    }
    _start();
}

void CoverQueue::setPaused(bool paused)
{
    _paused = paused;
    _start();
}

void CoverQueue::_start()
{
    if (_running || _paused || _waiting.isEmpty())
        return;
    _running = true;
    _run(QPointer<CoverQueue>(this));
}

QCoro::Task<void> CoverQueue::_run(QPointer<CoverQueue> self)
{
    while (self && !self->_paused && !self->_waiting.isEmpty()) {
        const Book book = self->_waiting.takeFirst();
        // Recorded before the wait, so a want() arriving meanwhile does not queue this cover
        // again.
        self->_tried.insert(book.coverPath);
        // Never fails: a book whose cover cannot be made leaves a console line and its icon.
        co_await ThumbnailHelper::ensurePdfThumbnail(book.localFile, book.path, book.source);
    }
    // The queue may have been destroyed during the wait.
    if (!self)
        co_return;
    self->_running = false;
    if (self->_waiting.isEmpty())
        emit self->idle();
}
