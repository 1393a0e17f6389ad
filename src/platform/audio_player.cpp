#include "platform/audio_player.h"

#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <QCoroSignal>

#include <mpv/client.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

// Resolves one opening of MpvAudioPlayer: an empty text for success, else the failure.
class MpvOpenWaiter : public QObject {
    Q_OBJECT
signals:
    void settled(const QString &error);
};

namespace {


// reply_userdata of each observed property.
enum ObservedProperty : quint64 { timePos = 1, durationProp, pauseProp, coreIdle, eofReached };

AppError playerError(const QString &message)
{
    return AppError(ErrorKind::audioPlayer, message);
}

qint64 toMs(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return qint64(seconds * 1000.0);
}

// A header line that cannot split into two (no line breaks or NULs) and has a token name.
bool isSafeHeader(const QByteArray &name, const QByteArray &value)
{
    if (name.isEmpty())
        return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == ':')
            return false;
    }
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

} // namespace

AudioMedia AudioMedia::file(const QString &path)
{
    AudioMedia media;
    media._location = QUrl::fromLocalFile(path);
    media._isFile = true;
    return media;
}

AudioMedia AudioMedia::stream(const QUrl &url, Headers headers, bool followRedirects)
{
    AudioMedia media;
    media._location = url.adjusted(QUrl::RemoveUserInfo);
    media._headers = std::move(headers);
    media._followRedirects = followRedirects;
    return media;
}

QString AudioMedia::localFile() const
{
    return _isFile ? _location.toLocalFile() : QString();
}

QString AudioMedia::toString() const
{
    return _isFile ? localFile() : Diagnostics::redactUrl(_location);
}

QCoro::Task<void> AudioPlayer::open(const AudioMedia &media)
{
    if (media._isFile)
        return openFile(media.localFile());
    return openUrl(media._location, media._headers, media._followRedirects);
}

MpvAudioPlayer::MpvAudioPlayer(QObject *parent) : MpvAudioPlayer(Options{}, parent) {}

MpvAudioPlayer::MpvAudioPlayer(const Options &options, QObject *parent) : AudioPlayer(parent)
{
    _mpv = mpv_create();
    if (!_mpv)
        throw playerError(QStringLiteral("无法创建音频播放器"));

    const auto set = [this](const char *name, const QByteArray &value) {
        return mpv_set_option_string(_mpv, name, value.constData());
    };
    set("config", "no");
    set("terminal", "no");
    set("vo", "null");
    set("video", "no");
    set("idle", "yes");
    set("keep-open", "yes");
    // No sound device: play into the null output so positions (and page turns) still advance.
    set("audio-fallback-to-null", "yes");
    // Nothing but the file itself is opened: no helper scripts, no external downloaders, no
    // files or URLs that a crafted file refers to.
    set("load-scripts", "no");
    set("ytdl", "no");
    set("osc", "no");
    set("input-default-bindings", "no");
    set("access-references", "no");
    set("ordered-chapters", "no");
    set("pause", "yes");
    // Another speed keeps the voice's pitch (scaletempo), so a slowed lesson still sounds right.
    set("audio-pitch-correction", "yes");
    if (!options.audioOutput.isEmpty())
        set("ao", options.audioOutput.toUtf8());

    const int rc = mpv_initialize(_mpv);
    if (rc < 0) {
        mpv_terminate_destroy(_mpv);
        _mpv = nullptr;
        throw playerError(QStringLiteral("无法启动音频播放器: %1")
                              .arg(QString::fromUtf8(mpv_error_string(rc))));
    }

    mpv_observe_property(_mpv, timePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(_mpv, durationProp, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(_mpv, pauseProp, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(_mpv, coreIdle, "core-idle", MPV_FORMAT_FLAG);
    mpv_observe_property(_mpv, eofReached, "eof-reached", MPV_FORMAT_FLAG);

    // libmpv calls this on its own thread; the events are read on ours. One queued drain at a
    // time is enough, it reads everything that is there.
    mpv_set_wakeup_callback(
        _mpv,
        [](void *data) {
            auto *self = static_cast<MpvAudioPlayer *>(data);
            if (self->_drainQueued.exchange(true))
                return;
            QMetaObject::invokeMethod(self, [self] { self->_drainEvents(); }, Qt::QueuedConnection);
        },
        this);
}

MpvAudioPlayer::~MpvAudioPlayer()
{
    if (!_mpv)
        return;
    // After this returns libmpv no longer calls back; a drain still queued dies with QObject.
    mpv_set_wakeup_callback(_mpv, nullptr, nullptr);
    if (_pending) {
        std::shared_ptr<MpvOpenWaiter> waiter = std::move(_pending);
        emit waiter->settled(QStringLiteral("音频播放器已释放"));
    }
    mpv_terminate_destroy(_mpv);
    _mpv = nullptr;
}

QCoro::Task<void> MpvAudioPlayer::openFile(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        const QString message = QStringLiteral("音频文件不存在: %1").arg(path);
        emit errorOccurred(message);
        throw playerError(message);
    }
    // An absolute path is never taken for a protocol or an option by libmpv.
    const QString absolute = info.absoluteFilePath();
    const Headers none;
    QCoro::Task<void> opening = _open(absolute.toUtf8(), none, true, absolute);
    co_await std::move(opening);
}

QCoro::Task<void> MpvAudioPlayer::openUrl(const QUrl &url, const Headers &headers, bool followRedirects)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        const QString message =
            QStringLiteral("不支持的音频地址: %1").arg(Diagnostics::redactUrl(url));
        emit errorOccurred(message);
        throw playerError(message);
    }
    for (const auto &[name, value] : headers) {
        if (!isSafeHeader(name, value)) {
            // The header's value may be a credential: only its name is told.
            const QString message =
                QStringLiteral("无效的请求头: %1").arg(QString::fromLatin1(name.left(64)));
            emit errorOccurred(message);
            throw playerError(message);
        }
    }
    co_await _open(url.toEncoded(), headers, followRedirects, Diagnostics::redactUrl(url));
}

QCoro::Task<void> MpvAudioPlayer::_open(QByteArray target, Headers headers, bool followRedirects, QString shownName)
{
    if (_pending)
        _settleOpen(QStringLiteral("已被新的音频取代"));

    // Headers apply to every later opening, so each opening sets its own (none for a file):
    // one source's credentials never travel to another address.
    _setHeaders(headers, followRedirects);
    // Paused before the file loads, so opening never starts playback by itself.
    int paused = 1;
    mpv_set_property(_mpv, "pause", MPV_FORMAT_FLAG, &paused);
    _paused = true;
    _setPlaying(false);
    _eofReached = false;

    auto waiter = std::make_shared<MpvOpenWaiter>();
    _pending = waiter;
    _pendingReplyId = _nextReplyId++;
    _pendingEntryId = -1;
    _endedEntries.clear();
    _command({QByteArrayLiteral("loadfile"), target, QByteArrayLiteral("replace")}, _pendingReplyId);
    _setState(ProcessingState::loading);

    const QString error = co_await qCoro(waiter.get(), &MpvOpenWaiter::settled);
    // The player may be gone by now: only locals from here on.
    if (!error.isEmpty())
        throw playerError(QStringLiteral("无法打开音频 %1: %2").arg(shownName, error));
}

void MpvAudioPlayer::_setHeaders(const Headers &headers, bool followRedirects)
{
    // The HTTP reader's own redirect limit: none for an address whose headers stay with it.
    mpv_set_property_string(_mpv, "stream-lavf-o", followRedirects ? "" : "max_redirects=0");
    std::vector<QByteArray> lines;
    lines.reserve(size_t(headers.size()));
    for (const auto &[name, value] : headers)
        lines.push_back(name + QByteArrayLiteral(": ") + value);
    // A node list keeps values that contain commas whole (the text form splits on them).
    std::vector<mpv_node> items(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        items[i].format = MPV_FORMAT_STRING;
        items[i].u.string = const_cast<char *>(lines[i].constData());
    }
    mpv_node_list list{};
    list.num = int(items.size());
    list.values = items.data();
    mpv_node node{};
    node.format = MPV_FORMAT_NODE_ARRAY;
    node.u.list = &list;
    mpv_set_property(_mpv, "http-header-fields", MPV_FORMAT_NODE, &node);
}

void MpvAudioPlayer::_command(const QList<QByteArray> &args, quint64 replyId)
{
    std::vector<const char *> argv;
    argv.reserve(size_t(args.size()) + 1);
    for (const QByteArray &a : args)
        argv.push_back(a.constData());
    argv.push_back(nullptr);
    mpv_command_async(_mpv, replyId, argv.data());
}

void MpvAudioPlayer::_setPause(bool pause)
{
    int flag = pause ? 1 : 0;
    _paused = pause;
    mpv_set_property_async(_mpv, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void MpvAudioPlayer::play()
{
    if (_state == ProcessingState::idle)
        return;
    // Play after the end starts over, as a play button should.
    if (_state == ProcessingState::completed) {
        _command({QByteArrayLiteral("seek"), QByteArrayLiteral("0"), QByteArrayLiteral("absolute")});
        _seekFloor.reset();
        _eofReached = false;
        _setPosition(0);
    }
    _setPause(false);
    _setPlaying(true);
    _refreshState();
}

qint64 MpvAudioPlayer::livePosition() const
{
    double seconds = 0;
    if (!_mpv || !_fileLoaded || _seekFloor || mpv_get_property(_mpv, "time-pos", MPV_FORMAT_DOUBLE, &seconds) < 0)
        return _position;
    return toMs(seconds);
}

void MpvAudioPlayer::pause()
{
    _setPause(true);
    _setPlaying(false);
    _refreshState();
}

void MpvAudioPlayer::seek(qint64 positionMs)
{
    if (_state == ProcessingState::idle)
        return;
    positionMs = std::max<qint64>(positionMs, 0);
    // Never past the end: libmpv would stop there while the position stays where it was sent.
    if (_duration)
        positionMs = std::min(positionMs, *_duration);
    const QByteArray seconds = QByteArray::number(double(positionMs) / 1000.0, 'f', 3);
    _command({QByteArrayLiteral("seek"), seconds, QByteArrayLiteral("absolute+exact")});
    // Report the new position at once: while paused, libmpv may never send a fresh time-pos
    // for the target, and listeners (page sync) must still learn where playback now stands.
    _reportedPosition = -1;
    _seekFloor = std::max<qint64>(0, positionMs - 100);
    _setPosition(positionMs);
    if (_eofReached && (!_duration || positionMs < *_duration)) {
        _eofReached = false;
        _refreshState();
    }
}

void MpvAudioPlayer::stop()
{
    if (_pending)
        _settleOpen(QStringLiteral("播放已停止"));
    _command({QByteArrayLiteral("stop")});
    _setPause(true);
    _currentEntryId = -1;
    _fileLoaded = false;
    _seekFloor.reset();
    _eofReached = false;
    _setPlaying(false);
    _setPosition(0);
    _setDuration(std::nullopt);
    _setState(ProcessingState::idle);
}

void MpvAudioPlayer::setSpeed(double speed)
{
    speed = std::isfinite(speed) ? std::clamp(speed, 0.25, 4.0) : 1.0;
    AudioPlayer::setSpeed(speed);
    mpv_set_property_async(_mpv, 0, "speed", MPV_FORMAT_DOUBLE, &speed);
}

void MpvAudioPlayer::setVolume(double volume)
{
    volume = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 1.0;
    AudioPlayer::setVolume(volume);
    double percent = volume * 100.0;
    mpv_set_property_async(_mpv, 0, "volume", MPV_FORMAT_DOUBLE, &percent);
}

void MpvAudioPlayer::_settleOpen(const QString &error)
{
    std::shared_ptr<MpvOpenWaiter> waiter = std::move(_pending);
    _pending.reset();
    _pendingReplyId = 0;
    _pendingEntryId = -1;
    _endedEntries.clear();
    if (!error.isEmpty())
        _emitLater([this, error] { emit errorOccurred(error); });
    // The awaiting coroutine resumes from the event loop (QCoro queues it), never inside here.
    if (waiter)
        emit waiter->settled(error);
}

void MpvAudioPlayer::_emitLater(std::function<void()> emitter)
{
    if (_inDrain)
        _deferred.push_back(std::move(emitter));
    else
        emitter();
}

void MpvAudioPlayer::_drainEvents()
{
    _drainQueued = false;
    if (!_mpv)
        return;
    _inDrain = true;
    for (;;) {
        const mpv_event *event = mpv_wait_event(_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        _handleEvent(*event);
    }
    _inDrain = false;
    // Signals go out after the events are read: a listener may release the player.
    QPointer<MpvAudioPlayer> self(this);
    std::vector<std::function<void()>> deferred;
    deferred.swap(_deferred);
    for (auto &emitter : deferred) {
        if (!self)
            return;
        emitter();
    }
}

void MpvAudioPlayer::_handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *prop = static_cast<const mpv_event_property *>(event.data);
        const bool has = prop->format != MPV_FORMAT_NONE && prop->data;
        switch (event.reply_userdata) {
        case timePos:
            if (has && _fileLoaded) {
                const qint64 position = toMs(*static_cast<double *>(prop->data));
                if (_seekFloor && position < *_seekFloor)
                    break;
                // While paused libmpv may go back to the earlier value; keep guarding until
                // playback has run past the target.
                if (!_paused)
                    _seekFloor.reset();
                _setPosition(position);
            }
            break;
        case durationProp:
            _setDuration(has ? std::optional<qint64>(toMs(*static_cast<double *>(prop->data)))
                             : std::nullopt);
            break;
        case pauseProp:
            if (has) {
                _paused = *static_cast<int *>(prop->data) != 0;
                _setPlaying(!_paused && _state != ProcessingState::idle);
            }
            break;
        case coreIdle:
            if (has)
                _coreIdle = *static_cast<int *>(prop->data) != 0;
            break;
        case eofReached:
            _eofReached = has && *static_cast<int *>(prop->data) != 0;
            break;
        default:
            break;
        }
        _refreshState();
        break;
    }
    case MPV_EVENT_COMMAND_REPLY: {
        if (event.reply_userdata == 0 || event.reply_userdata != _pendingReplyId)
            break;
        if (event.error < 0) {
            _settleOpen(QString::fromUtf8(mpv_error_string(event.error)));
            break;
        }
        const auto *cmd = static_cast<const mpv_event_command *>(event.data);
        if (cmd && cmd->result.format == MPV_FORMAT_NODE_MAP) {
            const mpv_node_list *map = cmd->result.u.list;
            for (int i = 0; i < map->num; ++i)
                if (qstrcmp(map->keys[i], "playlist_entry_id") == 0
                    && map->values[i].format == MPV_FORMAT_INT64)
                    _pendingEntryId = map->values[i].u.int64;
        }
        // The file may have loaded or failed before the reply came.
        if (_pendingEntryId >= 0 && _endedEntries.contains(_pendingEntryId))
            _settleOpen(_endedEntries.value(_pendingEntryId));
        else if (_pendingEntryId >= 0 && _fileLoaded && _currentEntryId == _pendingEntryId)
            _settleOpen(QString());
        break;
    }
    case MPV_EVENT_START_FILE: {
        const auto *start = static_cast<const mpv_event_start_file *>(event.data);
        _currentEntryId = start->playlist_entry_id;
        _fileLoaded = false;
        _seekFloor.reset();
        _eofReached = false;
        _setPosition(0);
        _setDuration(std::nullopt);
        _setState(ProcessingState::loading);
        break;
    }
    case MPV_EVENT_FILE_LOADED: {
        _fileLoaded = true;
        double seconds = 0;
        if (mpv_get_property(_mpv, "duration", MPV_FORMAT_DOUBLE, &seconds) >= 0)
            _setDuration(toMs(seconds));
        _refreshState();
        if (_pending && _pendingEntryId >= 0 && _pendingEntryId == _currentEntryId)
            _settleOpen(QString());
        break;
    }
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        QString why;
        switch (end->reason) {
        case MPV_END_FILE_REASON_ERROR:
            why = QString::fromUtf8(mpv_error_string(end->error));
            break;
        case MPV_END_FILE_REASON_REDIRECT:
            // A playlist in disguise: its entries are other files or addresses, never played.
            why = QStringLiteral("不是音频文件");
            _command({QByteArrayLiteral("stop")});
            break;
        default:
            why = QStringLiteral("打开被中止");
            break;
        }
        if (end->playlist_entry_id == _currentEntryId) {
            _currentEntryId = -1;
            _fileLoaded = false;
            _seekFloor.reset();
            _eofReached = false;
            _paused = true; // the next opening pauses libmpv before it loads
            _setPlaying(false);
            _setPosition(0);
            _setDuration(std::nullopt);
            _setState(ProcessingState::idle);
        }
        if (_pending) {
            if (_pendingEntryId == end->playlist_entry_id)
                _settleOpen(why);
            else if (_pendingEntryId < 0)
                _endedEntries.insert(end->playlist_entry_id, why);
        } else if (end->reason == MPV_END_FILE_REASON_ERROR
                   || end->reason == MPV_END_FILE_REASON_REDIRECT) {
            _emitLater([this, why] { emit errorOccurred(QStringLiteral("播放失败: ") + why); });
        }
        break;
    }
    default:
        break;
    }
}

void MpvAudioPlayer::_refreshState()
{
    ProcessingState next;
    if (!_fileLoaded)
        next = _currentEntryId < 0 && !_pending ? ProcessingState::idle : ProcessingState::loading;
    else if (_eofReached)
        next = ProcessingState::completed;
    else if (!_paused && _coreIdle)
        next = ProcessingState::buffering;
    else
        next = ProcessingState::ready;
    _setState(next);
}

void MpvAudioPlayer::_setState(ProcessingState state)
{
    if (_state == state)
        return;
    _state = state;
    _emitLater([this, state] {
        emit processingStateChanged(state);
        if (state == ProcessingState::completed)
            emit completed();
    });
}

void MpvAudioPlayer::_setPlaying(bool playing)
{
    if (_playing == playing)
        return;
    _playing = playing;
    _emitLater([this, playing] { emit playingChanged(playing); });
}

void MpvAudioPlayer::_setPosition(qint64 positionMs)
{
    _position = positionMs;
    if (_reportedPosition == positionMs)
        return;
    _reportedPosition = positionMs;
    _emitLater([this, positionMs] { emit positionChanged(positionMs); });
}

void MpvAudioPlayer::_setDuration(std::optional<qint64> durationMs)
{
    if (_duration == durationMs)
        return;
    _duration = durationMs;
    _emitLater([this, durationMs] { emit durationChanged(durationMs); });
}

#include "audio_player.moc"
