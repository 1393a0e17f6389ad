#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <atomic>
#include <functional>
#include <vector>
#include <memory>
#include <optional>

// What an audio player opens: a local file, or an HTTP(S) address with the request headers
// that address needs (a source's sign-in, for example). The headers may hold a credential: only
// the player reads them, and every printable form names the address without user information.
class AudioMedia {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    AudioMedia() = default;
    static AudioMedia file(const QString &path);
    // followRedirects: false for an address whose headers must not travel to another server.
    static AudioMedia stream(const QUrl &url, Headers headers = {}, bool followRedirects = true);

    bool isFile() const { return _isFile; }
    bool isEmpty() const { return _location.isEmpty(); }
    // The file's path (files only).
    QString localFile() const;
    // A file URL, or the address without user information.
    const QUrl &location() const { return _location; }
    QString toString() const;

private:
    friend class AudioPlayer;
    QUrl _location;
    bool _isFile = false;
    Headers _headers;
    bool _followRedirects = true;
};

// The audio player of a screen: open a local file or an HTTP(S) URL, play, pause, seek, stop.
// Every report arrives on the UI thread as a signal. Positions and durations are whole
// milliseconds. "Playing" is the wish to play: it turns true on play() even while the audio
// is still buffering, and false on pause(), stop() and at the end of the audio.
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    enum class ProcessingState { idle, loading, buffering, ready, completed };
    Q_ENUM(ProcessingState)

    // Request headers for an HTTP URL, name and value, in order.
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit AudioPlayer(QObject *parent = nullptr) : QObject(parent) {}
    ~AudioPlayer() override = default;

    // Both complete when the audio is ready to play (paused at its start) and fail with
    // AppError("AudioPlayerException", ...) when it cannot be opened. Opening again replaces
    // the audio; an opening still under way then fails.
    virtual QCoro::Task<void> openFile(const QString &path) = 0;
    // followRedirects false: a redirect ends the opening instead of taking the headers along.
    virtual QCoro::Task<void> openUrl(const QUrl &url, const Headers &headers = {}, bool followRedirects = true) = 0;
    // Opens what the media names (the one way screens open audio).
    QCoro::Task<void> open(const AudioMedia &media);

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 positionMs) = 0;
    // Unloads the audio: position 0, duration unknown, state idle.
    virtual void stop() = 0;

    virtual qint64 position() const = 0;
    // Where the audio is this moment, asked of the engine rather than taken from its last
    // report (for a stop that must fall on its mark).
    virtual qint64 livePosition() const { return position(); }
    // Absent while unknown.
    virtual std::optional<qint64> duration() const = 0;
    virtual bool isPlaying() const = 0;
    virtual ProcessingState processingState() const = 0;

    // Playback rate (1.0 = as recorded), the pitch kept; positions stay the audio's own.
    // Volume 0..1 of the recording's own level. Both hold across openings.
    virtual void setSpeed(double speed) { _speed = speed; }
    double speed() const { return _speed; }
    virtual void setVolume(double volume) { _volume = volume; }
    double volume() const { return _volume; }

signals:
    void positionChanged(qint64 positionMs);
    void durationChanged(std::optional<qint64> durationMs);
    void playingChanged(bool playing);
    void processingStateChanged(AudioPlayer::ProcessingState state);
    // The audio played to its end (processing state completed).
    void completed();
    // Opening or playback failed; the text names no credentials.
    void errorOccurred(const QString &message);

private:
    double _speed = 1.0;
    double _volume = 1.0;
};

struct mpv_handle;
struct mpv_event;
class MpvOpenWaiter;

// The player over libmpv. Plays through the system's audio output, or silently (positions
// still advancing) on a machine without a sound device.
class MpvAudioPlayer : public AudioPlayer {
    Q_OBJECT
public:
    struct Options {
        // libmpv's audio output; empty for its default choice ("null" in tests).
        QString audioOutput;
    };

    // Throws AppError("AudioPlayerException", ...) when libmpv cannot start.
    explicit MpvAudioPlayer(QObject *parent = nullptr);
    MpvAudioPlayer(const Options &options, QObject *parent = nullptr);
    ~MpvAudioPlayer() override;

    QCoro::Task<void> openFile(const QString &path) override;
    QCoro::Task<void> openUrl(const QUrl &url, const Headers &headers = {}, bool followRedirects = true) override;
    void play() override;
    void pause() override;
    void seek(qint64 positionMs) override;
    void stop() override;
    void setSpeed(double speed) override;
    void setVolume(double volume) override;

    qint64 position() const override { return _position; }
    qint64 livePosition() const override;
    std::optional<qint64> duration() const override { return _duration; }
    bool isPlaying() const override { return _playing; }
    ProcessingState processingState() const override { return _state; }

private:
    QCoro::Task<void> _open(QByteArray target, Headers headers, bool followRedirects, QString shownName);
    void _setHeaders(const Headers &headers, bool followRedirects);
    void _command(const QList<QByteArray> &args, quint64 replyId = 0);
    void _setPause(bool pause);
    void _drainEvents();
    void _handleEvent(const mpv_event &event);
    // Signals raised while events are read go out once reading is over.
    void _emitLater(std::function<void()> emitter);
    void _settleOpen(const QString &error);
    void _setState(ProcessingState state);
    void _setPlaying(bool playing);
    void _setPosition(qint64 positionMs);
    void _setDuration(std::optional<qint64> durationMs);
    void _refreshState();

    mpv_handle *_mpv = nullptr;
    std::atomic_bool _drainQueued = false; // set from libmpv's thread
    quint64 _nextReplyId = 1;

    // The opening awaited by open*(): its loadfile reply id, and the playlist entry mpv made.
    std::shared_ptr<MpvOpenWaiter> _pending;
    quint64 _pendingReplyId = 0;
    qint64 _pendingEntryId = -1;
    qint64 _currentEntryId = -1; // the entry mpv is playing or starting
    bool _fileLoaded = false;
    // Entries that ended before the loadfile reply told which entry was ours.
    QHash<qint64, QString> _endedEntries;
    bool _inDrain = false;
    std::vector<std::function<void()>> _deferred;

    qint64 _position = 0;
    qint64 _reportedPosition = 0; // last position sent to listeners
    // After a seek libmpv may still report where its demuxer landed before the exact target
    // (a little earlier, and for good while paused); those reports are not the position.
    std::optional<qint64> _seekFloor;
    std::optional<qint64> _duration;
    bool _playing = false;
    bool _paused = true; // mpv's pause property as last reported
    bool _coreIdle = true;
    bool _eofReached = false;
    ProcessingState _state = ProcessingState::idle;
};
