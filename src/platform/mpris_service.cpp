/*
 * Publishes the player as an MPRIS object on D-Bus. Two adaptors owned by MprisService expose its
 * state as properties and pass incoming calls to its receive methods, which emit Qt signals for
 * the application to act on. In the other direction, setTrack and setStatus store new state and
 * announce it with PropertiesChanged. Nothing is sent until start() has registered the object and
 * a name, but state set earlier is kept and can be read afterwards. Times are microseconds on the
 * bus and milliseconds inside the application.
 */
#include "platform/mpris_service.h"

#include "utils/diagnostics.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QUrl>

namespace {

const QString kPrefix = QStringLiteral("MPRIS: ");
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

} // namespace

// org.mpris.MediaPlayer2: who we are. Raise and Quit are not offered (the window is the app).
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    explicit MprisRootAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Pelloro Zorvia"); }
    QString desktopEntry() const { return QStringLiteral("pelloro-zorvia"); }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }
public slots:
    // Both do nothing, in line with CanRaise and CanQuit being false.
    void Raise() {}
    void Quit() {}
};

// org.mpris.MediaPlayer2.Player: the controls and what plays.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canControlTrack)
    Q_PROPERTY(bool CanGoPrevious READ canControlTrack)
    Q_PROPERTY(bool CanPlay READ canControlTrack)
    Q_PROPERTY(bool CanPause READ canControlTrack)
    Q_PROPERTY(bool CanSeek READ canControlTrack)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    // The service is also the parent, so Qt deletes the adaptor with it and the plain _service
    // pointer needs no ownership.
    explicit MprisPlayerAdaptor(MprisService *service) : QDBusAbstractAdaptor(service), _service(service) {}
    QString playbackStatus() const { return _service->playbackStatus(); }
    // Backs Rate, MinimumRate and MaximumRate alike, which tells clients that the speed cannot be
    // changed.
    double rate() const { return 1.0; }
    QVariantMap metadata() const { return _service->metadata(); }
    double volume() const { return 1.0; }
    qlonglong position() const { return _service->positionUs(); }
    // One getter answers five Can... properties. setTrack lists the same five by name when a track
    // appears or goes, so a property added here must be added there too.
    bool canControlTrack() const { return _service->hasTrack(); }
    bool canControl() const { return true; }
public slots:
    void Play() { _service->receive(MprisService::Command::play); }
    void Pause() { _service->receive(MprisService::Command::pause); }
    void PlayPause() { _service->receive(MprisService::Command::playPause); }
    void Stop() { _service->receive(MprisService::Command::stop); }
    void Next() { _service->receive(MprisService::Command::next); }
    void Previous() { _service->receive(MprisService::Command::previous); }
    void Seek(qlonglong offsetUs) { _service->receiveSeek(offsetUs); }
    void SetPosition(const QDBusObjectPath &trackId, qlonglong positionUs)
    {
        // Unwraps the object path to plain text, the form receiveSetPosition compares with
        // _trackId().
        _service->receiveSetPosition(trackId.path(), positionUs);
    }
    // Ignores the address, matching the empty list of supported schemes.
    void OpenUri(const QString &) {}
signals:
    // QtDBus relays an adaptor's signals to the bus, so emitting this from notifySeeked is enough
    // to reach clients.
    void Seeked(qlonglong positionUs);

private:
    MprisService *_service;
};

QString MprisService::defaultServiceName()
{
    return QStringLiteral("org.mpris.MediaPlayer2.pelloro_zorvia");
}

MprisService::MprisService(QDBusConnection bus, QString serviceName, QObject *parent)
    : QObject(parent), _bus(std::move(bus)), _serviceName(std::move(serviceName))
{
    // The adaptors are children of this object and export their interfaces on its path.
    _root = new MprisRootAdaptor(this);
    // Both adaptors must exist before start(), because registerObject with ExportAdaptors exports
    // the ones it finds among this object's children.
    _player = new MprisPlayerAdaptor(this);
}

MprisService::~MprisService()
{
    if (_registered) {
        // _serviceName is the name really held, since start() overwrites it when it falls back to
        // the instance name.
        _bus.unregisterObject(kObjectPath);
        _bus.unregisterService(_serviceName);
    }
}

bool MprisService::start()
{
    if (_registered)
        return true;
    if (!_bus.isConnected()) {
        Diagnostics::log(kPrefix, QStringLiteral("❌ no session bus; media controls are off"));
        return false;
    }
    // The object is registered before the name, so a client that sees the name appear can already
    // read its properties.
    if (!_bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        Diagnostics::log(kPrefix, QStringLiteral("❌ cannot publish %1").arg(kObjectPath));
        return false;
    }
    // A second copy of the program takes an instance name of its own, as MPRIS provides.
    const QString instanceName =
        _serviceName + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
    if (!_bus.registerService(_serviceName)) {
        // With neither name available the object is withdrawn again, which leaves the state as
        // before the call and lets start() be tried later.
        if (!_bus.registerService(instanceName)) {
            _bus.unregisterObject(kObjectPath);
            Diagnostics::log(kPrefix, QStringLiteral("❌ cannot take the name %1").arg(_serviceName));
            return false;
        }
        _serviceName = instanceName;
    }
    _registered = true;
    return true;
}

QString MprisService::playbackStatus() const
{
    switch (_status) {
    case Status::playing: return QStringLiteral("Playing");
    case Status::paused: return QStringLiteral("Paused");
    case Status::stopped: break;
    }
    return QStringLiteral("Stopped");
}

// The id is an object path whose last part is the running number, for example
// /org/pelloro_zorvia/track/3. Clients send it back with SetPosition.
QString MprisService::_trackId() const
{
    return QStringLiteral("/org/pelloro_zorvia/track/%1").arg(_trackNumber);
}

// Without a track the map is empty. Optional keys are left out rather than sent empty, so a length
// of 0 means not known.
QVariantMap MprisService::metadata() const
{
    QVariantMap map;
    if (!_track)
        return map;
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(_trackId())));
    map.insert(QStringLiteral("xesam:title"), _track->title);
    // Widened before multiplying, so the product is computed in 64 bits: 1500 ms becomes 1500000.
    if (_track->lengthMs > 0)
        map.insert(QStringLiteral("mpris:length"), qlonglong(_track->lengthMs) * 1000);
    if (!_track->coverPath.isEmpty())
        map.insert(QStringLiteral("mpris:artUrl"),
                   QString::fromUtf8(QUrl::fromLocalFile(_track->coverPath).toEncoded()));
    return map;
}

// Asks the position source at each read instead of storing a value, and gives 0 without a track or
// a source.
qint64 MprisService::positionUs() const
{
    return _track && _positionSource ? _positionSource() * 1000 : 0;
}

void MprisService::setTrack(std::optional<Track> track)
{
    if (track == _track)
        return;
    // Must be read before _track is replaced below, or the appearance of a track could not be told
    // from a mere change.
    const bool wasThere = _track.has_value();
    // Title and cover decide whether it is the same item. A track first set with length 0 and then
    // with 180000 keeps its number, and its metadata is sent again with the length 180000000.
    const bool sameTitle = track && _track && track->title == _track->title
        && track->coverPath == _track->coverPath;
    // A new item gets a new id; a length learnt later is the same item.
    if (track && !sameTitle)
        ++_trackNumber;
    _track = std::move(track);
    // metadata() reads _track and _trackNumber, so both have to be updated before this line.
    QVariantMap changed{{QStringLiteral("Metadata"), metadata()}};
    if (wasThere != _track.has_value()) {
        for (const char *name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek"})
            changed.insert(QString::fromLatin1(name), _track.has_value());
    }
    // Clearing the track also stops playback. The status is assigned before playbackStatus() reads
    // it, so the one signal carries both the empty metadata and "Stopped".
    if (!_track)
        _status = Status::stopped, changed.insert(QStringLiteral("PlaybackStatus"), playbackStatus());
    _propertiesChanged(changed);
}

void MprisService::setStatus(Status status)
{
    if (status == _status)
        return;
    _status = status;
    _propertiesChanged({{QStringLiteral("PlaybackStatus"), playbackStatus()}});
}

void MprisService::notifySeeked(qint64 positionMs)
{
    if (_registered)
        emit _player->Seeked(qlonglong(positionMs) * 1000);
}

// QtDBus does not announce property changes of adaptors by itself, so the standard signal is built
// by hand. The last argument, the list of properties without a sent value, is empty because the
// new values travel in changed.
void MprisService::_propertiesChanged(const QVariantMap &changed)
{
    if (!_registered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    _bus.send(signal);
}

// Passed on even without a track, unlike the two seek requests, so the receiver of the signal has
// to handle that case.
void MprisService::receive(Command command)
{
    emit commandReceived(command);
}

void MprisService::receiveSeek(qint64 offsetUs)
{
    // The offset is signed, and the division drops the fraction towards zero: -5000000 becomes
    // -5000 ms, and 999 becomes 0.
    if (_track)
        emit seekByRequested(offsetUs / 1000);
}

// The id check covers a client that still shows the previous item: a request for track/3 arriving
// after the change to track/4 does not move the new one.
void MprisService::receiveSetPosition(const QString &trackId, qint64 positionUs)
{
    // MPRIS: a position for another item, or outside the item, is ignored.
    if (!_track || trackId != _trackId() || positionUs < 0)
        return;
    // The end itself is allowed: with a length of 180000 ms, 180000000 passes and 180000001 is
    // dropped. An unknown length sets no upper limit.
    if (_track->lengthMs > 0 && positionUs > _track->lengthMs * 1000)
        return;
    emit seekToRequested(positionUs / 1000);
}

#include "mpris_service.moc"
