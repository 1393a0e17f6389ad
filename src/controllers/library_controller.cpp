/*
 * Holds the state of the library screen and changes it through coroutines on the UI loop. Going to
 * a place runs through _openAt(), which sets source and path, and _loadBooks(), which asks the
 * source's backend, or _listRecent() for the recent source, then fills in cover paths, sorts and
 * emits changed(). Every listing raises _listingGeneration, by which a late result is recognised
 * and dropped. Changes to stored sources are written to the repository first, then reread with
 * refreshSources(), and a place is opened afterwards where needed.
 */
#include "controllers/library_controller.h"

#include "data/services/cache_copy.h"
#include "data/services/library_repository.h"
#include "data/services/recent_repository.h"
#include "data/services/thumbnail_helper.h"
#include "data/sources/source_backend.h"
#include "data/sources/source_backends.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <exception>

namespace {

// Whole numbers up to this count as seconds since the epoch, larger ones as milliseconds.
constexpr qint64 secondsLimit = 1000000000000LL;

// Turns a date text into local time, or nothing if the pattern or a field does not fit. A text
// without a zone is taken as local time already; one with a zone is converted. "2024-03-01
// 10:00+02:00" means 08:00 UTC, shown in the local zone.
std::optional<QDateTime> parseIsoText(const QString &raw)
{
    // Date, optionally a time after "T" or a blank with an optional fraction, optionally "Z"
    // or a numeric offset.
    static const QRegularExpression iso(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto m = iso.match(raw.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    // A bare date counts as midnight at its start.
    QTime time(0, 0);
    if (m.hasCaptured(4)) {
        int ms = 0;
        // The fraction is cut or padded to three digits before it is read as milliseconds: "5"
        // becomes "500" and "123456" becomes "123". Without the padding, ".5" would count as 5 ms
        // instead of 500.
        if (m.hasCaptured(7))
            ms = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0, ms);
        // The pattern only checks that there are two digits, so values such as 25:00 or 10:75 are
        // turned away here.
        if (!time.isValid())
            return std::nullopt;
    }
    const QString zone = m.captured(8);
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0)
        return QDateTime(date, time, Qt::UTC).toLocalTime();
    const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
    // Reduces the spellings "+05", "+0530" and "+05:30" to bare digits. For "-03:30" these are
    // "0330": 3 hours and 30 minutes, so the offset is -(3 * 3600 + 30 * 60) = -12600 seconds.
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    return QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)))
        .toLocalTime();
}

// True for integer types only. Floating-point values and booleans are not taken as times, and
// digits held in a string go to parseIsoText() instead.
bool isWholeNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

} // namespace

LibraryController::LibraryController(std::shared_ptr<LibraryRepository> repository,
                                     std::shared_ptr<SourceBackends> backends, QObject *parent)
    : QObject(parent), _repository(std::move(repository)),
      _backends(backends ? std::move(backends) : std::make_shared<SourceBackends>())
{
    // Without a database _recents stays null: the recent list is then empty, and removing or
    // clearing records does nothing.
    if (_repository && _repository->database())
        _recents = std::make_shared<RecentRepository>(_repository->database());
}

LibraryController::~LibraryController() = default;

// Arguments of awaited calls are always named locals here: g++ 12 may destroy a temporary
// argument of a coroutine call inside a co_await expression twice.
//
// The controller can be destroyed while one of its operations waits (the window closes during
// a listing or a database call). Each operation therefore keeps the repository alive through a
// local copy and checks `self` after every wait before it touches a member again.

QCoro::Task<void> LibraryController::init()
{
    // A second call while the first is still running must not create the built-ins twice.
    if (_initialized || _initStarted)
        co_return;
    // Set before the first wait, so a second call sees it and returns at once. That call does not
    // wait for the first one; isInitialized() tells when the work is really done.
    _initStarted = true;
    const QPointer<LibraryController> self(this);
    const std::shared_ptr<LibraryRepository> repository = _repository;
    try {
        co_await repository->ensureBuiltinSources();
        if (!self)
            co_return;
        QList<SourceEntity> sources = co_await repository->getSources();
        if (!self)
            co_return;
        _sources = std::move(sources);
        // With no stored source nothing is selected; _loadBooks() then returns without listing,
        // and the controller still counts as initialized.
        _currentSource = _sources.isEmpty() ? std::nullopt : std::optional<SourceEntity>(_sources.first());
        _currentPath = QStringLiteral("/");
        co_await _loadBooks(Feedback::quiet);
        if (!self)
            co_return;
    } catch (...) {
        if (self)
            _initStarted = false; // a later call may try again
        throw;
    }
    _initialized = true;
    emit changed();
}

QCoro::Task<void> LibraryController::loadBooks()
{
    co_await _loadBooks(Feedback::notice);
}

QCoro::Task<void> LibraryController::_loadBooks(Feedback feedback)
{
    if (!_currentSource)
        co_return;
    // Source and path are copied because the members may point to another place by the time the
    // listing arrives.
    const SourceEntity source = *_currentSource;
    const QString path = _currentPath;
    // Gives this listing its number. If listing 5 is still waiting when another folder starts
    // listing 6, the counter reads 6 when 5 returns, so 5 leaves the books and the loading flag to
    // listing 6.
    const quint64 generation = ++_listingGeneration;
    _isLoading = true;
    emit changed();

    const QPointer<LibraryController> self(this);
    QList<LibraryEntry> listed;
    std::optional<QString> failureNotice;
    try {
        const bool recent = source.kind() == SourceKind::recent;
        Listing listing;
        if (recent) {
            listing = co_await _listRecent();
        } else {
            const std::shared_ptr<SourceBackend> backend = _backends->backendFor(source);
            listing = co_await backend->list(path);
        }
        if (!self)
            co_return;
        listed = std::move(listing.entries);
        failureNotice = std::move(listing.failureNotice);
        for (LibraryEntry &entry : listed) {
            if (recent)
                continue; // a record keeps its own cover
            // Folders and entries without a path end up with no cover, even if the lister set one.
            if (!entry.isDir && !entry.path.isEmpty())
                entry.coverPath = ThumbnailHelper::getBookThumbPath(source, entry.path);
            else
                entry.coverPath.reset();
        }
    } catch (...) {
        // Only the latest listing owns the loading flag; a stale failure changes nothing shown.
        if (self && generation == _listingGeneration) {
            _isLoading = false;
            emit changed();
        }
        // Passed on so that _openAt() can restore the previous place and the caller learns of the
        // failure. _books has not been touched at this point.
        throw;
    }
    if (failureNotice && feedback == Feedback::notice)
        emit listingFailed(*failureNotice);
    // A listing overtaken by a newer one (another folder or source chosen meanwhile) would
    // show entries that do not belong to the current place: drop it.
    if (generation != _listingGeneration)
        co_return;
    _books = std::move(listed);
    _sortBooks();
    _isLoading = false;
    emit changed();
}

QCoro::Task<void> LibraryController::_openAt(SourceEntity source, QString path, Feedback feedback)
{
    // The new place has to be set before the listing, because _loadBooks() reads it from the
    // members. The old one is kept for the way back.
    const std::optional<SourceEntity> previousSource = _currentSource;
    const QString previousPath = _currentPath;
    _currentSource = std::move(source);
    _currentPath = std::move(path);
    const quint64 before = _listingGeneration;
    const QPointer<LibraryController> self(this);
    try {
        co_await _loadBooks(feedback);
    } catch (...) {
        // _loadBooks() raises the counter by exactly one. With 7 before the call, 8 now means no
        // other listing has started, so the old place can return; with 9, someone has gone
        // elsewhere, and restoring would pull the screen away from there.
        if (self && _listingGeneration == before + 1) {
            _currentSource = previousSource;
            _currentPath = previousPath;
            emit changed();
        }
        throw;
    }
}

QCoro::Task<void> LibraryController::enterDirectory(LibraryEntry entry)
{
    if (!entry.isDir || !_currentSource)
        co_return;
    const SourceEntity source = *_currentSource;
    co_await _openAt(source, entry.path, Feedback::notice);
}

QCoro::Task<void> LibraryController::goUpDirectory()
{
    if (!canGoUp() || !_currentSource)
        co_return;
    // Cuts the path at its last slash, ignoring one at the end: "/a/b/" becomes "/a/b" and gives
    // "/a". For "/a" the slash is at 0, and for a path without a slash the index is -1; both lead
    // to the root.
    QString p = _currentPath;
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype i = p.lastIndexOf(QLatin1Char('/'));
    const QString parent = i > 0 ? p.left(i) : QStringLiteral("/");
    const SourceEntity source = *_currentSource;
    co_await _openAt(source, parent, Feedback::notice);
}

// Reorders the entries already listed, without asking the source again. While the recent list is
// shown only the choice is stored, and it applies from the next folder listed.
void LibraryController::changeSort(SortType type)
{
    _sortType = type;
    _sortBooks();
    emit changed();
}

QCoro::Task<void> LibraryController::selectSource(SourceEntity source)
{
    const QString root = QStringLiteral("/");
    const QPointer<LibraryController> self(this);
    co_await _openAt(source, root, Feedback::notice);
    if (self)
        emit changed();
}

QCoro::Task<void> LibraryController::addSource(QString name, SourceKind kind, QString uri,
                                               std::optional<QString> username,
                                               std::optional<QString> password)
{
    const QString type = sourceTypeName(kind);
    const QPointer<LibraryController> self(this);
    const std::shared_ptr<LibraryRepository> repository = _repository;
    co_await repository->addSource(name, type, uri, username, password);
    if (!self)
        co_return;
    // The new source gets into _sources only by this reread, and the search below depends on it.
    co_await refreshSources();
    if (!self)
        co_return;
    std::optional<SourceEntity> chosen;
    // The new source is looked up by the values just stored. The search runs from the end, so if
    // several sources share name, address and kind, the last one in the list is chosen. If none
    // matches, the first source is opened instead.
    for (auto it = _sources.crbegin(); it != _sources.crend(); ++it) {
        if (it->name == name && it->uri == uri && it->kind() == kind) {
            chosen = *it;
            break;
        }
    }
    if (!chosen && !_sources.isEmpty())
        chosen = _sources.first();
    if (!chosen)
        co_return;
    const QString root = QStringLiteral("/");
    co_await _openAt(*chosen, root, Feedback::notice);
}

QCoro::Task<void> LibraryController::updateSource(SourceEntity source, QString name,
                                                  QString uri, std::optional<QString> username,
                                                  std::optional<QString> password)
{
    if (source.kind() == SourceKind::recent)
        co_return;
    const QPointer<LibraryController> self(this);
    const std::shared_ptr<LibraryRepository> repository = _repository;
    co_await repository->updateSource(source.id, name, uri, username, password);
    if (!self)
        co_return;
    co_await refreshSources();
    if (!self)
        co_return;
    std::optional<SourceEntity> chosen;
    // Matched by id, since name and address may just have changed. The source passed in still
    // holds the old values, so the reread copy is the one to open.
    for (const SourceEntity &s : std::as_const(_sources)) {
        if (s.id == source.id) {
            chosen = s;
            break;
        }
    }
    // If the id is no longer listed, the current source stays selected, but is shown from its
    // root.
    if (!chosen)
        chosen = _currentSource;
    if (!chosen && !_sources.isEmpty())
        chosen = _sources.first();
    if (!chosen)
        co_return;
    const QString root = QStringLiteral("/");
    co_await _openAt(*chosen, root, Feedback::notice);
}

QCoro::Task<void> LibraryController::deleteSource(SourceEntity source)
{
    if (source.kind() == SourceKind::recent)
        co_return;
    const QPointer<LibraryController> self(this);
    const std::shared_ptr<LibraryRepository> repository = _repository;
    // If this throws, the lines below are not reached and the cached files stay with the source
    // that still exists. The cache removal uses only the parameter, so it runs even when the
    // controller is gone by then.
    co_await repository->deleteSource(source.id);
    // Its downloads are of no use to any other source.
    CacheCopy::removeSourceCache(source);
    if (!self)
        co_return;
    // Looked up after the wait, so a switch to another source made meanwhile counts. Deleting a
    // source that is not the current one leaves the place shown as it is.
    const bool wasCurrent = _currentSource && _currentSource->id == source.id;
    co_await refreshSources();
    if (!self)
        co_return;
    if (wasCurrent && !_sources.isEmpty()) {
        const SourceEntity first = _sources.first();
        const QString root = QStringLiteral("/");
        co_await _openAt(first, root, Feedback::quiet);
    }
}

// Replaces the list only. _currentSource is a separate copy and keeps its old values until
// _openAt() sets it, so a caller that changed the current source has to open it again.
QCoro::Task<void> LibraryController::refreshSources()
{
    const QPointer<LibraryController> self(this);
    const std::shared_ptr<LibraryRepository> repository = _repository;
    // Received in a local first: assigning the awaited result straight to _sources would write
    // into a destroyed controller if it went away during the wait.
    QList<SourceEntity> sources = co_await repository->getSources();
    if (!self)
        co_return;
    _sources = std::move(sources);
    emit changed();
}

void LibraryController::_sortBooks()
{
    // The recent list keeps its own order: the last opened first.
    if (!showsRecent())
        sortEntries(_books, _sortType);
}

QCoro::Task<Listing> LibraryController::_listRecent()
{
    Listing listing;
    if (!_recents)
        co_return listing;
    // The local copy keeps the repository alive. After the wait only locals are used, so no check
    // of the controller is needed here; _loadBooks() makes it.
    const std::shared_ptr<RecentRepository> recents = _recents;
    const QList<RecentEntity> records = co_await recents->list();
    for (const RecentEntity &record : records) {
        LibraryEntry entry;
        entry.title = record.title;
        entry.path = record.path;
        entry.bookKey = record.bookKey;
        entry.coverPath = record.coverPath;
        // The tile's label says where the book or lesson was left.
        entry.extra = RecentOrigin::placeLabel(record);
        // The whole record travels with its entry under this key, where recordOf() finds it again.
        entry.more.insert(QStringLiteral("recent"), QVariant::fromValue(record));
        listing.entries.append(entry);
    }
    co_return listing;
}

std::optional<RecentEntity> LibraryController::recordOf(const LibraryEntry &entry)
{
    const QVariant v = entry.more.value(QStringLiteral("recent"));
    // The stored type must match exactly. An entry without the key yields an invalid variant,
    // which fails this test too, so ordinary folder entries give no record.
    if (v.metaType() != QMetaType::fromType<RecentEntity>())
        return std::nullopt;
    return v.value<RecentEntity>();
}

// Checks in turn whether the record's source is still stored, whether a lesson has its local file,
// and whether the source still has the book. The status starts as ready and is changed only when a
// step fails.
QCoro::Task<LibraryController::RecentTarget> LibraryController::resolveRecent(RecentEntity record)
{
    RecentTarget target;
    target.origin = RecentOrigin::fromExtra(record.extra);
    if (target.origin) {
        for (const SourceEntity &s : std::as_const(_sources))
            if (s.id == target.origin->sourceId && s.kind() != SourceKind::recent)
                target.source = s;
    }
    // Also taken when the record has no readable origin, since a source is only looked for with
    // one. Below this point both source and origin are set, and the code dereferences them without
    // further tests.
    if (!target.source) {
        target.status = RecentTarget::Status::sourceGone;
        co_return target;
    }
    // A lesson plays from its local file (or its cache copy) when that is still there.
    if (target.origin->kind == RecentOrigin::Kind::lesson && !record.path.isEmpty() && QFileInfo(record.path).isFile()) {
        // The source is not asked in this case, so the lesson opens even when its source cannot be
        // reached.
        target.openRecord = true;
        co_return target;
    }
    const std::shared_ptr<SourceBackend> backend = _backends->backendFor(*target.source);
    const QString path = target.origin->sourcePath;
    // An empty source path counts as a missing file, without a call to the backend.
    bool there = false;
    if (!path.isEmpty())
        there = co_await backend->exists(path);
    if (!there)
        target.status = RecentTarget::Status::fileGone;
    co_return target;
}

QCoro::Task<void> LibraryController::removeRecent(QString bookKey)
{
    if (!_recents)
        co_return;
    const QPointer<LibraryController> self(this);
    const std::shared_ptr<RecentRepository> recents = _recents;
    co_await recents->remove(bookKey);
    // Tested after the wait: if another source was chosen meanwhile, its entries are not listed
    // anew. The recent list is read from the repository each time it is opened, so it needs no
    // update here.
    if (self && showsRecent())
        co_await _loadBooks(Feedback::quiet);
}

QCoro::Task<void> LibraryController::clearRecents()
{
    if (!_recents)
        co_return;
    const QPointer<LibraryController> self(this);
    const std::shared_ptr<RecentRepository> recents = _recents;
    co_await recents->clear();
    if (self && showsRecent())
        co_await _loadBooks(Feedback::quiet);
}

void LibraryController::sortEntries(QList<LibraryEntry> &entries, SortType type)
{
    // Keys are worked out once per entry, not once per comparison.
    struct Keyed {
        LibraryEntry entry;
        std::optional<QDateTime> time;
        QString title;
    };
    QList<Keyed> keyed;
    keyed.reserve(entries.size());
    const bool byTime = type == SortType::time;
    for (LibraryEntry &e : entries) {
        Keyed k;
        k.time = byTime ? _extractModifiedTime(e) : std::nullopt;
        // Time and title are read before the entry is moved into the key; afterwards e is no
        // longer usable.
        k.title = e.title.toLower();
        k.entry = std::move(e);
        keyed.append(std::move(k));
    }
    // The sort is stable, so entries that compare equal keep their order. By time, a folder "z"
    // comes first, then files of 10:00 and 09:00, then a file "a" without a time.
    std::stable_sort(keyed.begin(), keyed.end(), [byTime](const Keyed &a, const Keyed &b) {
        if (a.entry.isDir != b.entry.isDir)
            return a.entry.isDir;
        if (byTime) {
            if (a.time && b.time)
                return *a.time > *b.time; // equal times stay as they are
            if (a.time || b.time)
                return a.time.has_value();
        }
        // Reached in name order, and in time order when neither entry has a time. Titles compare
        // character by character, so "book 10" comes before "book 2".
        return a.title < b.title;
    });
    entries.clear();
    for (Keyed &k : keyed)
        entries.append(std::move(k.entry));
}

std::optional<QDateTime> LibraryController::_extractModifiedTime(const LibraryEntry &entry)
{
    QVariant value;
    // The first key with a value decides. If "modified" holds something unreadable, the result is
    // none, even when "mtime" would be readable.
    for (const char *key : {"modified", "mtime", "time"}) {
        const QVariant v = entry.more.value(QLatin1String(key));
        if (v.isValid() && !v.isNull()) {
            value = v;
            break;
        }
    }
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime t = value.toDateTime();
        return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
    }
    if (isWholeNumber(value)) {
        // An unsigned value above the signed 64-bit maximum would turn negative in the conversion
        // below and pass for a date before 1970.
        if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
            const qulonglong u = value.toULongLong();
            if (u > qulonglong(std::numeric_limits<qint64>::max()))
                return std::nullopt;
        }
        const qint64 n = value.toLongLong();
        // 1700000000 is below the limit and is read as seconds, 1700000000000 is above it and is
        // read as milliseconds; both give the same moment in November 2023. Negative numbers are
        // read as seconds before 1970.
        const QDateTime t = n <= secondsLimit ? QDateTime::fromSecsSinceEpoch(n) : QDateTime::fromMSecsSinceEpoch(n);
        return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
    }
    if (value.typeId() == QMetaType::QString)
        return parseIsoText(value.toString());
    return std::nullopt;
}

std::optional<QString> LibraryController::localBookFile(const LibraryEntry &entry) const
{
    if (!_currentSource || entry.isDir || entry.path.isEmpty()
        || !entry.path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        return std::nullopt;
    const std::optional<QString> local = _backends->backendFor(*_currentSource)->localFileFor(entry.path);
    // An empty file counts as no book. When the backend names no file, the info is built from an
    // empty path and the test of local rejects it.
    const QFileInfo info(local.value_or(QString()));
    if (!local || !info.isFile() || info.size() <= 0)
        return std::nullopt;
    return local;
}
