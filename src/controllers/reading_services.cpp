/*
 * Stores where the user is in a book or lesson, and finds the book that follows in a folder.
 * ReadingServices builds the starting record and hands out a RecentTracker, which gathers place
 * changes and passes copies of the record to a coroutine that writes them. The tracker belongs to
 * the parent it is given, while a write in progress can outlive both. The track methods may return
 * null, so callers have to check.
 */
#include "controllers/reading_services.h"

#include "controllers/library_controller.h"
#include "data/services/app_settings.h"
#include "data/services/recent_repository.h"
#include "data/services/thumbnail_helper.h"
#include "data/sources/source_backend.h"
#include "data/sources/source_backends.h"
#include "utils/diagnostics.h"

#include <QEvent>
#include <QPointer>

namespace {

const QString kPrefix = QStringLiteral("Recent: ");

// Lets the write run to its end whoever goes meanwhile; a failure is a console line.
QCoro::Task<void> store(std::shared_ptr<RecentRepository> repository, RecentEntity record,
                        QPointer<RecentTracker> tracker)
{
    try {
        // Repository and record are held by value in the coroutine, so they stay alive across this
        // wait even when the tracker is destroyed.
        co_await repository->put(record);
    } catch (const std::exception &e) {
        Diagnostics::logError(kPrefix, QStringLiteral("❌ 最近阅读未能保存"), e);
    }
    // Reached after a failed write too, so written() means ended, not succeeded. The weak pointer
    // is null if the tracker went meanwhile.
    if (tracker)
        emit tracker->written();
}

} // namespace

RecentTracker::RecentTracker(std::shared_ptr<RecentRepository> repository, RecentEntity record, QObject *parent)
    : QObject(parent), _repository(std::move(repository)), _record(std::move(record))
{
    _timer.setSingleShot(true);
    _timer.setInterval(throttleMs);
    connect(&_timer, &QTimer::timeout, this, &RecentTracker::flush);
    // The place is stored as the screen is left, before the screen below reads the list.
    if (parent)
        parent->installEventFilter(this);
}

bool RecentTracker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Hide)
        flush();
    // The event is passed on, so the screen still handles its own hiding.
    return QObject::eventFilter(watched, event);
}

RecentTracker::~RecentTracker()
{
    flush();
}

void RecentTracker::open()
{
    _record.lastOpenedAt = QDateTime::currentDateTime();
    // A place waiting for the timer is part of the record and goes out with this write.
    _timer.stop();
    _write();
}

void RecentTracker::setPlace(std::optional<qint64> page, std::optional<qint64> positionMs)
{
    if (page == _record.lastPage && positionMs == _record.lastPositionMs)
        return;
    _record.lastPage = page;
    _record.lastPositionMs = positionMs;
    _dirty = true;
    // A running timer is not restarted. With changes every second, restarting would put the write
    // off for as long as they go on; this way it comes 5 s after the first.
    if (!_timer.isActive())
        _timer.start();
}

void RecentTracker::flush()
{
    _timer.stop();
    if (_dirty)
        _write();
}

void RecentTracker::_write()
{
    // Cleared before the write starts, so a place set while it runs counts as new.
    _dirty = false;
    // The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
    store(_repository, _record, this);
}

ReadingServices::ReadingServices(std::shared_ptr<RecentRepository> recents, AppSettings *settings,
                                 std::shared_ptr<SourceBackends> backends, SortOrder sortOrder)
    : _recents(std::move(recents)), _settings(settings), _backends(std::move(backends)),
      _sortOrder(std::move(sortOrder))
{
}

bool ReadingServices::continuousPlay() const
{
    return _settings && _settings->values().continuousPlay;
}

RecentTracker *ReadingServices::trackBook(const SourceEntity &source, const QString &path, const QString &title,
                                          int pageCount, QObject *parent) const
{
    if (!_recents || source.id == SourceEntity::autoIncrement)
        return nullptr;
    RecentEntity record;
    record.bookKey = RecentEntity::keyFor(source, path);
    record.path = path;
    record.title = title;
    record.coverPath = ThumbnailHelper::getBookThumbPath(source, path);
    record.extra = RecentOrigin{RecentOrigin::Kind::book, source.id, path, pageCount}.toExtra();
    // The starting place of a new record. setPlace(1, 0) right after this changes nothing and so
    // starts no write.
    record.lastPage = 1;
    record.lastPositionMs = 0;
    return new RecentTracker(_recents, record, parent);
}

RecentTracker *ReadingServices::trackLesson(const SourceEntity &source, const QString &sourcePath,
                                            const QString &localFile, const QString &title, QObject *parent) const
{
    if (!_recents || source.id == SourceEntity::autoIncrement || localFile.isEmpty())
        return nullptr;
    RecentEntity record;
    // The key comes from the path in the source, while the record's path is the local file, so the
    // lesson keeps its key wherever the file lies.
    record.bookKey = RecentEntity::keyFor(source, sourcePath);
    record.path = localFile;
    record.title = title;
    record.extra = RecentOrigin{RecentOrigin::Kind::lesson, source.id, sourcePath, 0}.toExtra();
    record.lastPage = 1;
    record.lastPositionMs = 0;
    return new RecentTracker(_recents, record, parent);
}

RecentTracker *ReadingServices::trackRecord(const RecentEntity &record, QObject *parent) const
{
    if (!_recents || record.bookKey.isEmpty())
        return nullptr;
    return new RecentTracker(_recents, record, parent);
}

QString ReadingServices::parentPath(const QString &path)
{
    // "/a/b.pdf" gives "/a"; "/b.pdf" (slash at 0) and "b.pdf" (no slash, -1) both give "/".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

// Source and path are taken by value because they are used after the wait for the listing. A
// failure to list reaches the caller through the task.
QCoro::Task<std::optional<LibraryEntry>> ReadingServices::nextBook(SourceEntity source, QString path) const
{
    const std::shared_ptr<SourceBackend> backend = _backends->backendFor(source);
    const SortType order = _sortOrder ? _sortOrder() : SortType::name;
    const QString folder = parentPath(path);
    Listing listing = co_await backend->list(folder);
    QList<LibraryEntry> entries = std::move(listing.entries);
    LibraryController::sortEntries(entries, order);
    bool passed = false;
    for (const LibraryEntry &entry : std::as_const(entries)) {
        if (entry.opens() != LibraryEntry::Opens::reader)
            continue;
        if (passed)
            co_return entry;
        // With books a, b, c and path b, the flag turns true at b and the next readable entry, c,
        // is returned. Other kinds are skipped before this line, so they cannot reset it.
        passed = entry.path == path;
    }
    co_return std::nullopt;
}
