/*
 * Connects the desktop's media controls (MPRIS) with the player of the one client attached at a
 * time. Changes in the player go out through _publishTrack() and _publishStatus(); commands come
 * in as media key codes for the client, and seeks pass through _seekTo(), which bounds them.
 * Without a service a client can still be attached, but nothing is published.
 */
#include "controllers/media_session.h"

#include "platform/audio_player.h"

#include <algorithm>

MediaSession::MediaSession(MprisService *service, QObject *parent) : QObject(parent), _service(service)
{
    if (!_service)
        return;
    connect(_service, &MprisService::commandReceived, this, &MediaSession::_onCommand);
    connect(_service, &MprisService::seekToRequested, this, &MediaSession::_seekTo);
    connect(_service, &MprisService::seekByRequested, this, [this](qint64 offsetMs) {
        if (_player)
            _seekTo(_player->position() + offsetMs);
    });
    _service->setPositionSource([this] { return _player ? _player->position() : 0; });
}

MediaSession::~MediaSession()
{
    // The position callback captures this session, so it must not outlive it.
    if (_service)
        _service->setPositionSource({});
}

int MediaSession::keyFor(MprisService::Command command)
{
    switch (command) {
    case MprisService::Command::play: return Qt::Key_MediaPlay;
    case MprisService::Command::pause: return Qt::Key_MediaPause;
    case MprisService::Command::playPause: return Qt::Key_MediaTogglePlayPause;
    case MprisService::Command::stop: return Qt::Key_MediaStop;
    case MprisService::Command::next: return Qt::Key_MediaNext;
    case MprisService::Command::previous: return Qt::Key_MediaPrevious;
    }
    return 0;
}

void MediaSession::attach(Client client)
{
    // The former player's signals are cut first; otherwise its changes would go on triggering
    // updates for the new client.
    for (const QMetaObject::Connection &c : std::as_const(_connections))
        disconnect(c);
    _connections.clear();
    _client = std::move(client);
    _player = _client.player;
    if (_player) {
        _connections << connect(_player, &AudioPlayer::playingChanged, this, &MediaSession::_publishStatus);
        _connections << connect(_player, &AudioPlayer::processingStateChanged, this, &MediaSession::_publishStatus);
        _connections << connect(_player, &AudioPlayer::durationChanged, this, &MediaSession::_publishTrack);
        // Null skips the comparison in detach(), so whatever is attached is released.
        _connections << connect(_player, &QObject::destroyed, this, [this] { detach(nullptr); });
    }
    _publishTrack();
    _publishStatus();
}

void MediaSession::detach(AudioPlayer *player)
{
    // A client that detaches late, after another has attached, must not remove its successor.
    if (player && player != _player)
        return;
    for (const QMetaObject::Connection &c : std::as_const(_connections))
        disconnect(c);
    _connections.clear();
    _client = {};
    _player = nullptr;
    if (_service)
        _service->setTrack(std::nullopt);
}

void MediaSession::updateTrack(AudioPlayer *player, const QString &title, const QString &coverPath)
{
    if (!isAttached(player))
        return;
    _client.title = title;
    _client.coverPath = coverPath;
    _publishTrack();
}

void MediaSession::_publishTrack()
{
    if (!_service)
        return;
    if (!_player) {
        _service->setTrack(std::nullopt);
        return;
    }
    // An unknown length is published as 0; durationChanged publishes the track again once it is
    // known.
    _service->setTrack(MprisService::Track{_client.title, _client.coverPath, _player->duration().value_or(0)});
}

void MediaSession::_publishStatus()
{
    if (!_service || !_player)
        return;
    // Idle counts as stopped only while the player is not playing; any other state without
    // playback is paused.
    const bool idle = _player->processingState() == AudioPlayer::ProcessingState::idle;
    _service->setStatus(_player->isPlaying() ? MprisService::Status::playing
                        : idle               ? MprisService::Status::stopped
                                             : MprisService::Status::paused);
}

void MediaSession::_onCommand(MprisService::Command command)
{
    if (_player && _client.mediaKey)
        _client.mediaKey(keyFor(command));
}

void MediaSession::_seekTo(qint64 positionMs)
{
    if (!_player)
        return;
    // With a length of 60000 ms, a step of +10000 from 55000 ends at 60000, and -10000 from 3000
    // ends at 0. While the length is unknown only the lower bound holds.
    positionMs = std::max<qint64>(0, positionMs);
    if (const std::optional<qint64> duration = _player->duration())
        positionMs = std::min(positionMs, *duration);
    if (_client.seek)
        _client.seek(positionMs);
    else
        _player->seek(positionMs);
    // Reports the bounded position, not the one asked for.
    if (_service)
        _service->notifySeeked(positionMs);
}
