// The sync editor's actions: selecting a page, playing from it, moving markers (pointer and
// remote control), saving the sync file and the automatic alignment.

#include "pages/reader/sync_manager_page.h"

#include "core/app_typography.h"

#include "pages/reader/sync_auto_align.h"
#include "pages/reader/sync_page_strip.h"
#include "pages/reader/sync_timeline.h"
#include "pages/reader/sync_timeline_layout.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "widgets/directional_focus.h"
#include "widgets/notice.h"
#include "widgets/screen_task.h"
#include "data/services/remote_transfer.h"
#include "data/services/sync_file.h"
#include "data/sources/source_backends.h"
#include "widgets/horizontal_scroller.h"

#include <QMessageBox>
#include <QPushButton>

#include <chrono>

namespace {

using Layout = SyncTimelineLayout;

// Markers keep startTime in microseconds while the editor reckons in milliseconds. The implicit
// chrono conversion is exact: 1500 ms becomes 1,500,000 µs.
std::chrono::microseconds msToTime(qint64 ms)
{
    return std::chrono::milliseconds(ms);
}

// Shared by the notice after a save and the one after loading the server's version.
const QColor kSavedColour(0xFF15803Du);

} // namespace

// --- selecting and playing --------------------------------------------------------------------

void SyncManagerPage::_selectPage(int pageIndex)
{
    // An index outside the document is dropped here, before playback too, since _playFromPage
    // makes no range check of its own.
    if (pageIndex < 0 || pageIndex >= _pageCount)
        return;
    // The selection and both views are brought up to date first, then the sound follows.
    _selectPageKeepingPlayback(pageIndex);
    _playFromPage(pageIndex);
}

// Moves the selection without touching the player. _tapAlong relies on this: a seek there would
// interrupt the listening that the taps are timed against.
void SyncManagerPage::_selectPageKeepingPlayback(int pageIndex)
{
    if (pageIndex < 0 || pageIndex >= _pageCount)
        return;
    // Must be set before _rebuild(), which hands this index to the strip, the timeline and the
    // page counter.
    _selectedPageIndex = pageIndex;
    _rebuild();
    _centerPdfOnPage(pageIndex);
    _centerTimelineOnPage(pageIndex);
}

// Starts at the page's first marker. A page without one falls back to the first marker in the
// list, and an empty list starts the audio at 0.
void SyncManagerPage::_playFromPage(int pageIndex)
{
    // Seeking and playing are requests to the player: nothing here waits.
    AudioPlayer *player = _player;
    if (!player)
        return;
    qint64 start = 0;
    if (!_markers.isEmpty()) {
        const qsizetype at = Layout::firstMarkerOf(_markers, pageIndex).value_or(0);
        start = Layout::markerMs(_markers.at(at));
    }
    // A marker at or past the end would leave nothing to play, so the start moves to the last
    // millisecond: with a duration of 60,000, a marker at 60,000 starts at 59,999. A duration of 0
    // skips this limit.
    if (_audioDuration > 0 && start >= _audioDuration)
        start = std::max<qint64>(_audioDuration - 1, 0);
    try {
        // The inner try keeps a failed rewind from stopping the seek and play below, which are the
        // calls that matter.
        if (player->processingState() == AudioPlayer::ProcessingState::completed) {
            // Played to its end: start afresh, whatever these two say.
            try {
                player->seek(0);
                player->pause();
            } catch (...) {
            }
        }
        player->seek(start);
        player->play();
    } catch (const std::exception &e) {
        // The request ends here; nothing is shown.
        Diagnostics::log(QStringLiteral("SyncManager: "), QStringLiteral("play from page failed: ") + describeError(e));
    }
}

// Pauses when the row shows the pause symbol. Otherwise it starts again from the selected page's
// marker instead of resuming where the sound stopped; a plain resume happens just when there are
// no markers.
void SyncManagerPage::_togglePlayPause()
{
    if (!_player)
        return;
    // Judged by what the row showed when it was built.
    if (_shownPlaying) {
        _player->pause();
        return;
    }
    if (!_markers.isEmpty()) {
        _playFromPage(_selectedPageIndex);
    } else {
        _player->play();
    }
}

// Goes through _selectPage, so stepping to a page also plays it. On the first page nothing
// happens, not even a replay.
void SyncManagerPage::_previousPage()
{
    if (_selectedPageIndex > 0)
        _selectPage(_selectedPageIndex - 1);
}

void SyncManagerPage::_nextPage()
{
    // With no pages the limit is -1, so the test fails and the selection stays put.
    if (_selectedPageIndex < _pageCount - 1)
        _selectPage(_selectedPageIndex + 1);
}

// --- the timeline's pointer -------------------------------------------------------------------

void SyncManagerPage::_onWavePointerDown(double contentX)
{
    _onWavePanStart(contentX);
}

void SyncManagerPage::_onWavePointerMove(double contentX)
{
    _onWavePanUpdate(contentX);
}

// The position is ignored because the last move has already placed the marker.
void SyncManagerPage::_onWavePointerUp(double)
{
    _onWavePanEnd();
}

// Starts a drag when the pointer lands on a marker. A miss leaves _draggingPageIndex empty, which
// makes the later update and end calls return early and leaves scrolling free.
void SyncManagerPage::_onWavePanStart(double contentX)
{
    const std::optional<qsizetype> hit = Layout::hitMarker(_markers, contentX, _audioDuration, _waveContentWidth);
    if (!hit)
        return;
    // The page is remembered, not the list index; _updateMarkerTime looks up its marker again for
    // each move.
    _draggingPageIndex = _markers.at(*hit).pageIndex;
    // Markers a few ms apart share a spot: the first move left takes the earliest of them,
    // right the latest, so each can be pulled out.
    const auto shared = Layout::markersSharingPlace(_markers, *hit, _audioDuration, _waveContentWidth);
    if (shared.first != shared.second)
        _grabChoice = shared;
    else
        _grabChoice.reset();
    _grabX = contentX;
    // Scrolling is locked while a marker is held.
    if (_timeline)
        _timeline->setScrollLocked(true);
}

// Moves the held marker to the time under the pointer. Without a held marker or a positive content
// width there is nothing to convert, so the call is ignored.
void SyncManagerPage::_onWavePanUpdate(double contentX)
{
    if (!_draggingPageIndex || !(_waveContentWidth > 0))
        return;
    // Less than one unit of travel leaves the choice open. If markers 3 to 5 share a spot grabbed
    // at x = 200, a move to 199 takes marker 3 and a move to 201 takes marker 5. The choice is
    // then cleared, so turning back later does not switch to another marker.
    if (_grabChoice && std::abs(contentX - _grabX) >= 1) {
        const qsizetype at = contentX < _grabX ? _grabChoice->first : _grabChoice->second;
        _draggingPageIndex = _markers.at(at).pageIndex;
        _grabChoice.reset();
    }
    // Until a direction is known no marker moves, or the wrong one of the group could be shifted.
    if (_grabChoice)
        return;
    _updateMarkerTime(*_draggingPageIndex, Layout::xToTime(contentX, _audioDuration, _waveContentWidth));
}

// Ends the drag, then selects the page and plays from the marker's new time, so the result is
// heard at once.
void SyncManagerPage::_onWavePanEnd()
{
    if (!_draggingPageIndex)
        return;
    const int page = *_draggingPageIndex;
    // Has to be cleared before _selectPage: its _rebuild() derives the scroll lock from this field
    // and would lock the timeline again.
    _draggingPageIndex.reset();
    _grabChoice.reset();
    if (_timeline)
        _timeline->setScrollLocked(false);
    _selectPage(page);
}

void SyncManagerPage::_onWaveTapUp(double contentX)
{
    const std::optional<qsizetype> hit = Layout::hitMarker(_markers, contentX, _audioDuration, _waveContentWidth);
    if (hit)
        _selectPage(_markers.at(*hit).pageIndex);
}

// The single step behind dragging and nudging. The requested time first passes
// Layout::limitedMarkerTime with the whole list and the duration, and its result is what gets
// stored, so a marker may end up short of the pointer. A page without a marker is left alone.
void SyncManagerPage::_updateMarkerTime(int pageIndex, qint64 timeMs)
{
    if (_markers.isEmpty())
        return;
    const std::optional<qsizetype> at = Layout::firstMarkerOf(_markers, pageIndex);
    if (!at)
        return;
    const qint64 t = Layout::limitedMarkerTime(_markers, *at, timeMs, _audioDuration);
    _markers[*at].startTime = msToTime(t);
    // Only the marker layer changes: the timeline repaints where the marker was and is.
    if (_timeline)
        _timeline->setMarkerTime(*at, _markers.at(*at).startTime);
}

void SyncManagerPage::_zoomTimeline(int steps)
{
    if (!_timeline || steps == 0)
        return;
    // The zoom is anchored on the selected page's first marker, or on the playback position when
    // that page has none.
    qint64 anchor = _position;
    if (const std::optional<qsizetype> at = Layout::firstMarkerOf(_markers, _selectedPageIndex))
        anchor = Layout::markerMs(_markers.at(*at));
    _timeline->setZoom(Layout::zoomedBy(_timeline->zoom(), steps), anchor);
}

void SyncManagerPage::_centerTimelineOnPage(int pageIndex)
{
    // The target stays empty when the layout gives no position to scroll to; the timeline then
    // keeps its place.
    const std::optional<double> target = Layout::timelineCentreTarget(_markers, pageIndex, _audioDuration,
                                                                      _waveViewportWidth, _waveContentWidth);
    if (target && _timeline)
        _timeline->scroller()->animateTo(*target, 250);
}

void SyncManagerPage::_centerPdfOnPage(int pageIndex)
{
    // Uses the strip and tile widths last reported by the strip's laidOut signal.
    const std::optional<double> target = Layout::stripCentreTarget(pageIndex, _pageCount, _pdfStripWidth, _pdfTileWidth);
    if (target && _strip)
        _strip->scroller()->animateTo(*target, 250);
}

// --- remote control ---------------------------------------------------------------------------

void SyncManagerPage::_nudgeSelectedMarker(qint64 deltaMs)
{
    const std::optional<qsizetype> at = Layout::firstMarkerOf(_markers, _selectedPageIndex);
    if (!at)
        return;
    // The step is added to the stored time: a marker at 12,000 ms with a delta of 500 asks for
    // 12,500, which _updateMarkerTime may still limit.
    _updateMarkerTime(_selectedPageIndex, Layout::markerMs(_markers.at(*at)) + deltaMs);
    _centerTimelineOnPage(_selectedPageIndex);
    // Heard at once, as after a drag.
    _playFromPage(_selectedPageIndex);
}

// Marks the start of the page after the selected one at the moment of the tap, then selects that
// page. With page index 3 selected and the audio at 15,000 ms, the marker of index 4 is asked to
// 15,000. On the last page, or without a player, the tap does nothing.
void SyncManagerPage::_tapAlong()
{
    const int next = _selectedPageIndex + 1;
    if (next >= _pageCount || !_player)
        return;
    // Read once, so that inserting and placing use the same instant although the audio keeps
    // running.
    const qint64 now = _player->position();
    std::optional<qsizetype> at = Layout::firstMarkerOf(_markers, next);
    if (!at) {
        // A page the sync file left out gets its marker here, in page order.
        qsizetype insertAt = 0;
        // Relies on the list being in page order. With markers for pages 0, 1 and 3 and a tap for
        // page 2, the scan stops at index 2 and the new marker goes in front of page 3's.
        while (insertAt < _markers.size() && _markers.at(insertAt).pageIndex < next)
            ++insertAt;
        _markers.insert(insertAt, PageMarker{next, msToTime(now)});
        at = insertAt;
    }
    // The later pages were not tapped yet in this listen: those that would now come before
    // this page make room after it, so a long page does not pin the tap to an old marker.
    Layout::placeAndPushLater(_markers, *at, now, _audioDuration);
    if (_timeline)
        _timeline->setMarkers(_markers);
    // The audio runs on: the next tap is for the page after.
    _selectPageKeepingPlayback(next);
}

// --- saving -----------------------------------------------------------------------------------

void SyncManagerPage::_onSavePressed()
{
    // The flag stays set while a failure or conflict dialog is open, so a second save cannot start
    // behind it.
    if (_isSaving)
        return;
    _isSaving = true;
    _updateSaveButton();
    // The backend is made on the first save that needs it and kept for later ones. The shared set
    // is preferred; without it a backend is made directly from the source.
    if (!_backend && _source)
        _backend = _backends ? _backends->backendFor(*_source) : SourceBackends::make(*_source);
    if (!_backend) {
        // Sent through _onSaveEnded like a failed write, so the message, the button and the
        // saveFinished signal take the same path.
        const auto failure = std::make_exception_ptr(AppError(QStringLiteral("未确定 sync.json 路径")));
        _onSaveEnded(failure);
        return;
    }
    // The markers as they are now; dragging may go on while the file travels.
    _savingMarkers = _markers;
    // Both outcomes end in _onSaveEnded, where a null exception pointer stands for success.
    ScreenTask::run(
        this,
        SyncEditorFiles::save(_backend, _savingMarkers, _audioDuration, _syncLocalPath.value_or(QString()), _syncRemotePath),
        [this] { _onSaveEnded(nullptr); }, [this](std::exception_ptr failure) { _onSaveEnded(failure); },
        ScreenTask::consoleLine(QStringLiteral("SyncManager: 保存失败: ")));
}

void SyncManagerPage::_onSaveEnded(std::exception_ptr failure)
{
    // The outcome is captured by value because this may run long after the function has returned,
    // when the message dialog closes. The flag is cleared before the button is refreshed, since
    // the refresh reads it.
    const auto done = [this, saved = !failure] {
        _isSaving = false;
        _updateSaveButton();
        emit saveFinished(saved);
    };
    if (!failure) {
        // Takes the copy that was sent, not _markers, so moves made during the save are not
        // recorded as saved.
        _savedMarkers = _savingMarkers;
        Notice::show(this, savedText, kSavedColour, kSavedNoticeMs);
        done();
        return;
    }
    // Rethrowing is how the stored exception is sorted by type. A conflict goes on to its own
    // dialog with _isSaving still set; other failures fall through to the message.
    try {
        std::rethrow_exception(failure);
    } catch (const StoreConflictError &) {
        _resolveSaveConflict();
        return;
    } catch (...) {
    }
    // The button comes back once the dialog is closed.
    _showMessage(QStringLiteral("保存失败"), describeError(failure), done);
}

// Lets the user overwrite, reload or cancel after a save found the file changed. The box does not
// block; each branch of the finished handler must bring _isSaving back to false, directly or
// through _onSaveEnded, or saving stays disabled.
void SyncManagerPage::_resolveSaveConflict()
{
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("zvSyncConflict"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(QStringLiteral("同步文件已被修改"));
    box->setText(conflictText);
    box->setInformativeText(QStringLiteral("被替换的版本会另存为 .sync.json.bak。"));
    QPushButton *overwrite = box->addButton(QStringLiteral("覆盖服务器文件"), QMessageBox::AcceptRole);
    QPushButton *reload = box->addButton(QStringLiteral("载入服务器版本"), QMessageBox::ActionRole);
    QPushButton *cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    overwrite->setObjectName(QStringLiteral("zvSyncConflictOverwrite"));
    reload->setObjectName(QStringLiteral("zvSyncConflictReload"));
    cancel->setObjectName(QStringLiteral("zvSyncConflictCancel"));
    // Default and escape are both the cancel button, so a stray OK or Back neither overwrites the
    // file nor discards the edits.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    DirectionalFocus::install(box);
    AppTypography::bind(box, AppTypography::Style::Body);
    const ScreenTask::Report report = ScreenTask::consoleLine(QStringLiteral("SyncManager: 保存失败: "));
    connect(box, &QDialog::finished, this, [this, box, overwrite, reload, report](int) {
        const QAbstractButton *chosen = box->clickedButton();
        const QString local = _syncLocalPath.value_or(QString());
        if (chosen == overwrite && _backend) {
            // What is written now counts as saved, with any moves made while the dialog was up.
            _savingMarkers = _markers;
            // The same save with the overwrite choice. A further failure comes back to
            // _onSaveEnded and is reported there.
            ScreenTask::run(
                this,
                SyncEditorFiles::save(_backend, _savingMarkers, _audioDuration, local, _syncRemotePath,
                                      SyncEditorFiles::SaveChoice::overwrite),
                [this] { _onSaveEnded(nullptr); }, [this](std::exception_ptr failure) { _onSaveEnded(failure); },
                report);
            return;
        }
        // Reloading needs a remote path. Without one this choice ends like a cancel.
        if (chosen == reload && _backend && _syncRemotePath) {
            ScreenTask::run(
                this, SyncEditorFiles::reloadFromSource(_backend, local, *_syncRemotePath),
                [this] {
                    // The markers are read before _rebuild(), which passes them to the timeline.
                    _loadOrInitMarkers();
                    _rebuild();
                    _isSaving = false;
                    _updateSaveButton();
                    Notice::show(this, reloadedText, kSavedColour, kSavedNoticeMs);
                    // Reports false although the reload worked, because the editor's own markers
                    // were not stored.
                    emit saveFinished(false);
                },
                [this](std::exception_ptr failure) { _onSaveEnded(failure); }, report);
            return;
        }
        // Cancelled: the markers stay as they are, nothing was stored.
        _isSaving = false;
        _updateSaveButton();
        emit saveFinished(false);
    });
    box->open();
    cancel->setFocus(Qt::OtherFocusReason);
}

// --- automatic alignment ----------------------------------------------------------------------

void SyncManagerPage::_onAlignPressed()
{
    // Fewer than two pages means there is no page turn to place. The other conditions keep a
    // second run, or one without loaded audio, from starting.
    if (_isAligning || _isLoading || _hasError || !_audioLocalPath || _pageCount < 2)
        return;
    _isAligning = true;
    _updateSaveButton();
    // The task just looks for pauses. The markers stay editable meanwhile, and _onPausesFound
    // works on the list as it is at that time.
    ScreenTask::run(
        this, SyncAutoAlign::findPauses(*_audioLocalPath),
        [this](QList<SyncAutoAlign::Pause> pauses) { _onPausesFound(std::move(pauses)); },
        [this](std::exception_ptr failure) {
            _isAligning = false;
            _updateSaveButton();
            Notice::show(this, QStringLiteral("自动对齐失败：") + describeError(failure));
            emit alignFinished(false);
        },
        ScreenTask::consoleLine(QStringLiteral("SyncManager: 自动对齐失败: ")));
}

void SyncManagerPage::_onPausesFound(QList<SyncAutoAlign::Pause> pauses)
{
    // Cleared ahead of the empty check, so the button recovers on both paths.
    _isAligning = false;
    _updateSaveButton();
    if (pauses.isEmpty()) {
        Notice::show(this, QStringLiteral("没有找到朗读中的停顿，标记未改动"), QColor(0xFF334155u));
        emit alignFinished(false);
        return;
    }
    // Replaces the list in memory; nothing reaches the file until a save.
    _markers = SyncAutoAlign::align(_markers, _pageCount, pauses);
    _rebuild();
    _centerTimelineOnPage(_selectedPageIndex);
    // A document has one page turn fewer than pages: with 10 pages, 12 pauses are reported as 9
    // markers and 5 pauses as 5.
    Notice::show(this, QStringLiteral("已按停顿放置 %1 个翻页标记，保存后生效").arg(std::min<qsizetype>(pauses.size(), _pageCount - 1)),
                 QColor(0xFF334155u));
    emit alignFinished(true);
}
