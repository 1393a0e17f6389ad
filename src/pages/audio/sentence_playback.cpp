#include "pages/audio/sentence_playback.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

} // namespace

SentencePlayback::SentencePlayback(AudioPlayer *player, QObject *parent)
    : QObject(parent), _player(player), _clock(monotonicMs)
{
    _shadowTimer.setSingleShot(true);
    connect(&_shadowTimer, &QTimer::timeout, this, [this] { _startSentence(_currentIndex, false); });
    _stopTimer.setSingleShot(true);
    _stopTimer.setTimerType(Qt::PreciseTimer);
    connect(&_stopTimer, &QTimer::timeout, this, [this] {
        // Not after a seek or during a stall; and the audio itself is asked where it is, as on
        // a busy machine it runs behind the clock.
        if (!_stopIsPending() || !isAdvancing() || _pendingSeek)
            return;
        const qint64 left = *_stopMark - clockStopLeadMs - _player->livePosition();
        if (left <= 0)
            _stopAtSentenceEnd();
        else
            _armStopTimer(left);
    });
}

SentencePlayback::~SentencePlayback()
{
    unsubscribe();
}

void SentencePlayback::setClock(Clock clock)
{
    _clock = clock ? std::move(clock) : Clock(monotonicMs);
    // Times taken with the other clock mean nothing now.
    _pendingSeek.reset();
    _anchorAt = _now();
}

qint64 SentencePlayback::_now() const
{
    return _clock();
}

void SentencePlayback::setSentences(QList<SentenceSegment> sentences)
{
    _sentences = std::move(sentences);
    emit changed();
}

void SentencePlayback::subscribe()
{
    if (!_player || !_subscriptions.isEmpty())
        return;
    _duration = _player->duration().value_or(0);
    _setAnchor(_player->position());
    _subscriptions << connect(_player, &AudioPlayer::positionChanged, this, &SentencePlayback::_onPosition);
    _subscriptions << connect(_player, &AudioPlayer::durationChanged, this, &SentencePlayback::_onDuration);
    _subscriptions << connect(_player, &AudioPlayer::playingChanged, this, &SentencePlayback::_onStateChanged);
    _subscriptions << connect(_player, &AudioPlayer::processingStateChanged, this, &SentencePlayback::_onStateChanged);
    _wasAdvancing = isAdvancing();
}

void SentencePlayback::unsubscribe()
{
    for (const QMetaObject::Connection &c : std::as_const(_subscriptions))
        disconnect(c);
    _subscriptions.clear();
}

void SentencePlayback::start()
{
    if (!_player)
        return;
    if (_sentenceMode && _hasSentenceData()) {
        _currentIndex = 0;
        _playSentence(0);
    } else {
        _player->play();
    }
}

bool SentencePlayback::isAdvancing() const
{
    return _player && _player->isPlaying() && _player->processingState() == AudioPlayer::ProcessingState::ready;
}

qint64 SentencePlayback::shownPosition() const
{
    // The last report, or the target of a seek the player has not reported yet.
    const qint64 base = _anchorPosition;
    if (!isAdvancing())
        return base;
    qint64 shown = base + std::clamp<qint64>(_audioTime(_now() - _anchorAt), 0, maxLeadMs);
    if (_shownFloor)
        shown = std::max(shown, *_shownFloor);
    // Not past the point where the pending stop pauses the audio: the picture would have to
    // step back when the pause report comes.
    if (_sentenceMode && _pendingStop && _stopMark && _hasSentenceData())
        shown = std::min(shown, std::max(base, *_stopMark - stopLeadMs));
    if (_duration > 0)
        shown = std::min(shown, std::max(base, _duration));
    return shown;
}

qint64 SentencePlayback::_audioTime(qint64 wallMs) const
{
    const double speed = _player ? _player->speed() : 1.0;
    return qint64(double(wallMs) * (speed > 0 ? speed : 1.0));
}

void SentencePlayback::_setAnchor(qint64 positionMs)
{
    _anchorPosition = positionMs;
    _anchorAt = _now();
}

bool SentencePlayback::_isStale(qint64 positionMs)
{
    if (!_pendingSeek)
        return false;
    const qint64 since = _now() - _pendingSeek->at;
    const bool fits = positionMs >= _pendingSeek->target - seekSlackMs
        && positionMs <= _pendingSeek->target + _audioTime(std::max<qint64>(since, 0)) + seekSlackMs;
    if (fits || since > seekSettleMs || since < 0) {
        _pendingSeek.reset();
        return false;
    }
    return true;
}

void SentencePlayback::_onPosition(qint64 positionMs)
{
    // A report the player had under way before the last seek is where the audio was, not where
    // it is: taken for the position, it could stop a sentence that has only just begun.
    if (_isStale(positionMs))
        return;
    // A report a little behind what is already shown is the report's own lag, not the audio
    // going back: hold the picture there until the audio has caught up.
    // (Not after a gap in the reports: the picture only guessed then.)
    const qint64 shownBefore = shownPosition();
    const bool reportsFlowing = _now() - _anchorAt < maxLeadMs;
    if (isAdvancing() && reportsFlowing && positionMs < shownBefore && shownBefore - positionMs <= jitterMs)
        _shownFloor = shownBefore;
    else
        _shownFloor.reset();
    _position = positionMs;
    _setAnchor(positionMs);
    _updateCurrentSentenceIndex(positionMs);
    emit changed();

    if (!_stopIsPending()) {
        _stopTimer.stop();
        return;
    }
    if (positionMs >= *_stopMark - stopLeadMs) {
        _stopAtSentenceEnd();
        return;
    }
    // Reports come every 50 ms or so, but on a busy machine (right after an analysis, say)
    // they can be a few hundred apart: a stop that is near is timed by the clock instead of
    // waiting for the first report past it.
    _armStopTimer(*_stopMark - clockStopLeadMs - positionMs);
}

void SentencePlayback::_armStopTimer(qint64 audioLeftMs)
{
    const qint64 wall = qint64(double(audioLeftMs) / (_player->speed() > 0 ? _player->speed() : 1.0));
    if (wall <= maxLeadMs)
        _stopTimer.start(int(std::max<qint64>(wall, 1)));
    else
        _stopTimer.stop();
}

bool SentencePlayback::_stopIsPending() const
{
    return _sentenceMode && _pendingStop && _hasSentenceData() && _player && _player->isPlaying() && _stopMark;
}

void SentencePlayback::_stopAtSentenceEnd()
{
    _stopTimer.stop();
    _pendingStop = false;
    _player->pause();
    _stoppedAtEnd = true;
    _onSentenceEnd();
    emit changed();
}

void SentencePlayback::_onSentenceEnd()
{
    if (_repeatsLeft <= 0 || _currentIndex < 0 || _currentIndex >= _sentences.size())
        return;
    --_repeatsLeft;
    if (!_shadowingPause) {
        _startSentence(_currentIndex, false);
        return;
    }
    const SentenceSegment &sentence = _sentences.at(_currentIndex);
    const double speed = _player && _player->speed() > 0 ? _player->speed() : 1.0;
    _shadowTimer.start(int(std::max<qint64>(1, qint64(double(sentence.end - sentence.start) / speed))));
    emit changed();
}

void SentencePlayback::stopRepeats()
{
    _shadowTimer.stop();
    _repeatsLeft = 0;
    emit changed();
}

void SentencePlayback::setRepeat(int count, bool shadowingPause)
{
    _repeatCount = std::max(1, count);
    _shadowingPause = shadowingPause;
    _repeatsLeft = std::min(_repeatsLeft, _repeatCount - 1);
    if (!_shadowingPause && _shadowTimer.isActive()) {
        _shadowTimer.stop();
        _startSentence(_currentIndex, false);
    }
    emit changed();
}

void SentencePlayback::_onDuration(std::optional<qint64> durationMs)
{
    if (!durationMs || *durationMs == _duration)
        return;
    _duration = *durationMs;
    emit changed();
}

void SentencePlayback::_onStateChanged()
{
    // The clock starts again from the last report whenever the audio starts or stops moving.
    const bool advancing = isAdvancing();
    if (advancing != _wasAdvancing) {
        _setAnchor(_anchorPosition);
        _shownFloor.reset();
        _wasAdvancing = advancing;
    }
    emit changed();
}

void SentencePlayback::_updateCurrentSentenceIndex(qint64 positionMs)
{
    if (_sentences.isEmpty())
        return;
    for (const SentenceSegment &s : std::as_const(_sentences)) {
        if (s.start <= positionMs && positionMs < s.end) {
            _currentIndex = s.index;
            return;
        }
    }
    // Beyond the last start the last sentence stays current; in a gap or before the first
    // sentence the index stays as it was.
    if (positionMs >= _sentences.last().start)
        _currentIndex = _sentences.last().index;
}

void SentencePlayback::_playSentence(qint64 index)
{
    _startSentence(index, true);
}

void SentencePlayback::_startSentence(qint64 index, bool fresh)
{
    if (!_player || _sentences.isEmpty() || index < 0 || index >= _sentences.size())
        return;
    _shadowTimer.stop();
    if (fresh)
        _repeatsLeft = _sentenceMode ? _repeatCount - 1 : 0;
    const SentenceSegment sentence = _sentences.at(index);
    _currentIndex = index;
    seekTo(sentence.start + startOffsetMs);
    if (_sentenceMode) {
        _stopMark = sentence.end;
        _pendingStop = true;
    } else {
        _stopMark.reset();
        _pendingStop = false;
    }
    _player->play();
    emit changed();
}

void SentencePlayback::_playNextSentence()
{
    _playSentence(_currentIndex + 1);
}

void SentencePlayback::_playPreviousSentence()
{
    _playSentence(_currentIndex - 1);
}

void SentencePlayback::_repeatCurrentSentence()
{
    _playSentence(_currentIndex);
}

void SentencePlayback::_stepSentences(qint64 count)
{
    if (_sentences.isEmpty())
        return;
    const qint64 target = std::clamp<qint64>(_currentIndex + count, 0, _sentences.size() - 1);
    if (target != _currentIndex)
        _playSentence(target);
}

void SentencePlayback::_playOrPause()
{
    if (!_player)
        return;
    // Play during the shadowing pause ends the pause and goes on with the repeats.
    if (_shadowTimer.isActive()) {
        _shadowTimer.stop();
        _startSentence(_currentIndex, false);
        return;
    }
    if (_player->isPlaying()) {
        _pendingStop = false;
        _repeatsLeft = 0;
        _player->pause();
        return;
    }
    if (_stoppedAtEnd && _sentenceMode && _hasSentenceData()) {
        // The sentence has been heard to its end: play goes on with the next one (the last
        // one, heard, plays again).
        _playSentence(std::min<qint64>(_currentIndex + 1, _sentences.size() - 1));
        return;
    }
    _stoppedAtEnd = false;
    if (_sentenceMode && _hasSentenceData()) {
        if (_currentIndex < 0 || _currentIndex >= _sentences.size())
            _currentIndex = 0;
        _stopMark = _sentences.at(_currentIndex).end;
        _pendingStop = true;
    } else {
        _stopMark.reset();
        _pendingStop = false;
    }
    _player->play();
}

void SentencePlayback::_toggleSentenceMode(bool on)
{
    _sentenceMode = on;
    if (!on) {
        _shadowTimer.stop();
        _repeatsLeft = 0;
        _pendingStop = false;
        _stopMark.reset();
    } else if (isPlaying() && _hasSentenceData()) {
        // Stops at the end of the sentence now heard; in a gap, at the end of the next one.
        const qint64 at = shownPosition();
        const auto playing = std::find_if(_sentences.cbegin(), _sentences.cend(), [at](const SentenceSegment &s) {
            return s.end - stopLeadMs > at;
        });
        if (playing != _sentences.cend()) {
            _stopMark = playing->end;
            _pendingStop = true;
        }
    }
    emit changed();
}

void SentencePlayback::seekTo(qint64 positionMs)
{
    if (!_player)
        return;
    _shadowTimer.stop();
    _shownFloor.reset();
    _stoppedAtEnd = false;
    // The player may report the target at once; that report is judged without the old seek.
    _pendingSeek.reset();
    _player->seek(positionMs);
    _pendingSeek = PendingSeek{positionMs, _now()};
    // The player reports the new position itself; until it does, the picture starts from the
    // target, not from where the audio was.
    _setAnchor(positionMs);
}
