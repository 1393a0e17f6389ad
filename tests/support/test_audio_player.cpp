/*
 * Stands in for a real player by keeping position, duration, playing flag and state in fields and
 * emitting the matching signals at once. Commands from the screen are recorded first and then
 * change the fields; the report functions move them as running audio would. Until an opening
 * succeeds the state stays idle, where play() and seek() are recorded but do nothing more.
 */
#include "support/test_audio_player.h"

#include "utils/app_error.h"

TestAudioPlayer::TestAudioPlayer(QObject *parent) : AudioPlayer(parent) {}

QCoro::Task<void> TestAudioPlayer::openFile(const QString &path)
{
    return _open(path, {}, QStringLiteral("openFile"));
}

QCoro::Task<void> TestAudioPlayer::openUrl(const QUrl &url, const Headers &headers, bool followRedirects)
{
    return _open(url.toString(), headers, QStringLiteral("openUrl"));
}

QCoro::Task<void> TestAudioPlayer::_open(const QString &target, const Headers &headers,
                                         const QString &name)
{
    // Recorded before the failure check, so failed openings show up too. The body never suspends
    // and so finishes within the call; a co_await added here could leave `target` dangling, since
    // openUrl() passes a temporary.
    _commands.append(Command{name, target, 0, headers});
    _setPlaying(false);
    if (!_openFailure.isEmpty()) {
        // Copied because a slot on errorOccurred may change the stored text. That text stays set,
        // so later openings fail as well until it is emptied. The throw reaches whoever awaits the
        // task, after the signal.
        const QString message = _openFailure;
        _setState(ProcessingState::idle);
        emit errorOccurred(message);
        throw AppError(ErrorKind::audioPlayer, message);
    }
    _openedTarget = target;
    _openedHeaders = headers;
    _setState(ProcessingState::ready);
    reportPosition(0);
    reportDuration(_durationOnOpen);
    co_return;
}

void TestAudioPlayer::play()
{
    _commands.append(Command{QStringLiteral("play"), {}, 0, {}});
    if (_state == ProcessingState::idle)
        return;
    // Playing again after the end starts over from 0.
    if (_state == ProcessingState::completed) {
        _setState(ProcessingState::ready);
        reportPosition(0);
    }
    _setPlaying(true);
}

void TestAudioPlayer::pause()
{
    _commands.append(Command{QStringLiteral("pause"), {}, 0, {}});
    _setPlaying(false);
}

void TestAudioPlayer::seek(qint64 positionMs)
{
    _commands.append(Command{QStringLiteral("seek"), {}, positionMs, {}});
    if (_state == ProcessingState::idle)
        return;
    // Negative positions become 0, but no positionChanged goes out; the test sends it with
    // reportPosition().
    _position = std::max<qint64>(positionMs, 0);
    // With a duration of 10000, a seek to 4000 leaves completed for ready, while one to 10000
    // stays completed. An unknown duration lets any seek leave it.
    if (_state == ProcessingState::completed && (!_duration || _position < *_duration))
        _setState(ProcessingState::ready);
}

void TestAudioPlayer::stop()
{
    _commands.append(Command{QStringLiteral("stop"), {}, 0, {}});
    _setPlaying(false);
    _openedTarget.clear();
    _openedHeaders.clear();
    reportPosition(0);
    reportDuration(std::nullopt);
    // The state goes last, so its listeners already find position 0 and no duration.
    _setState(ProcessingState::idle);
}

void TestAudioPlayer::reportPosition(qint64 positionMs)
{
    _position = positionMs;
    emit positionChanged(positionMs);
}

void TestAudioPlayer::reportDuration(std::optional<qint64> durationMs)
{
    _duration = durationMs;
    emit durationChanged(durationMs);
}

void TestAudioPlayer::reportCompleted()
{
    // With no known duration the position stays where it was.
    if (_duration)
        reportPosition(*_duration);
    _setPlaying(false);
    _setState(ProcessingState::completed);
}

void TestAudioPlayer::reportError(const QString &message)
{
    // The processing state is kept, unlike after a failed opening, which ends in idle.
    _setPlaying(false);
    emit errorOccurred(message);
}

QList<qint64> TestAudioPlayer::seeks() const
{
    QList<qint64> out;
    for (const Command &c : _commands)
        if (c.name == QLatin1String("seek"))
            out.append(c.positionMs);
    return out;
}

void TestAudioPlayer::_setPlaying(bool playing)
{
    // Repeating the current value emits nothing, so two play() calls in a row signal once.
    if (_playing == playing)
        return;
    _playing = playing;
    emit playingChanged(playing);
}

void TestAudioPlayer::_setState(ProcessingState state)
{
    if (_state == state)
        return;
    _state = state;
    emit processingStateChanged(state);
    // Follows the state signal, and comes once for each entry into completed.
    if (state == ProcessingState::completed)
        emit completed();
}
