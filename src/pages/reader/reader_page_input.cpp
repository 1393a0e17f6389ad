// The reader's keys (keyboard or TV remote), taps on the page area and the mouse wheel.

#include "pages/reader/reader_page.h"

#include "widgets/screen_menu.h"

#include <QKeyEvent>

namespace {

// OK and Menu act on release, at most once per 200 ms.
constexpr qint64 kReleaseGuardUs = 200 * 1000;
constexpr qint64 kSeekStepMs = 10 * 1000;

} // namespace

bool ReaderPage::_isArrow(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
}

bool ReaderPage::_isOk(int key)
{
    // The keypad's Enter arrives as Key_Enter.
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
}

bool ReaderPage::_isBack(int key)
{
    return key == Qt::Key_Escape || key == Qt::Key_Back;
}

bool ReaderPage::_isMenu(int key)
{
    return ScreenMenu::isMenuKey(key);
}

bool ReaderPage::_releaseActs(bool down, bool up, bool &keyDown, qint64 &lastHandledAt)
{
    if (down) {
        keyDown = true;
        return false;
    }
    // Only the release of a press this screen saw, and at most once per 200 ms.
    if (!up || !keyDown)
        return false;
    keyDown = false;
    const qint64 now = _clock();
    if (now - lastHandledAt < kReleaseGuardUs)
        return false;
    lastHandledAt = now;
    return true;
}

bool ReaderPage::_handleKeyEvent(QKeyEvent *event)
{
    // Keys reach the reader only while the open book is shown.
    if (_isLoading || _loadFailed || !_document)
        return false;
    if (_handleNextBookKey(event))
        return true;
    const int key = event->key();
    const bool press = event->type() == QEvent::KeyPress;
    const bool repeat = event->isAutoRepeat();
    // Qt sends a release before every repeated press; only the final release is "up".
    const bool down = press && !repeat;
    const bool up = !press && !repeat;
    if (!press && repeat)
        return _isOk(key) || _isMenu(key);

    if (PlaybackSession::isMediaKey(key)) {
        // Next and Previous turn a page per press (held, per repeat), like the arrows.
        if (press && (!repeat || key == Qt::Key_MediaNext || key == Qt::Key_MediaPrevious))
            _handleMediaKey(key);
        return true;
    }

    if (_isArrow(key)) {
        if (up)
            return false;
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            if (!down)
                return true;
            if (_focusArea == FocusArea::document) {
                _focusArea = FocusArea::audio;
                _audioBarVisible = true;
            } else {
                _focusArea = FocusArea::document;
                if (!(_player && _player->isPlaying()))
                    _audioBarVisible = false;
            }
            _rebuild();
            return true;
        }
        const bool forward = key == Qt::Key_Right;
        if (_focusArea == FocusArea::document) {
            _handlePageTurn(forward);
            return true;
        }
        if (!_sync.hasSync()) {
            _seekRelative(forward ? kSeekStepMs : -kSeekStepMs);
            return true;
        }
        // On the audio bar with sync, a held key turns one page only.
        if (down)
            _handlePageTurn(forward);
        return true;
    }

    if (_isOk(key)) {
        if (_releaseActs(down, up, _okKeyDown, _lastOkHandledAt)) {
            if (_session->absorbPlayRequest())
                return true;
            if (_focusArea == FocusArea::audio && _audioReady) {
                _togglePlayPause();
            } else {
                _audioBarVisible = !_audioBarVisible;
                _rebuild();
            }
        }
        return true;
    }

    if (_isBack(key))
        return false;

    if (_isMenu(key)) {
        // Held 0.6 s it opens the overflow menu; a shorter press shows or hides the audio bar.
        if (_screenMenu && _screenMenu->takeLongPress(event)) {
            _menuKeyDown = false;
            return true;
        }
        if (_releaseActs(down, up, _menuKeyDown, _lastMenuHandledAt)) {
            _audioBarVisible = !_audioBarVisible;
            _rebuild();
        }
        return true;
    }
    return false;
}

void ReaderPage::_togglePlayPause()
{
    if (!_audioReady || !_player)
        return;
    if (_player->isPlaying())
        _player->pause();
    else
        _player->play();
    _rebuild();
}

void ReaderPage::_seekRelative(qint64 deltaMs)
{
    if (!_audioReady || !_player)
        return;
    const qint64 target = std::max<qint64>(0, _player->position() + deltaMs);
    const qint64 limit = _player->duration().value_or(0);
    _player->seek(target <= limit ? target : limit);
}

void ReaderPage::_seekWithinAudio(qint64 positionMs)
{
    if (!_player)
        return;
    positionMs = std::max<qint64>(0, positionMs);
    if (const std::optional<qint64> duration = _player->duration(); duration && *duration >= 0)
        positionMs = std::min(positionMs, *duration);
    _player->seek(positionMs);
}

void ReaderPage::_handleTapDownOnPageArea(QPointF position)
{
    const double x = position.x();
    const double w = width();
    if (x < 0.4 * w) {
        _handlePageTurn(false);
    } else if (x > 0.6 * w) {
        _handlePageTurn(true);
    } else if (_audioReady) {
        _audioBarVisible = !_audioBarVisible;
        _rebuild();
    }
}

void ReaderPage::_handleWheel(double delta)
{
    if (delta > 0)
        _handlePageTurn(true);
    else if (delta < 0)
        _handlePageTurn(false);
}
