// The reader's listening preferences: speed and sleep timer in its menu, the time left in the
// audio bar, the media keys and the desktop's media controls.

#include "pages/reader/reader_page.h"

#include "data/services/thumbnail_helper.h"
#include "widgets/playback_menu.h"

#include <QFileInfo>
#include <QLabel>
#include <QMenu>

void ReaderPage::setPlaybackServices(PlaybackServices services)
{
    _session->setServices(services);
    // Nothing is published until audio has been opened; the new services are only stored in the
    // session.
    if (_audioReady)
        _publishToMediaControls();
}

void ReaderPage::_fillListeningMenu(QMenu *menu)
{
    PlaybackMenu::addEntries(menu, _session, false);
}

void ReaderPage::_showSleepTimer()
{
    if (!_sleepText)
        return;
    // Empty text means there is nothing to show, so the label takes no room in the bar.
    const QString text = _session->sleepTimer().shownText();
    _sleepText->setText(text);
    _sleepText->setVisible(!text.isEmpty());
}

void ReaderPage::_publishToMediaControls()
{
    if (!_args)
        return;
    QString title = _args->title.value_or(QString());
    if (title.isEmpty())
        title = QFileInfo(_args->path).completeBaseName();
    QString cover = ThumbnailHelper::getBookThumbPath(_args->source, _args->path);
    // The thumbnail path is only used when a file is there; otherwise the cover goes out empty.
    if (!QFileInfo(cover).isFile())
        cover.clear();
    _session->publish({.title = title,
                       .coverPath = cover,
                       .mediaKey = [this](int key) { _handleMediaKey(key); },
                       .seek = [this](qint64 positionMs) {
                           // Audio first, then the page: the forced sync shows the page of the new
                           // position, as after a choice on the slider.
                           _seekWithinAudio(positionMs);
                           if (_sync.hasSync())
                               _syncPageFromPosition(positionMs, true);
                       }});
}

void ReaderPage::_handleMediaKey(int key)
{
    if (_isLoading || _loadFailed || !_document)
        return;
    const bool playing = _player && _player->isPlaying();
    switch (key) {
    case Qt::Key_MediaNext:
    case Qt::Key_MediaPrevious:
        _handlePageTurn(key == Qt::Key_MediaNext);
        return;
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaTogglePlayPause:
        // A play request the session absorbs ends here, so the toggle below does not run as well.
        if (_session->absorbPlayRequest())
            return;
        // Play is no toggle: pressed during playback it must not pause.
        if (key == Qt::Key_MediaPlay && playing)
            return;
        _togglePlayPause();
        return;
    case Qt::Key_MediaPause:
    case Qt::Key_MediaStop:
        // Stop acts like Pause, and neither may start a paused player.
        if (playing)
            _togglePlayPause();
        return;
    default:
        return;
    }
}
