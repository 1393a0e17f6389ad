// The sentence player's listening preferences: speed, sleep timer and sentence repeat in its
// menu, the time left in the top bar, the media keys and the desktop's media controls.

#include "pages/audio/audio_sentence_page.h"

#include "data/services/app_settings.h"
#include "widgets/playback_menu.h"

#include <QLabel>
#include <QMenu>

// Before loading has ended, or after it has failed, the services are stored but nothing is
// published.
void AudioSentencePage::setPlaybackServices(PlaybackServices services)
{
    _session->setServices(services);
    if (!_isLoading && !_hasError)
        _publishToMediaControls();
}

void AudioSentencePage::fillPlaybackMenu(QMenu *menu)
{
    PlaybackMenu::addEntries(menu, _session, true);
}

void AudioSentencePage::_applyPreferences()
{
    // Without settings the repeat and shadowing values already in _playback stay in force.
    if (const AppSettings *settings = _session->settings())
        _playback->setRepeat(settings->values().sentenceRepeat, settings->values().shadowingPause);
    const QString text = _session->sleepTimer().shownText();
    _sleepText->setText(text);
    _sleepText->setVisible(!text.isEmpty());
}

void AudioSentencePage::_publishToMediaControls()
{
    // Both callbacks capture this page, so they may be called only while it lives.
    _session->publish({.title = shownTitle(),
                       .coverPath = {},
                       .mediaKey = [this](int key) { _handleMediaKey(key); },
                       .seek = [this](qint64 positionMs) { _playback->seekTo(positionMs); }});
}

void AudioSentencePage::_handleMediaKey(int key)
{
    if (_isLoading || _hasError)
        return;
    SentencePlayback &p = *_playback;
    switch (key) {
    case Qt::Key_MediaNext:
        p._playNextSentence();
        return;
    case Qt::Key_MediaPrevious:
        p._playPreviousSentence();
        return;
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaTogglePlayPause:
        // A play request the session absorbs is used up here and does not reach playback.
        if (_session->absorbPlayRequest())
            return;
        // Play must not pause audio that is already running, so it returns early; during a
        // shadowing pause it goes on to _playOrPause.
        if (key == Qt::Key_MediaPlay && p.isPlaying() && !p.isInShadowingPause())
            return;
        p._playOrPause();
        return;
    case Qt::Key_MediaPause:
    case Qt::Key_MediaStop:
        // The check keeps a Pause or Stop key from starting audio that is already paused. Repeats
        // are stopped in either case.
        if (p.isPlaying())
            p._playOrPause();
        p.stopRepeats();
        return;
    default:
        return;
    }
}
