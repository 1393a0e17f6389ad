#pragma once

#include "controllers/sort_type.h"
#include "data/models/library_entry.h"
#include "data/models/recent_entity.h"
#include "data/models/source_entity.h"
#include "data/sources/source_kind.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class LibraryRepository;
class RecentRepository;
class SourceBackends;

// The library model behind the home screen: the stored sources, the selected one, the folder
// shown and its entries in display order. Emits changed() after every change a screen shows.
// Every operation runs on the UI loop; failures of the local lister and the repository reach
// the awaiting caller; a remote lister's failure is listed as its error entry and told by
// listingFailed(), whose notice the screen shows.
class LibraryController : public QObject {
    Q_OBJECT
public:
    // backends: where folders are listed (a set of its own when none is given).
    explicit LibraryController(std::shared_ptr<LibraryRepository> repository,
                               std::shared_ptr<SourceBackends> backends = {}, QObject *parent = nullptr);
    ~LibraryController() override;

    // First call only: built-in sources, stored sources, the first one selected at its root.
    QCoro::Task<void> init();
    // Lists currentPath of currentSource into books.
    QCoro::Task<void> loadBooks();
    // Goes into a folder entry; any other entry is ignored.
    QCoro::Task<void> enterDirectory(LibraryEntry entry);
    QCoro::Task<void> goUpDirectory();
    void changeSort(SortType type);
    QCoro::Task<void> selectSource(SourceEntity source);
    // Stores a new source and selects it.
    QCoro::Task<void> addSource(QString name, SourceKind kind, QString uri,
                                std::optional<QString> username = std::nullopt,
                                std::optional<QString> password = std::nullopt);
    // Changes a source and selects it (the built-in "recent" source is left alone).
    QCoro::Task<void> updateSource(SourceEntity source, QString name, QString uri,
                                   std::optional<QString> username = std::nullopt,
                                   std::optional<QString> password = std::nullopt);
    QCoro::Task<void> deleteSource(SourceEntity source);
    QCoro::Task<void> refreshSources();

    // --- the "recent" source: its entries are the recent records, newest first -------------
    // Where a recent record leads now.
    struct RecentTarget {
        enum class Status { ready, sourceGone, fileGone };
        Status status = Status::ready;
        std::optional<SourceEntity> source;
        std::optional<RecentOrigin> origin;
        // A lesson whose local file is there opens from the record itself.
        bool openRecord = false;
    };
    QCoro::Task<RecentTarget> resolveRecent(RecentEntity record);
    QCoro::Task<void> removeRecent(QString bookKey);
    QCoro::Task<void> clearRecents();
    // The record behind an entry of the recent list (none for any other entry).
    static std::optional<RecentEntity> recordOf(const LibraryEntry &entry);
    bool showsRecent() const { return _currentSource && _currentSource->kind() == SourceKind::recent; }

    const QList<SourceEntity> &sources() const { return _sources; }
    const std::optional<SourceEntity> &currentSource() const { return _currentSource; }
    SortType sortType() const { return _sortType; }
    const QList<LibraryEntry> &books() const { return _books; }
    // The book's PDF when it is on this machine already (in a local folder, or a remote book's
    // cached copy); nothing is fetched.
    std::optional<QString> localBookFile(const LibraryEntry &entry) const;
    const QString &currentPath() const { return _currentPath; }
    bool isLoading() const { return _isLoading; }
    bool canGoUp() const { return !_currentPath.isEmpty() && _currentPath != QLatin1String("/"); }
    bool isInitialized() const { return _initialized; }

    // The entry's time under "modified", "mtime" or "time": a date-time, seconds or
    // milliseconds since the epoch, or an ISO 8601 text. None when absent or unreadable.
    static std::optional<QDateTime> _extractModifiedTime(const LibraryEntry &entry);
    // The display order: folders first; then, in time order, the latest time first and
    // entries with a time before those without; otherwise by lower-cased title.
    static void sortEntries(QList<LibraryEntry> &entries, SortType type);

signals:
    void changed();
    // A remote source could not be listed: the notice for the screen that shows the library.
    void listingFailed(const QString &notice);

private:
    // Whether a listing's failure is told by listingFailed() (the start-up listing and the one
    // after a deletion are not: no screen asked for them).
    enum class Feedback { notice, quiet };

    QCoro::Task<void> _loadBooks(Feedback feedback);
    void _sortBooks();
    QCoro::Task<Listing> _listRecent();
    // Shows path of source: selects them, then lists. If the listing fails and nothing newer
    // has started since, the previous place is restored so path and entries stay together.
    QCoro::Task<void> _openAt(SourceEntity source, QString path, Feedback feedback);

    std::shared_ptr<LibraryRepository> _repository;
    std::shared_ptr<SourceBackends> _backends;
    std::shared_ptr<RecentRepository> _recents;
    QList<SourceEntity> _sources;
    std::optional<SourceEntity> _currentSource;
    SortType _sortType = SortType::name;
    QList<LibraryEntry> _books;
    QString _currentPath = QStringLiteral("/");
    bool _initStarted = false;
    bool _initialized = false;
    bool _isLoading = false;
    // Numbers the listings; only the latest one started may change books.
    quint64 _listingGeneration = 0;
};
