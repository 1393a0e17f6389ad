/*
 * Finds a page by scanning the sorted list and a start time through a hash built from it, so
 * setPages replaces both together. pageToShow sets the mark and the remembered page, and
 * seekForReportedPage consumes them. A caller whose move brings no report must call
 * moveNotReported, or the next real page turn moves no audio.
 */
#include "pages/reader/audio_page_sync.h"

void AudioPageSync::setPages(QList<PageSync> pages)
{
    _pages = std::move(pages);
    _byPage = SyncFile::indexByPage(_pages);
}

std::optional<int> AudioPageSync::pageForPosition(qint64 positionMs) const
{
    const qsizetype n = _pages.size();
    if (n == 0)
        return std::nullopt;
    if (positionMs <= _pages.first().startMs)
        return _pages.first().index;
    // An entry ends just before the next start: with starts 0, 5000 and 9000, position 5000 gives
    // the second entry and 9000 falls through to the last.
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (_pages.at(i).startMs <= positionMs && positionMs < _pages.at(i + 1).startMs)
            return _pages.at(i).index;
    }
    return _pages.last().index;
}

std::optional<qint64> AudioPageSync::startMsForPage(int page) const
{
    const auto it = _byPage.constFind(page);
    if (it == _byPage.constEnd())
        return std::nullopt;
    return it->startMs;
}

std::optional<int> AudioPageSync::pageToShow(qint64 positionMs, int currentPage, bool force)
{
    if (_pages.isEmpty())
        return std::nullopt;
    const std::optional<int> page = pageForPosition(positionMs);
    if (!page)
        return std::nullopt;
    if (!force && (*page == currentPage || (_lastSyncedPage && *page == *_lastSyncedPage)))
        return std::nullopt;
    _pageChangeFromSync = true;
    _lastSyncedPage = *page;
    return page;
}

std::optional<qint64> AudioPageSync::seekForReportedPage(int page, bool audioReady)
{
    // Any report spends the mark, even one of another page; the remembered page is forgotten only
    // when that page itself is reported.
    if (_pageChangeFromSync) {
        _pageChangeFromSync = false;
        if (_lastSyncedPage && *_lastSyncedPage == page)
            _lastSyncedPage.reset();
        return std::nullopt;
    }
    if (_lastSyncedPage && *_lastSyncedPage == page)
        _lastSyncedPage.reset();
    if (!audioReady || !hasSync())
        return std::nullopt;
    return startMsForPage(page);
}
