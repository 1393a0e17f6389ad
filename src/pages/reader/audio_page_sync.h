#pragma once

#include "data/services/sync_file.h"

#include <QHash>
#include <QList>

#include <optional>

// The reader's audio–page rules, without the screen: which page a position of the audio
// belongs to, when the audio moves the page view, and when a page the view reports moves the
// audio. Two guards keep the directions from driving each other in a loop:
//
// - a one-shot mark, set when the audio asks the view to move: the next page the view reports
//   is taken as the audio's and moves nothing;
// - the page the audio asked for last, which it does not ask for again until the view reports
//   it (on a wide screen the view reports only left pages while the audio may sit on a right
//   one).
//
// Page numbers are 1-based, as in the sync file.
class AudioPageSync {
public:
    using PageSync = SyncFile::PageSync;

    // Replaces the table (entries sorted by start time). The guards stay as they are.
    void setPages(QList<PageSync> pages);
    void clear() { setPages({}); }
    const QList<PageSync> &pages() const { return _pages; }
    const QHash<int, PageSync> &byPage() const { return _byPage; }
    bool hasSync() const { return !_pages.isEmpty(); }

    // The page whose start was passed last (the first entry also covers any time before it);
    // none without entries. The entry order decides, page numbers need not rise with time.
    std::optional<int> pageForPosition(qint64 positionMs) const;
    // The page's start; none for a page without an entry (of two entries the later wins).
    std::optional<qint64> startMsForPage(int page) const;

    // A position of the playing audio (or the slider's, with force): the page the view is to
    // move to, or none. A page returned is marked as the audio's. Unless forced, the page shown
    // and the page asked for last are not asked for again.
    std::optional<int> pageToShow(qint64 positionMs, int currentPage, bool force = false);
    // The view did not move for the page asked for (it shows it already, or the book lacks
    // it): no report will come, so the mark must not wait for one.
    void moveNotReported() { _pageChangeFromSync = false; }
    // The view reports a new page: the audio position to seek to (the page's start), or none
    // when the report is the audio's own move, the audio is not ready or the page has no
    // entry.
    std::optional<qint64> seekForReportedPage(int page, bool audioReady);

    bool pageChangeFromSync() const { return _pageChangeFromSync; }
    std::optional<int> lastSyncedPage() const { return _lastSyncedPage; }

private:
    QList<PageSync> _pages;
    QHash<int, PageSync> _byPage;
    bool _pageChangeFromSync = false;
    std::optional<int> _lastSyncedPage;
};
