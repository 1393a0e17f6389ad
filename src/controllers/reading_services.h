#pragma once

#include "controllers/sort_type.h"
#include "data/models/library_entry.h"
#include "data/models/recent_entity.h"
#include "data/models/source_entity.h"

#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class RecentRepository;
class SourceBackends;

// Keeps one opened book's or lesson's recent record up to date: written at once when it is
// opened, then at most once per `throttleMs` while its place changes, and at once when it is
// flushed, when the screen it belongs to (its parent) is hidden (left or covered), or when the
// tracker goes. A failed write is a console line; reading goes on.
class RecentTracker : public QObject {
    Q_OBJECT
public:
    static constexpr int throttleMs = 5000;

    RecentTracker(std::shared_ptr<RecentRepository> repository, RecentEntity record, QObject *parent = nullptr);
    ~RecentTracker() override;

    // Stores the record as opened now.
    void open();
    // The place the reader is at; stored within throttleMs.
    void setPlace(std::optional<qint64> page, std::optional<qint64> positionMs);
    // Stores a place not yet stored at once.
    void flush();
    const RecentEntity &record() const { return _record; }

signals:
    // A write ended (tests wait for it).
    void written();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _write();

    std::shared_ptr<RecentRepository> _repository;
    RecentEntity _record;
    bool _dirty = false;
    QTimer _timer;
};

// What the reader and the sentence player use beyond their own screen: the recent records,
// the user's preferences, and the next book of a folder in the grid's order. Owned by the
// application's services for the whole run.
class ReadingServices {
public:
    using SortOrder = std::function<SortType()>;

    // sortOrder: the grid's present order (name order when not given).
    ReadingServices(std::shared_ptr<RecentRepository> recents, AppSettings *settings,
                    std::shared_ptr<SourceBackends> backends, SortOrder sortOrder = {});

    const std::shared_ptr<RecentRepository> &recents() const { return _recents; }
    AppSettings *settings() const { return _settings; }
    bool continuousPlay() const;

    // A tracker for a book or lesson of a stored source (none for a source that is not
    // stored, such as a book named on the command line).
    RecentTracker *trackBook(const SourceEntity &source, const QString &path, const QString &title,
                             int pageCount, QObject *parent) const;
    RecentTracker *trackLesson(const SourceEntity &source, const QString &sourcePath, const QString &localFile,
                               const QString &title, QObject *parent) const;
    // A lesson opened from its record: the record goes on under its own key.
    RecentTracker *trackRecord(const RecentEntity &record, QObject *parent) const;

    // The book after path in its folder, in the grid's order (books only: no folders, audio,
    // videos or error entries). None at the end of the folder or when path is not listed.
    QCoro::Task<std::optional<LibraryEntry>> nextBook(SourceEntity source, QString path) const;

    static QString parentPath(const QString &path);

private:
    std::shared_ptr<RecentRepository> _recents;
    AppSettings *_settings = nullptr;
    std::shared_ptr<SourceBackends> _backends;
    SortOrder _sortOrder;
};
