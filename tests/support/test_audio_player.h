#pragma once

#include "platform/audio_player.h"

#include <QList>
#include <QString>
#include <QUrl>

// A player for screen tests: it opens nothing and reports what the test tells it to, on the
// spot. It records every command so a test can check what the screen asked for.
class TestAudioPlayer : public AudioPlayer {
    Q_OBJECT
public:
    explicit TestAudioPlayer(QObject *parent = nullptr);

    // --- what the screen calls ---
    QCoro::Task<void> openFile(const QString &path) override;
    QCoro::Task<void> openUrl(const QUrl &url, const Headers &headers = {}, bool followRedirects = true) override;
    void play() override;
    void pause() override;
    void seek(qint64 positionMs) override;
    void stop() override;
    qint64 position() const override { return _position; }
    qint64 livePosition() const override { return _livePosition.value_or(_position); }
    std::optional<qint64> duration() const override { return _duration; }
    bool isPlaying() const override { return _playing; }
    ProcessingState processingState() const override { return _state; }

    // --- what the test sets up before an opening ---
    // The next openings fail with this text (empty: they succeed).
    void setOpenFailure(const QString &message) { _openFailure = message; }
    // The duration an opening reports (absent: unknown until reportDuration).
    void setDurationOnOpen(std::optional<qint64> durationMs) { _durationOnOpen = durationMs; }

    // --- what the test reports as the audio runs ---
    void reportPosition(qint64 positionMs);
    void reportDuration(std::optional<qint64> durationMs);
    // Plays to the end: position at the duration, paused, completed.
    void reportCompleted();
    void reportError(const QString &message);
    // Where the audio is when asked between reports (absent: the last report).
    void setLivePosition(std::optional<qint64> positionMs) { _livePosition = positionMs; }
    // A stream that waits for data (buffering) or has it again (ready).
    void reportBuffering(bool buffering) { _setState(buffering ? ProcessingState::buffering : ProcessingState::ready); }

    // --- what the test checks ---
    struct Command {
        QString name; // "openFile", "openUrl", "play", "pause", "seek", "stop"
        QString target; // path or URL
        qint64 positionMs = 0;
        Headers headers;
    };
    const QList<Command> &commands() const { return _commands; }
    QList<qint64> seeks() const;
    QString openedTarget() const { return _openedTarget; }
    Headers openedHeaders() const { return _openedHeaders; }
    void clearCommands() { _commands.clear(); }

private:
    QCoro::Task<void> _open(const QString &target, const Headers &headers, const QString &name);
    void _setPlaying(bool playing);
    void _setState(ProcessingState state);

    QList<Command> _commands;
    QString _openFailure;
    std::optional<qint64> _durationOnOpen;
    QString _openedTarget;
    Headers _openedHeaders;
    qint64 _position = 0;
    std::optional<qint64> _livePosition;
    std::optional<qint64> _duration;
    bool _playing = false;
    ProcessingState _state = ProcessingState::idle;
};
