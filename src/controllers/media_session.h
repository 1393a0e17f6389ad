#pragma once

#include "platform/mpris_service.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include "platform/audio_player.h"

// The application's one entry in the desktop's media controls: the screen that plays last
// attached publishes its audio (title, cover, position, state) and receives the commands as
// the media keys it already handles (Play, Pause, PlayPause, Stop, Next, Previous).
class MediaSession : public QObject {
    Q_OBJECT
public:
    struct Client {
        AudioPlayer *player = nullptr;
        QString title;
        QString coverPath;
        // A media key (Qt::Key_MediaPlay ...) as the screen handles it from the keyboard.
        std::function<void(int key)> mediaKey;
        // Moves the audio to a position (the screen's own seek, so its view follows).
        std::function<void(qint64 positionMs)> seek;
    };

    // service may be null (no desktop controls); it is not owned.
    explicit MediaSession(MprisService *service, QObject *parent = nullptr);
    ~MediaSession() override;

    // Replaces the client; a client whose player goes away is dropped by itself.
    void attach(Client client);
    // Drops the client of this player, if it is the current one.
    void detach(AudioPlayer *player);
    // The title or cover became known later.
    void updateTrack(AudioPlayer *player, const QString &title, const QString &coverPath);
    bool isAttached(AudioPlayer *player) const { return player && _player == player; }
    MprisService *service() const { return _service; }

    static int keyFor(MprisService::Command command);

private:
    void _publishTrack();
    void _publishStatus();
    void _onCommand(MprisService::Command command);
    void _seekTo(qint64 positionMs);

    QPointer<MprisService> _service;
    QPointer<AudioPlayer> _player;
    Client _client;
    QList<QMetaObject::Connection> _connections;
};
