// Pages follow the audio, the audio follows pages turned by hand, and the visit to the sync
// editor with the reload after it.

#include "pages/reader/reader_page.h"

#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "widgets/paging_view.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

const QString kPrefix = QStringLiteral("Reader: ");

// CSS's "ease-out", the feel of the page moves.
QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

constexpr int kSyncSpreadMoveMs = 300;
constexpr int kSyncPageMoveMs = 320;
constexpr int kTurnSpreadMoveMs = 250;
constexpr int kTurnPageMoveMs = 320;

} // namespace

std::optional<int> ReaderPage::_pageIndexForPosition(qint64 positionMs) const
{
    const int n = _syncPages.size();
    if (n == 0)
        return std::nullopt;
    if (positionMs <= _syncPages.first().startMs)
        return _syncPages.first().index;
    for (int i = 0; i + 1 < n; ++i) {
        if (_syncPages.at(i).startMs <= positionMs && positionMs < _syncPages.at(i + 1).startMs)
            return _syncPages.at(i).index;
    }
    return _syncPages.last().index;
}

std::optional<qint64> ReaderPage::_startMsForPage(int page) const
{
    const auto it = _syncByPage.constFind(page);
    if (it == _syncByPage.constEnd())
        return std::nullopt;
    return it->startMs;
}

void ReaderPage::_syncPageFromPosition(qint64 positionMs, bool force)
{
    if (_syncPages.isEmpty())
        return;
    const std::optional<int> page = _pageIndexForPosition(positionMs);
    if (!page)
        return;
    if (!force && (*page == _currentPage || (_lastSyncedPage && *page == *_lastSyncedPage)))
        return;
    _pageChangeFromSync = true;
    _lastSyncedPage = *page;
    _jumpToPageFromSync(*page);
}

void ReaderPage::_jumpToPageFromSync(int page)
{
    // The one-shot mark waits for the report this move causes. When the view does not move
    // (a page it already shows, a page the book lacks) no report comes, and a mark left set
    // would swallow the next page the user turns by hand: the audio would then neither follow
    // that page nor bring the view back (it is the page last asked for).
    if (!_document || _pageCount < 1 || page < 1 || page > _pageCount) {
        _pageChangeFromSync = false;
        return;
    }
    if (isWide() && !_spreads.isEmpty()) {
        const int index = PageSpreads::spreadIndexForPage(_spreads, page);
        if (index < 0) {
            _pageChangeFromSync = false;
            return;
        }
        if (index == _spreadView->currentItem())
            _pageChangeFromSync = false;
        _spreadView->animateToItem(index, kSyncSpreadMoveMs, easeOut());
        _currentSpreadIndex = index;
        _currentPage = page;
        _rebuild();
        return;
    }
    if (!_singleView->isAttached() || page - 1 == _singleView->currentItem())
        _pageChangeFromSync = false;
    if (_singleView->isAttached())
        _singleView->animateToItem(page - 1, kSyncPageMoveMs, easeOut());
    _currentPage = page;
    _rebuild();
}

void ReaderPage::_handlePageTurn(bool forward)
{
    if (!_document)
        return;
    if (isWide() && !_spreads.isEmpty()) {
        const int target = std::clamp(_currentSpreadIndex + (forward ? 1 : -1), 0, int(_spreads.size()) - 1);
        if (target != _currentSpreadIndex)
            _spreadView->animateToItem(target, kTurnSpreadMoveMs, easeOut());
        return;
    }
    if (_pageCount < 1)
        return;
    const int target = std::clamp(_currentPage + (forward ? 1 : -1), 1, _pageCount);
    if (target == _currentPage)
        return;
    if (_singleView->isAttached())
        _singleView->animateToItem(target - 1, kTurnPageMoveMs, easeOut());
    _currentPage = target;
    _rebuild();
}

void ReaderPage::_handlePageChangedFromPdf(int page)
{
    if (_pageChangeFromSync) {
        _pageChangeFromSync = false;
        if (_lastSyncedPage && *_lastSyncedPage == page)
            _lastSyncedPage.reset();
        return;
    }
    if (_lastSyncedPage && *_lastSyncedPage == page)
        _lastSyncedPage.reset();
    if (!_audioReady || !_hasSync)
        return;
    const std::optional<qint64> startMs = _startMsForPage(page);
    if (!startMs || !_player)
        return;
    // The play state stays as it is: a paused player waits at the page's start.
    _player->seek(*startMs);
}

// --- the editor visit -----------------------------------------------------------------------

void ReaderPage::_onMenuSelected(ReaderMenuAction action)
{
    switch (action) {
    case ReaderMenuAction::editSync: {
        QCoro::Task<void> visit = _handleEditSync();
        Q_UNUSED(visit);
        break;
    }
    }
}

QCoro::Task<void> ReaderPage::_handleEditSync()
{
    QPointer<ReaderPage> self(this);
    if (!_document || _pageCount < 1 || !_audioUri || !_args) {
        auto *box = new QMessageBox(this);
        box->setObjectName(QStringLiteral("zvReaderNoAudioDialog"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(QStringLiteral("提示"));
        box->setText(QStringLiteral("没有音频文件"));
        QPushButton *ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        box->setDefaultButton(ok);
        box->open();
        co_return;
    }
    // One visit at a time: a second choice while the editor is open does nothing.
    if (_editing)
        co_return;
    _editing = true;
    const bool hadSync = _hasSync;
    if (_audioReady && _player && _player->isPlaying())
        _player->pause();

    try {
        Navigator *navigator = Navigator::of(this);
        if (!navigator)
            throw AppError(QStringLiteral("StateError"), QStringLiteral("no navigator"));
        const QString route = AppRoutes::syncManager;
        const QVariant argument = QVariant::fromValue(*_args);
        const QVariant result = co_await navigator->push(route, argument);
        Q_UNUSED(result);
    } catch (...) {
        Diagnostics::logError(kPrefix, QStringLiteral("sync editor failed: ") + describeError(std::current_exception()),
                              std::current_exception());
    }
    if (!self)
        co_return;
    _editing = false;
    // The audio stays paused; the user resumes it.
    if (hadSync)
        co_await _reloadSyncFromExisting();
    else
        co_await _detectNewSyncAfterEdit();
    if (self)
        emit syncEditFinished();
}

QCoro::Task<void> ReaderPage::_reloadSyncFromExisting()
{
    if (!_syncUri || !_args)
        co_return;
    try {
        _syncPages.clear();
        _syncByPage.clear();
        _hasSync = false;
        _rebuild();
        const SourceEntity source = _args->source;
        const QUrl syncUri = *_syncUri;
        co_await _loadSyncFile(source, syncUri);
    } catch (...) {
        Diagnostics::logError(kPrefix,
                              QStringLiteral("reload existing sync failed: ") + describeError(std::current_exception()),
                              std::current_exception());
    }
}

QCoro::Task<void> ReaderPage::_detectNewSyncAfterEdit()
{
    if (!_args)
        co_return;
    QPointer<ReaderPage> self(this);
    try {
        const SourceEntity source = _args->source;
        const QString path = _args->path;
        const std::optional<QUrl> uri = co_await _resolvePdfUri(source, path);
        if (!self || !uri)
            co_return;
        const QUrl pdfUri = *uri;
        co_await _detectCompanionsAndLoadSync(source, path, pdfUri);
    } catch (...) {
        Diagnostics::logError(kPrefix,
                              QStringLiteral("detect new sync after edit failed: ")
                                  + describeError(std::current_exception()),
                              std::current_exception());
    }
}
