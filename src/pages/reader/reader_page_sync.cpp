// Pages follow the audio, the audio follows pages turned by hand, and the visit to the sync
// editor with the reload after it.

#include "pages/reader/reader_page.h"

#include "core/app_typography.h"
#include "core/route_names.h"

#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "widgets/paging_view.h"
#include "widgets/screen_task.h"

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

void ReaderPage::_syncPageFromPosition(qint64 positionMs, bool force)
{
    if (const std::optional<int> page = _sync.pageToShow(positionMs, _currentPage, force))
        _jumpToPageFromSync(*page);
}

void ReaderPage::_jumpToPageFromSync(int page)
{
    // The one-shot mark waits for the report this move causes. When the view does not move
    // (a page it already shows, a page the book lacks) no report comes, and a mark left set
    // would swallow the next page the user turns by hand: the audio would then neither follow
    // that page nor bring the view back (it is the page last asked for).
    if (!_document || _pageCount < 1 || page < 1 || page > _pageCount) {
        _sync.moveNotReported();
        return;
    }
    if (isWide() && !_spreads.isEmpty()) {
        const int index = PageSpreads::spreadIndexForPage(_spreads, page);
        if (index < 0) {
            _sync.moveNotReported();
            return;
        }
        if (index == _spreadView->currentItem())
            _sync.moveNotReported();
        _spreadView->animateToItem(index, kSyncSpreadMoveMs, easeOut());
        _currentSpreadIndex = index;
        _currentPage = page;
        _rebuild();
        return;
    }
    if (!_singleView->isAttached() || page - 1 == _singleView->currentItem())
        _sync.moveNotReported();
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

void ReaderPage::turnPage(bool forward)
{
    _handlePageTurn(forward);
}

void ReaderPage::_handlePageChangedFromPdf(int page)
{
    const std::optional<qint64> startMs = _sync.seekForReportedPage(page, _audioReady);
    // The play state stays as it is: a paused player waits at the page's start.
    if (startMs)
        _seekWithinAudio(*startMs);
}

// --- the editor visit -----------------------------------------------------------------------

void ReaderPage::_onMenuSelected(ReaderMenuAction action)
{
    switch (action) {
    case ReaderMenuAction::editSync:
        _handleEditSync();
        break;
    }
}

void ReaderPage::_handleEditSync()
{
    if (!_document || _pageCount < 1 || !_audioFile || !_args) {
        auto *box = new QMessageBox(this);
        box->setObjectName(QStringLiteral("zvReaderNoAudioDialog"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(QStringLiteral("提示"));
        box->setText(QStringLiteral("没有音频文件"));
        AppTypography::bind(box, AppTypography::Style::Body);
        QPushButton *ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        box->setDefaultButton(ok);
        box->open();
        return;
    }
    // One visit at a time: a second choice while the editor is open does nothing.
    if (_editing)
        return;
    Navigator *navigator = Navigator::of(this);
    if (!navigator) {
        Diagnostics::log(kPrefix, QStringLiteral("sync editor failed: StateError: no navigator"));
        return;
    }
    _editing = true;
    const bool hadSync = _sync.hasSync();
    if (_audioReady && _player && _player->isPlaying())
        _player->pause();
    // Whatever the editor returns, the sync file is looked at again once it has closed.
    ScreenTask::run(
        this, navigator->push(AppRoutes::syncManager, QVariant::fromValue(*_args)),
        [this, hadSync](const QVariant &) { _afterEditor(hadSync); },
        [this, hadSync](std::exception_ptr) { _afterEditor(hadSync); },
        ScreenTask::consoleLine(kPrefix + QStringLiteral("sync editor failed: ")));
}

void ReaderPage::_afterEditor(bool hadSync)
{
    _editing = false;
    // The audio stays paused; the user resumes it.
    if (hadSync)
        _reloadSyncFromExisting();
    else
        _detectNewSyncAfterEdit();
}

void ReaderPage::_reloadSyncFromExisting()
{
    if (!_syncFile || !_args) {
        emit syncEditFinished();
        return;
    }
    // While the table is empty the audio turns no pages.
    _sync.clear();
    _rebuild();
    _loadSyncThenFinishEdit();
}

void ReaderPage::_detectNewSyncAfterEdit()
{
    if (!_args || !_book) {
        emit syncEditFinished();
        return;
    }
    ScreenTask::run(
        this, _opener->findCompanions(_args->source, _args->path, *_book),
        [this](BookCompanions companions) {
            _takeCompanions(companions);
            if (_syncFile)
                _loadSyncThenFinishEdit();
            else
                emit syncEditFinished();
        },
        [this](std::exception_ptr) { emit syncEditFinished(); },
        ScreenTask::consoleLine(kPrefix + QStringLiteral("detect new sync after edit failed: ")));
}

void ReaderPage::_loadSyncThenFinishEdit()
{
    ScreenTask::run(
        this, _opener->loadSync(_args->source, *_syncFile),
        [this](std::optional<QList<SyncFile::PageSync>> pages) {
            if (pages)
                _applySync(std::move(*pages));
            emit syncEditFinished();
        },
        [this](std::exception_ptr) { emit syncEditFinished(); },
        ScreenTask::consoleLine(kPrefix + QStringLiteral("reload existing sync failed: ")));
}
