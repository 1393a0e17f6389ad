#pragma once

#include "controllers/media_session.h"
#include "controllers/sleep_timer.h"
#include "platform/audio_player.h"

#include <QObject>
#include <QPointer>

class AppSettings;

// What a playing screen is given for its listener's preferences: the settings (speed, the sleep
// timer's default, repeats), the desktop's media controls, and the sleep timer's timing.
struct PlaybackServices {
    AppSettings *settings = nullptr;
    MediaSession *media = nullptr;
    SleepTimer::Timing sleepTiming;
};

// The part of a playing screen that its audio shares with the listener's preferences: the
// speed (from the settings, and back to them when chosen on the screen), the sleep timer
// (started with the settings' default) and the entry in the desktop's media controls.
class PlaybackSession : public QObject {
    Q_OBJECT
public:
    explicit PlaybackSession(AudioPlayer *player, QObject *parent = nullptr);
    ~PlaybackSession() override;

    // The screen's services (none until given: speed 1, no timer, no desktop controls). The sleep
    // timer starts again with the settings' default.
    void setServices(PlaybackServices services);

    SleepTimer &sleepTimer() { return _sleep; }
    AppSettings *settings() const { return _settings; }
    AudioPlayer *player() const { return _player; }

    double speed() const;
    // Applies and keeps a speed (in the settings, when there are any).
    void setSpeed(double speed);
    // A play request (OK, play) while the sleep timer fades restarts the timer instead;
    // true when it was taken so.
    bool absorbPlayRequest() { return _sleep.restartIfFading(); }

    // Enters the desktop's media controls with this screen's audio.
    void publish(MediaSession::Client client);
    void updateTrack(const QString &title, const QString &coverPath);

    static bool isMediaKey(int key);

signals:
    // The speed or the sleep timer's display changed.
    void changed();

private:
    void _applySpeed();

    QMetaObject::Connection _settingsChanged;

    QPointer<AudioPlayer> _player;
    QPointer<AppSettings> _settings;
    QPointer<MediaSession> _media;
    SleepTimer _sleep;
    double _localSpeed = 1.0; // without settings
};
