#include "support/test_books.h"
#include "support/test_support.h"

#include "platform/audio_backend.h"
#include "platform/audio_player.h"
#include "support/test_audio_player.h"
#include "utils/app_error.h"

#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

// Generous bound for "it ended instead of hanging"; never a speed requirement.
constexpr int kSettle = 30000;

// What a player told its listeners, and on which thread.
struct Reports {
    QList<qint64> positions;
    QList<std::optional<qint64>> durations;
    QList<bool> playing;
    QList<AudioPlayer::ProcessingState> states;
    int completed = 0;
    QStringList errors;
    // Once set it stays set, so one check at the end of a test covers the reports of the whole
    // run.
    bool offThread = false;

    // Records the calling thread as the expected one, so call it from the test's own thread and
    // before opening. The slots keep a plain pointer to this object, which must not be copied or
    // moved afterwards.
    void attach(AudioPlayer *player)
    {
        QThread *ui = QThread::currentThread();
        auto check = [this, ui] {
            if (QThread::currentThread() != ui)
                offThread = true;
        };
        // check is local to attach, so the slots capture a copy of it; a reference would dangle as
        // soon as attach returns.
        QObject::connect(player, &AudioPlayer::positionChanged, player, [=, this](qint64 p) {
            check();
            positions.append(p);
        });
        QObject::connect(player, &AudioPlayer::durationChanged, player,
                         [=, this](std::optional<qint64> d) {
                             check();
                             durations.append(d);
                         });
        QObject::connect(player, &AudioPlayer::playingChanged, player, [=, this](bool p) {
            check();
            playing.append(p);
        });
        QObject::connect(player, &AudioPlayer::processingStateChanged, player,
                         [=, this](AudioPlayer::ProcessingState s) {
                             check();
                             states.append(s);
                         });
        QObject::connect(player, &AudioPlayer::completed, player, [=, this] {
            check();
            ++completed;
        });
        QObject::connect(player, &AudioPlayer::errorOccurred, player, [=, this](const QString &e) {
            check();
            errors.append(e);
        });
    }
};

// The "null" output plays without a sound device, while positions still advance as in real
// playback.
std::unique_ptr<MpvAudioPlayer> makePlayer()
{
    return std::make_unique<MpvAudioPlayer>(MpvAudioPlayer::Options{QStringLiteral("null")});
}

// A tiny HTTP server that serves one body for one path, answers 404 elsewhere and keeps the
// request heads it saw.
class OneFileServer : public QObject {
public:
    // Connections are served from the event loop of the thread that made the server, which here is
    // also the test's thread. Requests are thus answered while a test awaits or polls, not while
    // it blocks.
    OneFileServer(QByteArray path, QByteArray body) : _path(std::move(path)), _body(std::move(body))
    {
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                socket->setParent(this);
                // A request head may arrive in several pieces. The buffer is shared with the slot,
                // so it lives as long as the connection and collects them.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // The cut falls before the blank line, so the last header in a kept head has
                    // no line break after it. Checks on heads have to allow for that.
                    const QByteArray head = buffer->left(end);
                    buffer->clear();
                    heads.append(head);
                    _answer(socket, head);
                });
            }
        });
    }
    // Without a port argument the system picks a free one. url() reads that port, so it gives a
    // usable address only after listening has succeeded.
    bool listen() { return _server.listen(QHostAddress::LocalHost); }
    QUrl url(const QByteArray &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                        .arg(_server.serverPort())
                        .arg(QString::fromUtf8(path)));
    }
    // Filled before the answer is chosen, so requests that end in a 404 are kept too.
    QList<QByteArray> heads;

private:
    // The request line "GET /books/tone.mp3 HTTP/1.1" split at spaces has the path as its second
    // word. A head with no space gives an empty path.
    void _answer(QTcpSocket *socket, const QByteArray &head)
    {
        const QList<QByteArray> words = head.split(' ');
        const QByteArray path = words.size() > 1 ? words[1] : QByteArray();
        QByteArray reply;
        if (path == _path) {
            qint64 from = 0;
            // Ranges let the decoder seek; "bytes=N-" is all it asks for.
            const qsizetype r = head.toLower().indexOf("range: bytes=");
            // The searched text is 13 characters long, so the number starts at r + 13. For "Range:
            // bytes=1000-" the part before the dash is 1000. Lowercasing does not change the
            // length, so r also fits the original head.
            if (r >= 0)
                from = head.mid(r + 13).split('-').value(0).toLongLong();
            from = std::clamp<qint64>(from, 0, _body.size());
            const QByteArray part = _body.mid(from);
            // For a body of 10000 bytes and a start of 1000 the range reads "bytes
            // 1000-9999/10000" and the length is 9000. The last position is inclusive, hence the
            // size minus one.
            if (r >= 0)
                reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
                        + QByteArray::number(from) + '-' + QByteArray::number(_body.size() - 1)
                        + '/' + QByteArray::number(_body.size()) + "\r\n";
            else
                reply = "HTTP/1.1 200 OK\r\n";
            reply += "Accept-Ranges: bytes\r\nContent-Type: audio/mpeg\r\nContent-Length: "
                     + QByteArray::number(part.size()) + "\r\nConnection: close\r\n\r\n" + part;
        } else {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        socket->write(reply);
        // Closing this way waits until the written reply has gone out, so a long body is not cut
        // off.
        socket->disconnectFromHost();
    }

    QTcpServer _server;
    QByteArray _path;
    QByteArray _body;
};

} // namespace

class TestMpvAudioPlayer : public QObject {
    Q_OBJECT
private:
    QTemporaryDir _dir;
    QString _tone; // 3 s of 440 Hz, made by ffmpeg

private slots:
    // Qt Test runs this first and skips the tests if it fails, so they can rely on the backend and
    // the tone being there.
    void initTestCase()
    {
        AudioBackend::initialize();
        QVERIFY(_dir.isValid());
        // The space and the Chinese characters make the openings of this file cover such paths as
        // well.
        _tone = _dir.filePath(QStringLiteral("tone 小猫.mp3"));
        const QString toneError = zvtest::makeTone(_tone, 3, 440);
        QVERIFY2(toneError.isEmpty(), qPrintable(toneError));
        QVERIFY(QFileInfo(_tone).size() > 0);
    }

    void playsSeeksPausesAndCompletes()
    {
        auto player = makePlayer();
        Reports reports;
        reports.attach(player.get());

        // A finished opening means ready but not playing. The duration may follow a little later,
        // so it is polled for.
        zvtest::await(player->openFile(_tone));
        QCOMPARE(player->processingState(), AudioPlayer::ProcessingState::ready);
        QVERIFY(!player->isPlaying());
        QCOMPARE(player->position(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(player->duration().has_value(), kSettle);
        // The tone is 3000 ms long; the bounds leave room because an encoded MP3 need not match
        // that to the millisecond.
        QVERIFY2(*player->duration() > 2900 && *player->duration() < 3200,
                 qPrintable(QString::number(*player->duration())));

        // Playing: positions advance (silently, through the null output).
        player->play();
        QVERIFY(player->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 400, kSettle);
        QVERIFY(reports.positions.size() >= 2);
        for (qsizetype i = 1; i < reports.positions.size(); ++i)
            QVERIFY(reports.positions[i] >= reports.positions[i - 1]);
        QVERIFY(reports.playing.contains(true));
        // Asked between reports, the position is where the audio is now, not the last report.
        {
            // msleep blocks this thread without running its event loop, so no report can come in
            // between. position() must therefore stand still while livePosition() gains at least
            // 100 of the 200 ms.
            const qint64 reported = player->position();
            const qint64 before = player->livePosition();
            QThread::msleep(200);
            const qint64 after = player->livePosition();
            QCOMPARE(player->position(), reported);
            QVERIFY2(before >= reported && after - before >= 100,
                     qPrintable(QStringLiteral("%1 %2 %3").arg(reported).arg(before).arg(after)));
        }

        // Pause, then seek while paused: the position moves, playback does not resume.
        player->pause();
        QVERIFY(!player->isPlaying());
        // isPlaying() changes at once, but the signal may come later. last() has an element to
        // read because the list was just seen to contain true.
        QTRY_COMPARE_WITH_TIMEOUT(reports.playing.last(), false, kSettle);
        player->seek(2000);
        // The position takes the target at once, before the player has reported it; the polling
        // below waits for that report.
        QCOMPARE(player->position(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!reports.positions.isEmpty() && reports.positions.last() >= 1990
                                     && reports.positions.last() < 2100,
                                 kSettle);
        QVERIFY(!player->isPlaying());
        QCOMPARE(player->processingState(), AudioPlayer::ProcessingState::ready);
        // It stays there: libmpv's later reports of where its decoder landed do not pull the
        // paused position back before the target.
        QTest::qWait(400);
        // The wait ran the event loop, so late reports had their chance to arrive.
        QVERIFY2(player->position() >= 1990 && reports.positions.last() >= 1990,
                 qPrintable(QString::number(reports.positions.last())));

        // Play to the end: completed once, no longer playing.
        player->play();
        QTRY_COMPARE_WITH_TIMEOUT(reports.completed, 1, kSettle);
        QCOMPARE(player->processingState(), AudioPlayer::ProcessingState::completed);
        QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), kSettle);
        QVERIFY(reports.states.contains(AudioPlayer::ProcessingState::completed));

        // Play after the end starts over.
        const qsizetype seen = reports.positions.size();
        player->play();
        QVERIFY(player->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(reports.positions.size() > seen && reports.positions.last() > 0
                                     && reports.positions.last() < 2000,
                                 kSettle);

        player->stop();
        QCOMPARE(player->processingState(), AudioPlayer::ProcessingState::idle);
        QVERIFY(!player->isPlaying());
        QCOMPARE(player->position(), 0);
        QVERIFY(!player->duration().has_value());
        QVERIFY(reports.errors.isEmpty());
        QVERIFY(!reports.offThread);
    }

    // "kind" chooses between openFile and openUrl, and "message" is a part of the error text to
    // look for. The two URL rows are refused for their scheme.
    void failedOpeningsReportInsteadOfHanging_data()
    {
        QTest::addColumn<QString>("kind"); // file, url
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << "file" << "missing.mp3" << "音频文件不存在";
        QTest::newRow("not audio") << "file" << "notes.mp3" << "无法打开音频";
        QTest::newRow("a playlist in disguise") << "file" << "list.mp3" << "无法打开音频";
        QTest::newRow("empty path") << "file" << "" << "音频文件不存在";
        QTest::newRow("not http") << "url" << "ftp://127.0.0.1/a.mp3" << "不支持的音频地址";
        QTest::newRow("file URL") << "url" << "file:///etc/passwd" << "不支持的音频地址";
    }
    void failedOpeningsReportInsteadOfHanging()
    {
        QFETCH(QString, kind);
        QFETCH(QString, target);
        QFETCH(QString, message);
        QFile notes(_dir.filePath(QStringLiteral("notes.mp3")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write(QByteArray(4096, 'x'));
        notes.close();
        QFile list(_dir.filePath(QStringLiteral("list.mp3")));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // The playlist names the real tone, so a player that followed it would open successfully
        // and the row would fail.
        list.write(("#EXTM3U\n" + _tone + "\n").toUtf8());
        list.close();

        auto player = makePlayer();
        Reports reports;
        reports.attach(player.get());
        try {
            if (kind == QLatin1String("file"))
                zvtest::await(player->openFile(target.isEmpty() ? target : _dir.filePath(target)));
            else
                zvtest::await(player->openUrl(QUrl(target)));
            QFAIL("the opening must fail");
        } catch (const AppError &e) {
            QCOMPARE(e.kindName(), QStringLiteral("AudioPlayerException"));
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!reports.errors.isEmpty(), kSettle);
        QVERIFY(!player->isPlaying());
        // The exception may arrive before the state has settled, so loading is accepted here and
        // idle is then waited for.
        QVERIFY(player->processingState() == AudioPlayer::ProcessingState::idle
                || player->processingState() == AudioPlayer::ProcessingState::loading);
        QTRY_COMPARE_WITH_TIMEOUT(player->processingState(), AudioPlayer::ProcessingState::idle,
                                  kSettle);
        // The player is still usable afterwards.
        zvtest::await(player->openFile(_tone));
        QCOMPARE(player->processingState(), AudioPlayer::ProcessingState::ready);
    }

    void httpUrlCarriesHeaders()
    {
        QFile tone(_tone);
        QVERIFY(tone.open(QIODevice::ReadOnly));
        OneFileServer server("/books/tone.mp3", tone.readAll());
        QVERIFY(server.listen());

        auto player = makePlayer();
        Reports reports;
        reports.attach(player.get());
        // Capturing starts before the first opening, so anything logged while connecting is
        // included in the check at the end.
        zvtest::ConsoleCapture console;
        // A value with commas must reach the server whole.
        const AudioPlayer::Headers headers{{"Authorization", "Basic dGVzdDpzM2NyZXQ="},
                                           {"X-Zv-Note", "a, b, c"}};
        zvtest::await(player->openUrl(server.url("/books/tone.mp3"), headers));
        QVERIFY(!server.heads.isEmpty());
        // The decoder may send several requests for one opening, for example with a range, and
        // each of them has to carry the headers.
        for (const QByteArray &head : std::as_const(server.heads)) {
            QVERIFY2(head.contains("\r\nAuthorization: Basic dGVzdDpzM2NyZXQ=\r\n"), head.constData());
            // No line break is asked for after the value, since this header may be the last in the
            // head.
            QVERIFY2(head.contains("\r\nX-Zv-Note: a, b, c"), head.constData());
        }
        QTRY_VERIFY_WITH_TIMEOUT(player->duration().has_value() && *player->duration() > 2500,
                                 kSettle);
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 300, kSettle);
        player->stop();

        // A file the server does not have fails, and a local file afterwards sends no headers.
        try {
            zvtest::await(player->openUrl(server.url("/books/missing.mp3"), headers));
            QFAIL("a 404 must fail the opening");
        } catch (const AppError &e) {
            QCOMPARE(e.kindName(), QStringLiteral("AudioPlayerException"));
            // The error names the path that failed, while the checks below make sure that the
            // Authorization value shows up neither in the console nor in an error.
            QVERIFY(e.message().contains(QStringLiteral("/books/missing.mp3")));
        }
        QVERIFY(!reports.errors.isEmpty());
        QVERIFY(!reports.offThread);
        QVERIFY(!console.contains(QStringLiteral("dGVzdDpzM2NyZXQ=")));
        for (const QString &e : std::as_const(reports.errors))
            QVERIFY(!e.contains(QStringLiteral("dGVzdDpzM2NyZXQ=")));
    }

    // Each row would break the "name: value" line of a request. The first, sent as it is, would
    // add a second header X-B.
    void unsafeHeadersAreRefused_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("line break in value") << QByteArray("X-A") << QByteArray("a\r\nX-B: b");
        QTest::newRow("bare newline") << QByteArray("X-A") << QByteArray("a\nb");
        QTest::newRow("colon in name") << QByteArray("X:A") << QByteArray("a");
        QTest::newRow("space in name") << QByteArray("X A") << QByteArray("a");
        QTest::newRow("empty name") << QByteArray() << QByteArray("a");
    }
    void unsafeHeadersAreRefused()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        auto player = makePlayer();
        QVERIFY_THROWS_EXCEPTION(
            AppError, zvtest::await(player->openUrl(QUrl(QStringLiteral("http://127.0.0.1:9/a.mp3")),
                                                    {{name, value}})));
        // A refused header must leave the player idle, not stuck in loading.
        QCOMPARE(player->processingState(), AudioPlayer::ProcessingState::idle);
    }

    void newOpeningReplacesOneUnderWay()
    {
        auto player = makePlayer();
        QFile copy(_tone);
        const QString second = _dir.filePath(QStringLiteral("second.mp3"));
        // QFile::copy does not overwrite, so a file of that name has to go first.
        QFile::remove(second);
        QVERIFY(copy.copy(second));

        // A QCoro task starts running when it is called, so the second opening begins while the
        // first is under way. No event loop runs between the two lines to let the first one
        // finish.
        QCoro::Task<void> first = player->openFile(_tone);
        QCoro::Task<void> latest = player->openFile(second);
        try {
            zvtest::await(std::move(first));
            QFAIL("the replaced opening must fail");
        } catch (const AppError &e) {
            QVERIFY(e.message().contains(QStringLiteral("已被新的音频取代")));
        }
        zvtest::await(std::move(latest));
        QCOMPARE(player->processingState(), AudioPlayer::ProcessingState::ready);
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 0, kSettle);
    }

    void releasingThePlayerEndsAnOpening()
    {
        auto player = makePlayer();
        QCoro::Task<void> opening = player->openFile(_tone);
        // The opening outlives its player here. Awaiting it must end in an error; a task that was
        // simply dropped would leave the wait hanging.
        player.reset();
        QVERIFY_THROWS_EXCEPTION(AppError, zvtest::await(std::move(opening)));

        // Released while playing: nothing arrives afterwards.
        auto playing = makePlayer();
        zvtest::await(playing->openFile(_tone));
        playing->play();
        QTRY_VERIFY_WITH_TIMEOUT(playing->position() > 0, kSettle);
        QPointer<AudioPlayer> gone(playing.get());
        playing.reset();
        QVERIFY(gone.isNull());
        // Gives events that were still queued at the release a chance to run, so one that touched
        // the destroyed player would show up here.
        QTest::qWait(50);
    }

    // A server that accepts and never answers (a frozen NAS) must not hold the screen: stopping
    // ends the opening, and releasing the player returns.
    void silentServerDoesNotHoldThePlayer()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Sockets are collected but not read or answered. The list's size tells the test that an
        // opening has reached the server.
        QList<QTcpSocket *> accepted;
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket *s = silent.nextPendingConnection())
                accepted.append(s);
        });
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/a.mp3").arg(silent.serverPort()));

        auto player = makePlayer();
        QCoro::Task<void> opening = player->openUrl(url);
        // Waiting for the connection makes sure that stop() meets an opening that is already under
        // way.
        QTRY_VERIFY_WITH_TIMEOUT(!accepted.isEmpty(), kSettle);
        player->stop();
        try {
            zvtest::await(std::move(opening));
            QFAIL("a stopped opening must fail");
        } catch (const AppError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("播放已停止")), qPrintable(e.message()));
        }
        QCOMPARE(player->processingState(), AudioPlayer::ProcessingState::idle);

        // The socket of the stopped opening is still in the list, so the second one is recognised
        // by growth, not by a list that is not empty.
        const qsizetype before = accepted.size();
        QCoro::Task<void> second = player->openUrl(url);
        QTRY_VERIFY_WITH_TIMEOUT(accepted.size() > before, kSettle);
        player.reset();
        QVERIFY_THROWS_EXCEPTION(AppError, zvtest::await(std::move(second)));
    }

    // The stand-in that screen tests drive: it reports exactly what it is told, at once.
    void testDoubleReportsOnCommand()
    {
        TestAudioPlayer player;
        Reports reports;
        reports.attach(&player);
        player.setDurationOnOpen(30000);
        zvtest::await(player.openUrl(QUrl(QStringLiteral("http://h/a.mp3")), {{"X-A", "1"}}));
        QCOMPARE(player.openedTarget(), QStringLiteral("http://h/a.mp3"));
        QCOMPARE(player.openedHeaders().value(0).second, QByteArray("1"));
        QCOMPARE(player.duration(), std::optional<qint64>(30000));
        player.play();
        player.reportPosition(1200);
        player.seek(5000);
        QCOMPARE(player.position(), 5000);
        QCOMPARE(player.seeks(), QList<qint64>{5000});
        player.reportCompleted();
        // 1200 is the reported position and 30000 the duration reached on completion. The seek to
        // 5000 changes position() and seeks() but is not reported, so screen tests must report a
        // position themselves.
        QCOMPARE(reports.positions, (QList<qint64>{0, 1200, 30000}));
        QCOMPARE(reports.playing, (QList<bool>{true, false}));
        QCOMPARE(reports.completed, 1);
        QCOMPARE(player.processingState(), AudioPlayer::ProcessingState::completed);

        player.setOpenFailure(QStringLiteral("broken"));
        QVERIFY_THROWS_EXCEPTION(AppError, zvtest::await(player.openFile(QStringLiteral("/x.mp3"))));
        // The exact comparison also shows that the successful opening and playback before it
        // reported no error.
        QCOMPARE(reports.errors, QStringList{QStringLiteral("broken")});
    }
};

ZV_TEST_MAIN(TestMpvAudioPlayer)
#include "test_audio_player.moc"
