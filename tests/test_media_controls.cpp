// The desktop's media controls and the media keys: the MPRIS service on the real session bus,
// driven by a D-Bus client on a connection of its own, and the keys Play, Pause, PlayPause,
// Stop, Next and Previous in the reader (pages) and the sentence player (sentences), on the
// real audio player (libmpv, silent output).

#include "support/reader_window.h"
#include "support/sentence_window.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "controllers/media_session.h"
#include "controllers/playback_session.h"
#include "data/services/app_settings.h"
#include "data/services/thumbnail_helper.h"
#include "pages/audio/audio_sentence_page.h"
#include "pages/audio/sentence_controls.h"
#include "pages/reader/reader_page.h"
#include "platform/audio_backend.h"
#include "platform/audio_player.h"
#include "platform/mpris_service.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// MPRIS gives every player the same object path, so it is the service name that tells one player
// from another.
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Records the PropertiesChanged signals the client sees.
class ChangeListener : public QObject {
    Q_OBJECT
public:
    // One map per signal, oldest first; the entry of the same index in interfaces names the
    // interface it was sent for.
    QList<QVariantMap> changes;
    QStringList interfaces;
    // Walks back from the newest signal, because a signal carries just the properties that
    // changed. After {PlaybackStatus: Playing} and then {Metadata: ...}, asking for PlaybackStatus
    // skips the second map and finds Playing in the first. A name that was never sent gives an
    // invalid QVariant.
    QVariant last(const QString &name) const
    {
        for (auto it = changes.crbegin(); it != changes.crend(); ++it)
            if (it->contains(name))
                return it->value(name);
        return {};
    }
public slots:
    // The parameter types must stay in step with the SLOT() text in Client::listen, which is
    // matched at run time and not by the compiler. The third argument, the names of invalidated
    // properties, is not recorded.
    void onChanged(const QString &interface, const QVariantMap &changed, const QStringList &)
    {
        interfaces << interface;
        changes << changed;
    }
};

// The client: a connection of its own to the session bus, as a desktop widget has.
class Client {
public:
    // connectToBus under a name of its own gives a connection separate from sessionBus(), which
    // the services use. The name is fixed, so each test makes one Client at a time.
    explicit Client(QString service)
        : _service(std::move(service)),
          _bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("zv-test-client")))
    {
    }
    // Frees the connection name for the next test's Client. The connection itself closes once
    // _bus, the reference held here, is destroyed after this body.
    ~Client() { QDBusConnection::disconnectFromBus(QStringLiteral("zv-test-client")); }
    QDBusConnection &bus() { return _bus; }

    // Calls without blocking the event loop the service answers on.
    QDBusMessage call(const QString &interface, const QString &method, const QVariantList &args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(_service, kPath, interface, method);
        m.setArguments(args);
        // The services under test live on this same thread. A blocking call would stop the loop
        // that has to deliver the request to them, and would end in a timeout.
        QDBusPendingCall pending = _bus.asyncCall(m, 5000);
        // Waits up to 600 x 10 ms = 6 s, longer than the call's own 5 s limit, so a call without
        // an answer ends as an error reply before the loop gives up. qWait runs the event loop,
        // which lets the service answer meanwhile.
        for (int i = 0; i < 600 && !pending.isFinished(); ++i)
            QTest::qWait(10);
        // A call still pending here would give a message of type InvalidMessage, which property()
        // turns into an invalid value.
        return pending.reply();
    }
    // Get wraps its answer in a D-Bus variant, so the value has to be taken out of a QDBusVariant
    // first. An error reply or one without arguments gives an invalid QVariant, which reads as an
    // empty string, 0 or false.
    QVariant property(const QString &interface, const QString &name)
    {
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    QVariantMap metadata()
    {
        const QVariant v = property(kPlayer, QStringLiteral("Metadata"));
        // A dictionary inside a variant arrives still marshalled, as a QDBusArgument, and has to
        // be cast to a map. An invalid value falls through to toMap() and gives an empty map, the
        // same as an item without metadata.
        return v.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(v.value<QDBusArgument>()) : v.toMap();
    }
    // Returns false when the subscription could not be made. It has to come before the change a
    // test waits for, since signals sent earlier are not delivered afterwards.
    bool listen(ChangeListener *listener)
    {
        return _bus.connect(_service, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("PropertiesChanged"), listener,
                            SLOT(onChanged(QString, QVariantMap, QStringList)));
    }

private:
    QString _service;
    QDBusConnection _bus;
};

// The process id keeps the name apart from a running copy of the program and from another test
// process on the same bus. The tests here share it, and each one keeps its service as a local that
// ends with the test.
QString serviceName()
{
    return MprisService::defaultServiceName() + QStringLiteral(".test%1").arg(QCoreApplication::applicationPid());
}


} // namespace

// The book is written once and shared by the tests; services, clients and windows are made anew in
// each test. sentencePlayerMediaKeys adds a file to the shared folder, but the reader tests open
// Three.pdf and are not concerned by it.
class TestMediaControls : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Lies inside _dir, so it is deleted together with it when the test object goes.
    QString _folder;

private slots:
    void initTestCase()
    {
        AudioBackend::initialize();
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "no session bus: run the tests through scripts/test.sh");
        _folder = _dir.filePath(QStringLiteral("book"));
        // The helper returns an error text, empty on success, which then serves as the failure
        // message.
        const QString bookError = zvtest::writeThreePageSyncedBook(_folder);
        QVERIFY2(bookError.isEmpty(), qPrintable(bookError));
    }

    // The service alone: its name on the bus, what it publishes, the signals, the commands, and
    // the seeks MPRIS says to ignore.
    void serviceOnTheSessionBus()
    {
        MprisService service(QDBusConnection::sessionBus(), serviceName());
        QVERIFY(service.start());
        Client client(serviceName());
        ChangeListener listener;
        QVERIFY(client.listen(&listener));

        QCOMPARE(client.property(QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Identity")).toString(),
                 QStringLiteral("Pelloro Zorvia"));
        // Before setTrack the service must already answer, with the values of an empty player.
        QCOMPARE(client.property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
        QCOMPARE(client.property(kPlayer, QStringLiteral("CanGoNext")).toBool(), false);
        QVERIFY(client.metadata().isEmpty());

        qint64 position = 2500;
        // The position is supplied through a callback in milliseconds, while MPRIS counts in
        // microseconds: 2500 here has to read back as 2,500,000 below.
        service.setPositionSource([&position] { return position; });
        // The length is in milliseconds too, so 8000 is published as 8,000,000. The blank in the
        // cover's path checks that the published URL is encoded, as %20.
        service.setTrack(MprisService::Track{QStringLiteral("小猫钓鱼"), QStringLiteral("/tmp/cover one.png"), 8000});
        service.setStatus(MprisService::Status::playing);
        // The signal reaches the listener through the event loop, hence the retrying comparison; a
        // plain one could run before it arrives.
        QTRY_COMPARE(listener.last(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        QVERIFY(listener.interfaces.contains(kPlayer));
        QVERIFY(listener.last(QStringLiteral("Metadata")).isValid());
        const QVariantMap meta = client.metadata();
        QCOMPARE(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("小猫钓鱼"));
        QCOMPARE(meta.value(QStringLiteral("mpris:length")).toLongLong(), 8000LL * 1000);
        QCOMPARE(meta.value(QStringLiteral("mpris:artUrl")).toString(), QStringLiteral("file:///tmp/cover%20one.png"));
        // Kept for the SetPosition calls below, which must name the current item to be obeyed.
        const QString trackId = meta.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
        QVERIFY(trackId.startsWith(QStringLiteral("/")));
        QCOMPARE(client.property(kPlayer, QStringLiteral("Position")).toLongLong(), 2500LL * 1000);
        QCOMPARE(client.property(kPlayer, QStringLiteral("CanGoNext")).toBool(), true);

        QList<MprisService::Command> commands;
        connect(&service, &MprisService::commandReceived, this,
                [&commands](MprisService::Command c) { commands << c; });
        // Each call waits for its reply before the next is sent, so the commands are recorded in
        // call order and can be compared at once, without retrying.
        for (const char *method : {"Play", "Pause", "PlayPause", "Stop", "Next", "Previous"})
            QCOMPARE(client.call(kPlayer, QString::fromLatin1(method)).type(), QDBusMessage::ReplyMessage);
        using C = MprisService::Command;
        QCOMPARE(commands, (QList<C>{C::play, C::pause, C::playPause, C::stop, C::next, C::previous}));

        QList<qint64> seeksBy, seeksTo;
        connect(&service, &MprisService::seekByRequested, this, [&seeksBy](qint64 ms) { seeksBy << ms; });
        connect(&service, &MprisService::seekToRequested, this, [&seeksTo](qint64 ms) { seeksTo << ms; });
        // The values are sent as qlonglong because D-Bus arguments are typed: MPRIS declares these
        // offsets as 64-bit integers, and a plain int would go out as a 32-bit one. -1,500,000
        // microseconds must arrive as -1500 ms.
        client.call(kPlayer, QStringLiteral("Seek"), {QVariant::fromValue(qlonglong(-1500000))});
        client.call(kPlayer, QStringLiteral("SetPosition"),
                    {QVariant::fromValue(QDBusObjectPath(trackId)), QVariant::fromValue(qlonglong(4000000))});
        // Another item's id, a position past the end, a negative one: ignored.
        client.call(kPlayer, QStringLiteral("SetPosition"),
                    {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/other"))), QVariant::fromValue(qlonglong(1000))});
        // 9,000,000 microseconds are 9000 ms, beyond the 8000 ms track.
        client.call(kPlayer, QStringLiteral("SetPosition"),
                    {QVariant::fromValue(QDBusObjectPath(trackId)), QVariant::fromValue(qlonglong(9000000))});
        client.call(kPlayer, QStringLiteral("SetPosition"),
                    {QVariant::fromValue(QDBusObjectPath(trackId)), QVariant::fromValue(qlonglong(-1))});
        QCOMPARE(seeksBy, QList<qint64>{-1500});
        // Of the four SetPosition calls just the first gets through, 4,000,000 microseconds as
        // 4000 ms. The others were answered before this line, so an unwanted seek would already be
        // in the list.
        QCOMPARE(seeksTo, QList<qint64>{4000});

        // Nothing playing: stopped, no item, no controls.
        service.setTrack(std::nullopt);
        // The last status set was playing. Taking the track away has to be enough to publish
        // Stopped, with no setStatus call.
        QTRY_COMPARE(listener.last(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
        QVERIFY(client.metadata().isEmpty());
        QCOMPARE(client.property(kPlayer, QStringLiteral("CanGoNext")).toBool(), false);

        // A second copy takes an instance name of its own (the path is this process's own,
        // so it publishes on another connection, as another process would).
        {
            QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("zv-second"));
            // Asks for the name that service, still alive, holds. start() must succeed all the
            // same, under a longer name: with process id 4242 the name ends in
            // .test4242.instance4242.
            MprisService second(other, serviceName());
            QVERIFY(second.start());
            QCOMPARE(second.serviceName(),
                     serviceName() + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid()));
        }
        // Comes after the inner block, so that the second service and its connection object are
        // gone before the name is dropped.
        QDBusConnection::disconnectFromBus(QStringLiteral("zv-second"));
    }

    // The reader through the desktop controls: its book is the item (title, cover), the status
    // follows the audio, Next / Previous turn pages, Pause / Play / PlayPause / Stop act on the
    // audio, and a seek moves the audio and the page.
    void readerThroughDesktopControls()
    {
        MprisService service(QDBusConnection::sessionBus(), serviceName());
        QVERIFY(service.start());
        // Works on the service through a pointer. Being declared after it, the session is
        // destroyed first.
        MediaSession media(&service);
        Client client(serviceName());
        ChangeListener listener;
        QVERIFY(client.listen(&listener));

        const SourceEntity source = zvtest::localFolderSource(_folder, 3);
        const QString cover = ThumbnailHelper::getBookThumbPath(source, QStringLiteral("/Three.pdf"));
        // Saved before the book is opened, at the path ThumbnailHelper gives for it, so that there
        // is a cover to publish. Its path is checked below, never its pixels.
        QImage(8, 8, QImage::Format_RGB32).save(cover);

        zvtest::ReaderWindow window(QSize(600, 900));
        QVERIFY(window.exposed());
        ReaderPage *page = window.open(ReaderPageArgs{source, QStringLiteral("/Three.pdf"), QStringLiteral("三页书")});
        QVERIFY(page && !page->loadFailed());
        // Given after the page is open. This test passes no settings object (nullptr), just the
        // media session.
        page->setPlaybackServices(PlaybackServices{nullptr, &media, {}});
        AudioPlayer *player = page->player();
        // The book starts playing by itself once its audio is loaded. Loading gets a longer limit
        // than the other waits.
        QTRY_VERIFY_WITH_TIMEOUT(page->audioReady() && player->isPlaying(), 30000);
        QVERIFY(media.isAttached(player));
        QTRY_COMPARE(client.property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        const QVariantMap meta = client.metadata();
        QCOMPARE(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("三页书"));
        QCOMPARE(meta.value(QStringLiteral("mpris:artUrl")).toString(), QString::fromUtf8(QUrl::fromLocalFile(cover).toEncoded()));
        // The metadata is fetched anew on each try, because the length may follow later than the
        // title. 7,000,000 microseconds are 7 s.
        QTRY_VERIFY(client.metadata().value(QStringLiteral("mpris:length")).toLongLong() > 7000000);

        client.call(kPlayer, QStringLiteral("Pause"));
        QTRY_VERIFY(!player->isPlaying());
        QTRY_COMPARE(listener.last(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
        // Sent while paused, so that the position stands still and can be compared exactly: page 2
        // begins at 1500 ms.
        client.call(kPlayer, QStringLiteral("Next"));
        QTRY_COMPARE(page->currentPage(), 2);
        QTRY_COMPARE(player->position(), qint64(1500));
        client.call(kPlayer, QStringLiteral("Previous"));
        QTRY_COMPARE(page->currentPage(), 1);
        client.call(kPlayer, QStringLiteral("PlayPause"));
        QTRY_VERIFY(player->isPlaying());
        // last() keeps returning Paused from the earlier signal until a newer one arrives, so this
        // proves that a new signal was sent.
        QTRY_COMPARE(listener.last(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        // Play while playing changes nothing.
        client.call(kPlayer, QStringLiteral("Play"));
        // There is no change to wait for, so a fixed pause gives a wrong toggle time to show
        // itself.
        QTest::qWait(100);
        QVERIFY(player->isPlaying());
        // Stop leaves the item in place: its track id is read from the metadata below, and the
        // seek that uses it must still work.
        client.call(kPlayer, QStringLiteral("Stop"));
        QTRY_VERIFY(!player->isPlaying());

        // SetPosition into page 3: the audio and the page go there.
        const QString trackId =
            client.metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
        // 3,200,000 microseconds are 3200 ms, a time within page 3. The audio is stopped, so the
        // position can again be compared exactly.
        client.call(kPlayer, QStringLiteral("SetPosition"),
                    {QVariant::fromValue(QDBusObjectPath(trackId)), QVariant::fromValue(qlonglong(3200000))});
        QTRY_COMPARE(page->currentPage(), 3);
        QTRY_COMPARE(player->position(), qint64(3200));
        QTRY_COMPARE(client.property(kPlayer, QStringLiteral("Position")).toLongLong(), 3200LL * 1000);

        // Leaving the book leaves the desktop controls empty.
        window.navigator()->pop();
        // Popping the page must also detach its player from the session, which in turn empties the
        // service.
        QTRY_VERIFY(!media.isAttached(player));
        QTRY_COMPARE(client.property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
        QVERIFY(client.metadata().isEmpty());
    }

    // The keys themselves in the reader: Next / Previous turn pages, Pause / Play / PlayPause.
    void readerMediaKeys()
    {
        // No service or media session is made here: the keys go to the book view and have to work
        // without the desktop.
        zvtest::ReaderWindow window(QSize(600, 900));
        QVERIFY(window.exposed());
        ReaderPage *page = window.open(ReaderPageArgs{zvtest::localFolderSource(_folder, 3),
                                                      QStringLiteral("/Three.pdf"), std::nullopt});
        QVERIFY(page && !page->loadFailed());
        AudioPlayer *player = page->player();
        QTRY_VERIFY_WITH_TIMEOUT(page->audioReady() && player->isPlaying(), 30000);
        // Pausing first keeps the audio still, so that the exact 1500 ms can be checked after the
        // page turns.
        zvtest::sendKey(page->bookView(), Qt::Key_MediaPause);
        QTRY_VERIFY(!player->isPlaying());
        zvtest::sendKey(page->bookView(), Qt::Key_MediaNext);
        QTRY_COMPARE(page->currentPage(), 2);
        zvtest::sendKey(page->bookView(), Qt::Key_MediaNext);
        QTRY_COMPARE(page->currentPage(), 3);
        zvtest::sendKey(page->bookView(), Qt::Key_MediaPrevious);
        QTRY_COMPARE(page->currentPage(), 2);
        QTRY_COMPARE(player->position(), qint64(1500));
        zvtest::sendKey(page->bookView(), Qt::Key_MediaPlay);
        QTRY_VERIFY(player->isPlaying());
        // Sent twice, to check both directions: the first press pauses, the second resumes.
        zvtest::sendKey(page->bookView(), Qt::Key_MediaTogglePlayPause);
        QTRY_VERIFY(!player->isPlaying());
        zvtest::sendKey(page->bookView(), Qt::Key_MediaTogglePlayPause);
        QTRY_VERIFY(player->isPlaying());
        zvtest::sendKey(page->bookView(), Qt::Key_MediaStop);
        QTRY_VERIFY(!player->isPlaying());
    }

    // In the sentence player the keys and the desktop controls move between sentences.
    void sentencePlayerMediaKeys()
    {
        const QString audio = QDir(_folder).filePath(QStringLiteral("lesson.mp3"));
        // QFile::copy does not overwrite, so this works just once per folder. The reader's audio
        // serves as the lesson under another name.
        QVERIFY(QFile::copy(QDir(_folder).filePath(QStringLiteral("Three.mp3")), audio));
        // Three sentences, in seconds: 0 to 1, 1.5 to 2.5 and 3 to 4. The indexes 0, 1 and 2 below
        // refer to them.
        zvtest::writeAnalysisFiles(audio, {{0.0, 1.0}, {1.5, 2.5}, {3.0, 4.0}}, {0.2, 0.5, 0.8});
        MprisService service(QDBusConnection::sessionBus(), serviceName());
        QVERIFY(service.start());
        MediaSession media(&service);
        Client client(serviceName());

        // The window gets a factory for its player, so the test can choose mpv's null output,
        // which makes no sound.
        zvtest::SentenceWindow window(QSize(1280, 720), [](QObject *parent) {
            return new MpvAudioPlayer(MpvAudioPlayer::Options{QStringLiteral("null")}, parent);
        });
        QVERIFY(window.ready());
        AudioSentencePage *page = window.open(QVariant::fromValue(
            ReaderPageArgs{zvtest::localFolderSource(_folder, 3), QStringLiteral("/lesson.mp3"), std::nullopt}));
        QVERIFY(page && !page->hasError());
        QTemporaryDir settingsDir;
        // The settings live in a temporary folder of their own, so the menu choices below do not
        // reach the user's settings. The folder is declared first and therefore outlives the
        // object.
        AppSettings settings(settingsDir.path());
        page->setPlaybackServices(PlaybackServices{&settings, &media, {}});
        QVERIFY(media.isAttached(page->player()));

        // The screen's menu entries: sleep timer, speed, repeat and the shadowing pause.
        QMenu menu;
        page->fillPlaybackMenu(&menu);
        QVERIFY(menu.findChild<QMenu *>(QStringLiteral("zvMenuSleepTimer")));
        QVERIFY(menu.findChild<QMenu *>(QStringLiteral("zvMenuSpeed")));
        QMenu *repeat = menu.findChild<QMenu *>(QStringLiteral("zvMenuRepeat"));
        QVERIFY(repeat);
        QCOMPARE(repeat->actions().size(), 4);
        // The last of the four entries means five repeats. The choice must reach both the stored
        // settings and the playback already under way.
        repeat->actions().at(3)->trigger();
        QCOMPARE(settings.values().sentenceRepeat, 5);
        QCOMPARE(page->playback().repeatCount(), 5);
        QAction *shadowing = menu.findChild<QAction *>(QStringLiteral("zvMenuShadowing"));
        QVERIFY(shadowing);
        shadowing->trigger();
        QVERIFY(settings.values().shadowingPause);
        QVERIFY(page->playback().shadowingPause());
        // Puts back one repeat and no shadowing pause before the rest of the test, which relies on
        // each sentence playing once and then stopping.
        repeat->actions().at(0)->trigger();
        shadowing->trigger();
        QCOMPARE(page->playback().repeatCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!page->player()->isPlaying(), 10000); // sentence 0 played and stopped
        QCOMPARE(page->playback().currentSentenceIndex(), qint64(0));

        // The keys below go to whatever widget has the focus, as real key presses do, so a known
        // one is focused first.
        QWidget *focused = page->focusNode(AudioSentencePage::Node::playButton);
        focused->setFocus();
        QTRY_VERIFY(focused->hasFocus());
        zvtest::sendKey(QApplication::focusWidget(), Qt::Key_MediaNext);
        QTRY_COMPARE(page->playback().currentSentenceIndex(), qint64(1));
        // Sentence 1 plays out and stops by itself before the desktop takes over.
        QTRY_VERIFY_WITH_TIMEOUT(!page->player()->isPlaying(), 10000);
        client.call(kPlayer, QStringLiteral("Next"));
        QTRY_COMPARE(page->playback().currentSentenceIndex(), qint64(2));
        client.call(kPlayer, QStringLiteral("Previous"));
        QTRY_COMPARE(page->playback().currentSentenceIndex(), qint64(1));
        // Waits for silence again; otherwise the Play key could not be seen to start anything.
        QTRY_VERIFY_WITH_TIMEOUT(!page->player()->isPlaying(), 10000);
        zvtest::sendKey(QApplication::focusWidget(), Qt::Key_MediaPlay);
        QTRY_VERIFY(page->player()->isPlaying());
        zvtest::sendKey(QApplication::focusWidget(), Qt::Key_MediaPause);
        QTRY_VERIFY(!page->player()->isPlaying());
        // Reads the property from the service directly; a pause within a sentence must show as
        // Paused, not as Stopped.
        QCOMPARE(client.property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
    }
};

// The moc include after this is needed because ChangeListener and TestMediaControls, both with
// Q_OBJECT, are defined in a .cpp file.
ZV_TEST_MAIN(TestMediaControls)
#include "test_media_controls.moc"
