#pragma once

#include "data/services/app_settings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

#include "platform/audio_player.h"

// How long a "minute" of the sleep timer and its fade last (tests use short ones).
struct SleepTiming {
    qint64 minuteMs = 60 * 1000;
    qint64 fadeMs = 10 * 1000;
};

// Stops a screen's audio at bedtime: after 15, 30 or 60 minutes (the audio fading out over the
// last seconds, then pausing), or when the book's audio ends. While the audio fades, a play
// request (OK, play) starts the same timer again at full volume instead.
class SleepTimer : public QObject {
    Q_OBJECT
public:
    using Choice = AppSettings::SleepTimer;
    using Timing = SleepTiming;

    explicit SleepTimer(AudioPlayer *player, Timing timing = {}, QObject *parent = nullptr);
    ~SleepTimer() override;

    // Starts the countdown of the choice from now (off: no timer).
    void setChoice(Choice choice);
    Choice choice() const { return _choice; }
    const Timing &timing() const { return _timing; }
    // For the next choice.
    void setTiming(Timing timing);
    // The time left of a timed choice.
    std::optional<qint64> remainingMs() const;
    bool isFading() const;
    // The audio is to stop at the end of the book (a next book must not follow).
    bool endsWithBook() const { return _choice == Choice::endOfBook; }
    // The timer has just stopped the audio at the end of the book (until the next choice).
    bool stoppedAtBookEnd() const { return _stoppedAtBookEnd; }
    // While fading: the same timer again from now, full volume; true when it did so.
    bool restartIfFading();
    // What the audio bar shows: the time left, "本书结束", or nothing when off.
    QString shownText() const;

    static QString choiceLabel(Choice choice);
    static const QList<Choice> &choices();

signals:
    // The choice or the time left changed (the audio bar follows).
    void changed();
    // The timer ran out and paused the audio (or the book's audio ended with it set).
    void expired();

private:
    void _tick();
    void _expire();
    qint64 _lengthMs(Choice choice) const;

    QPointer<AudioPlayer> _player;
    Timing _timing;
    Choice _choice = Choice::off;
    bool _stoppedAtBookEnd = false;
    QElapsedTimer _started;
    QTimer _ticker;
    QString _lastShown;
};
