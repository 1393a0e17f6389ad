#pragma once

#include "data/models/audio_analysis.h"
#include "platform/audio_player.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

// The sentence player's playback, apart from any widget: which sentence is current, playing one
// sentence and pausing at its end, play/pause, sentence mode, previous / next / repeat. It
// drives the screen's audio player and follows its reports; the screen rebuilds on `changed`.
//
// It also keeps the position the screen shows between two reports of the player: while the
// audio runs, the shown position advances with a monotonic clock from the last report, so the
// waveform and the slider move at the display's frame rate rather than the player's report
// rate. It never runs ahead of the point where a pending sentence stop pauses the audio, nor
// past the end, nor further than a report interval beyond the last report.
class SentencePlayback : public QObject {
    Q_OBJECT
public:
    // Monotonic milliseconds (tests hand in a clock they drive).
    using Clock = std::function<qint64()>;

    // Playback pauses at the first report at or after the stop mark less this (a report is
    // already a little old when it arrives)...
    static constexpr qint64 stopLeadMs = 30;
    // ...or, when a report shortly before says the stop is near, by the clock this far before
    // the mark.
    static constexpr qint64 clockStopLeadMs = 10;
    // A sentence starts this far after its recorded start.
    static constexpr qint64 startOffsetMs = 10;
    // The shown position runs at most this far ahead of the last report (a player reports at
    // least every 150 ms while it plays; a stalled stream must not run away).
    static constexpr qint64 maxLeadMs = 250;
    // A report this little behind the shown position is taken as jitter: the shown position
    // holds until the audio catches up instead of stepping back.
    static constexpr qint64 jitterMs = 100;
    // After a seek, a report further than this from where the audio can be by now (the
    // target plus the time since) is from before the seek; such reports are passed over until
    // one fits, or until this long has gone by.
    static constexpr qint64 seekSlackMs = 250;
    static constexpr qint64 seekSettleMs = 2000;

    explicit SentencePlayback(AudioPlayer *player, QObject *parent = nullptr);
    ~SentencePlayback() override;

    AudioPlayer *player() const { return _player; }
    // An empty clock restores the monotonic one.
    void setClock(Clock clock);

    void setSentences(QList<SentenceSegment> sentences);
    const QList<SentenceSegment> &sentences() const { return _sentences; }
    bool _hasSentenceData() const { return !_sentences.isEmpty(); }

    // Takes the player's duration (0 while unknown) and subscribes to its positions,
    // durations and states. Once only.
    void subscribe();
    // Cancels the subscriptions (those that exist).
    void unsubscribe();
    // The first playback after opening: sentence 0 in sentence mode when there are sentences,
    // otherwise plain playback from the beginning.
    void start();

    qint64 position() const { return _position; }
    qint64 duration() const { return _duration; }
    qint64 currentSentenceIndex() const { return _currentIndex; }
    bool sentenceMode() const { return _sentenceMode; }
    std::optional<qint64> stopMark() const { return _stopMark; }
    bool pendingStop() const { return _pendingStop; }
    bool stoppedAtSentenceEnd() const { return _stoppedAtEnd; }
    bool isPlaying() const { return _player && _player->isPlaying(); }

    // The position to show now (see the class comment).
    qint64 shownPosition() const;
    // Whether the shown position may move by itself now (the screen then follows it frame by
    // frame).
    bool isAdvancing() const;

    // --- what the screen calls -------------------------------------------------------------
    // A position report of the player.
    void _onPosition(qint64 positionMs);
    void _onDuration(std::optional<qint64> durationMs);
    void _updateCurrentSentenceIndex(qint64 positionMs);
    void _playSentence(qint64 index);
    void _playNextSentence();
    void _playPreviousSentence();
    void _repeatCurrentSentence();
    // Plays the sentence `count` places later (earlier when negative), or the last (first)
    // one when fewer lie that way; nothing when already there.
    void _stepSentences(qint64 count);
    // Pauses when playing. Otherwise, after a sentence has stopped at its end, plays the next
    // one; else plays on from the present position (in sentence mode to the current end).
    void _playOrPause();
    // Turned on while playing, the sentence now playing stops at its end.
    void _toggleSentenceMode(bool on);
    // Moves the audio (the slider); the shown position goes there at once.
    void seekTo(qint64 positionMs);

    // In sentence mode each sentence plays this many times (1, 2, 3 or 5); with the shadowing
    // pause, the audio rests between two plays as long as the sentence takes to say, for the
    // listener to say it after.
    void setRepeat(int count, bool shadowingPause);
    int repeatCount() const { return _repeatCount; }
    bool shadowingPause() const { return _shadowingPause; }
    // Plays of the current sentence still to come after this one.
    int repeatsLeft() const { return _repeatsLeft; }
    bool isInShadowingPause() const { return _shadowTimer.isActive(); }
    // The current sentence plays no more this time (a pause or stop from the listener).
    void stopRepeats();

signals:
    // Something the screen shows has changed: rebuild.
    void changed();

private:
    // fresh: a new request (its repeats start over); otherwise one of the repeats.
    void _startSentence(qint64 index, bool fresh);
    void _onSentenceEnd();
    bool _stopIsPending() const;
    void _stopAtSentenceEnd();
    // Times the stop when it is less than a report interval of audio away.
    void _armStopTimer(qint64 audioLeftMs);
    // Elapsed wall time as audio time at the player's speed.
    qint64 _audioTime(qint64 wallMs) const;
    void _setAnchor(qint64 positionMs);
    // Whether a report comes from before the last seek (and is to be passed over).
    bool _isStale(qint64 positionMs);
    void _onStateChanged();
    qint64 _now() const;

    QPointer<AudioPlayer> _player;
    Clock _clock;
    QList<SentenceSegment> _sentences;
    qint64 _position = 0;
    qint64 _duration = 0;
    qint64 _currentIndex = 0;
    bool _sentenceMode = true;
    std::optional<qint64> _stopMark;
    bool _pendingStop = false;
    // Set when a sentence stop paused the audio; any later operation clears it.
    bool _stoppedAtEnd = false;

    // The last report and when it came, for the shown position.
    qint64 _anchorPosition = 0;
    qint64 _anchorAt = 0;
    // The last seek not yet confirmed by a report that fits it: its target and when it was made.
    struct PendingSeek {
        qint64 target = 0;
        qint64 at = 0;
    };
    std::optional<PendingSeek> _pendingSeek;
    // Set when a report stepped back a little: the shown position holds at it until passed.
    std::optional<qint64> _shownFloor;
    bool _wasAdvancing = false;

    int _repeatCount = 1;
    bool _shadowingPause = false;
    int _repeatsLeft = 0;
    QTimer _shadowTimer;
    QTimer _stopTimer;

    QList<QMetaObject::Connection> _subscriptions;
};
