/*
 * Keeps one screen's audio in step with the listener's settings, a sleep timer and the desktop's
 * media controls. A speed chosen on the screen goes into the settings when there are any, and
 * their change signal brings it to the player. Player, settings and media session are weak
 * pointers that may turn null at any time. setServices has to come before publish, which does
 * nothing without a media session.
 */
#include "controllers/playback_session.h"

#include "data/services/app_settings.h"
#include "platform/audio_player.h"

PlaybackSession::PlaybackSession(AudioPlayer *player, QObject *parent)
    : QObject(parent), _player(player), _sleep(player)
{
    connect(&_sleep, &SleepTimer::changed, this, &PlaybackSession::changed);
}

void PlaybackSession::setServices(PlaybackServices services)
{
    disconnect(_settingsChanged);
    // The old media session is left before _media is replaced; afterwards nothing here could reach
    // it to detach the player.
    if (_media && _player && _media != services.media)
        _media->detach(_player);
    _settings = services.settings;
    _media = services.media;
    _sleep.setTiming(services.sleepTiming);
    if (_settings) {
        _settingsChanged = connect(_settings, &AppSettings::changed, this, [this] {
            _applySpeed();
            emit changed();
        });
    }
    // Comes after setTiming, because a timed choice starts counting at once.
    _sleep.setChoice(_settings ? _settings->values().sleepTimerDefault : SleepTimer::Choice::off);
    _applySpeed();
    emit changed();
}

PlaybackSession::~PlaybackSession()
{
    if (_media && _player)
        _media->detach(_player);
}

double PlaybackSession::speed() const
{
    return _settings ? _settings->values().speed : _localSpeed;
}

void PlaybackSession::setSpeed(double speed)
{
    if (_settings) {
        AppSettings::Values values = _settings->values();
        values.speed = speed;
        _settings->setValues(values); // changed() applies it
    } else {
        _localSpeed = speed;
    }
    _applySpeed();
    emit changed();
}

void PlaybackSession::_applySpeed()
{
    if (_player && _player->speed() != speed())
        _player->setSpeed(speed());
}

void PlaybackSession::publish(MediaSession::Client client)
{
    if (!_media || !_player)
        return;
    // Later detach and update calls name this player, so the client is filed under it whatever the
    // caller filled in.
    client.player = _player;
    _media->attach(std::move(client));
}

void PlaybackSession::updateTrack(const QString &title, const QString &coverPath)
{
    if (_media)
        _media->updateTrack(_player, title, coverPath);
}

bool PlaybackSession::isMediaKey(int key)
{
    switch (key) {
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaPause:
    case Qt::Key_MediaTogglePlayPause:
    case Qt::Key_MediaStop:
    case Qt::Key_MediaNext:
    case Qt::Key_MediaPrevious:
        return true;
    default:
        return false;
    }
}
