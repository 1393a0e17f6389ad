/*
 * Counts down to a chosen moment, fades the player's volume and pauses it. A repeating ticker
 * polls the elapsed time, which alone decides what is left, so late ticks do not add up. A choice
 * that waits for the end of the book runs no ticker and reacts to the player's completed signal
 * instead. Both ways end in _expire, which turns the choice off.
 */
#include "controllers/sleep_timer.h"

#include "platform/audio_player.h"

#include <algorithm>

SleepTimer::SleepTimer(AudioPlayer *player, Timing timing, QObject *parent)
    : QObject(parent), _player(player), _timing(timing)
{
    setTiming(timing);
    connect(&_ticker, &QTimer::timeout, this, &SleepTimer::_tick);
    if (_player) {
        connect(_player, &AudioPlayer::completed, this, [this] {
            if (_choice == Choice::endOfBook) {
                // Set before _expire, so that listeners of its signals can already ask how the
                // audio stopped.
                _stoppedAtBookEnd = true;
                _expire();
            }
        });
    }
}

SleepTimer::~SleepTimer()
{
    // A screen closing mid-fade leaves its player (if it lives on) at full volume.
    if (_player && isFading())
        _player->setVolume(1.0);
}

void SleepTimer::setTiming(Timing timing)
{
    _timing = timing;
    // At least 1 ms, as _tick divides by the fade length.
    _timing.minuteMs = std::max<qint64>(_timing.minuteMs, 1);
    // The default fade of 10000 ms gives a tick each 200 ms; a fade of 100 ms would give 2 and is
    // held at 10.
    _timing.fadeMs = std::max<qint64>(_timing.fadeMs, 1);
    // Often enough for a smooth fade and a second-exact display.
    _ticker.setInterval(int(std::clamp<qint64>(_timing.fadeMs / 50, 10, 200)));
}

const QList<SleepTimer::Choice> &SleepTimer::choices()
{
    static const QList<Choice> v{Choice::off, Choice::endOfBook, Choice::minutes15, Choice::minutes30,
                                 Choice::minutes60};
    return v;
}

QString SleepTimer::choiceLabel(Choice choice)
{
    switch (choice) {
    case Choice::off: return QStringLiteral("关闭");
    case Choice::endOfBook: return QStringLiteral("本书结束时");
    case Choice::minutes15: return QStringLiteral("15 分钟");
    case Choice::minutes30: return QStringLiteral("30 分钟");
    case Choice::minutes60: return QStringLiteral("60 分钟");
    }
    return {};
}

qint64 SleepTimer::_lengthMs(Choice choice) const
{
    switch (choice) {
    case Choice::minutes15: return 15 * _timing.minuteMs;
    case Choice::minutes30: return 30 * _timing.minuteMs;
    case Choice::minutes60: return 60 * _timing.minuteMs;
    // Zero stands for no countdown, which covers both off and the end of the book.
    default: return 0;
    }
}

void SleepTimer::setChoice(Choice choice)
{
    // Asked before _choice changes, since the answer depends on the old choice and its start time.
    const bool wasFading = isFading();
    _choice = choice;
    _stoppedAtBookEnd = false;
    if (wasFading && _player)
        _player->setVolume(1.0);
    if (_lengthMs(choice) > 0) {
        _started.start();
        _ticker.start();
    } else {
        _ticker.stop();
    }
    _lastShown = shownText();
    emit changed();
}

std::optional<qint64> SleepTimer::remainingMs() const
{
    const qint64 length = _lengthMs(_choice);
    if (length <= 0)
        return std::nullopt;
    return std::max<qint64>(0, length - _started.elapsed());
}

bool SleepTimer::isFading() const
{
    const std::optional<qint64> left = remainingMs();
    return left && *left <= _timing.fadeMs;
}

bool SleepTimer::restartIfFading()
{
    if (!isFading())
        return false;
    setChoice(_choice);
    return true;
}

QString SleepTimer::shownText() const
{
    if (_choice == Choice::endOfBook)
        return QStringLiteral("⏾ 本书结束");
    const std::optional<qint64> left = remainingMs();
    if (!left)
        return {};
    // Rounded up, so 59001 ms shows 1:00 and the last millisecond still shows 0:01.
    const qint64 seconds = (*left + 999) / 1000;
    return QStringLiteral("⏾ %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void SleepTimer::_tick()
{
    const std::optional<qint64> left = remainingMs();
    if (!left) {
        _ticker.stop();
        return;
    }
    if (*left <= 0) {
        _expire();
        return;
    }
    // The volume falls in a straight line: 2500 ms left of a 10000 ms fade gives 0.25.
    if (*left <= _timing.fadeMs && _player)
        _player->setVolume(double(*left) / double(_timing.fadeMs));
    const QString shown = shownText();
    // Several ticks fall within one second; comparing the text keeps changed() to about one a
    // second.
    if (shown != _lastShown) {
        _lastShown = shown;
        emit changed();
    }
}

void SleepTimer::_expire()
{
    _ticker.stop();
    // Turned off before the player is touched, so whatever reacts to the pause finds no timer
    // fading.
    _choice = Choice::off;
    if (_player) {
        // Paused before the volume goes back up, or the end of the fade would be heard at full
        // level.
        _player->pause();
        // Silent until now; the next play is at the usual level.
        _player->setVolume(1.0);
    }
    _lastShown.clear();
    emit changed();
    emit expired();
}
