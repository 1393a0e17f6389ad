#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class MprisRootAdaptor;
class MprisPlayerAdaptor;

// The desktop's media controls over D-Bus (MPRIS 2): desktop media widgets, media keys that
// the desktop keeps for itself and Bluetooth remotes reach the playing screen through it.
// It publishes what plays (title, cover, length, position, playing or paused) and reports the
// commands it receives; it knows nothing of players or screens.
class MprisService : public QObject {
    Q_OBJECT
public:
    enum class Command { play, pause, playPause, stop, next, previous };
    Q_ENUM(Command)
    enum class Status { stopped, playing, paused };

    struct Track {
        QString title;
        QString coverPath; // a local image file, or empty
        qint64 lengthMs = 0;
        bool operator==(const Track &) const = default;
    };

    static QString defaultServiceName();

    explicit MprisService(QDBusConnection bus = QDBusConnection::sessionBus(),
                          QString serviceName = defaultServiceName(), QObject *parent = nullptr);
    ~MprisService() override;

    // Takes the service name on the bus (or, when another copy of the program has it, the name
    // with ".instance<pid>"); false (with a console line) when there is no bus or no name.
    // Without it, the rest works and nothing is published.
    bool start();
    bool isRegistered() const { return _registered; }
    QString serviceName() const { return _serviceName; }

    void setTrack(std::optional<Track> track);
    void setStatus(Status status);
    // Read when a client asks for the position (it is not signalled, as MPRIS says).
    void setPositionSource(std::function<qint64()> source) { _positionSource = std::move(source); }
    // A jump in the position (a seek): clients are told with Seeked.
    void notifySeeked(qint64 positionMs);

    // --- what the adaptors read -----------------------------------------------------------------
    QString playbackStatus() const;
    QVariantMap metadata() const;
    qint64 positionUs() const;
    bool hasTrack() const { return _track.has_value(); }
    void receive(Command command);
    void receiveSeek(qint64 offsetUs);
    void receiveSetPosition(const QString &trackId, qint64 positionUs);

signals:
    void commandReceived(MprisService::Command command);
    // A move by this much (Seek) or to this position (SetPosition) was asked for.
    void seekByRequested(qint64 offsetMs);
    void seekToRequested(qint64 positionMs);

private:
    void _propertiesChanged(const QVariantMap &changed);
    QString _trackId() const;

    QDBusConnection _bus;
    QString _serviceName;
    bool _registered = false;
    MprisRootAdaptor *_root = nullptr;
    MprisPlayerAdaptor *_player = nullptr;
    std::optional<Track> _track;
    int _trackNumber = 0;
    Status _status = Status::stopped;
    std::function<qint64()> _positionSource;
};
