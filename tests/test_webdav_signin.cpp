// How the program signs in at a WebDAV server and follows its redirects, checked in the real
// Apache's access log: a source is challenged at most once per program run (after that every
// request, the audio player's stream included, carries its answer in advance, Basic or Digest),
// requests without credentials follow redirects wherever they lead, and requests with
// credentials follow them only on the source's own server.

#include "support/dav_access_log.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "data/services/book_opener.h"
#include "data/services/source_file_helper.h"
#include "data/sources/source_backend.h"
#include "data/sources/source_backends.h"
#include "platform/audio_backend.h"
#include "platform/audio_player.h"
#include "platform/pdf_renderer.h"
#include "utils/app_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/stat.h>

namespace {

const QByteArray kSync = R"({"sync":{"pages":[{"index":3,"startMs":0,"endMs":1000},{"index":1,"startMs":2000,"endMs":3000},)"
                         R"({"index":2,"startMs":1000,"endMs":2000}]}})";

using AccessLog = zvtest::DavAccessLog;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
}

template <class T>
QCoro::Task<QString> failureOf(QCoro::Task<T> task, std::optional<T> *value)
{
    try {
        *value = co_await std::move(task);
    } catch (...) {
        co_return describeError(std::current_exception());
    }
    co_return QString();
}

} // namespace

class TestWebDavSignIn : public QObject {
    Q_OBJECT

    QTemporaryDir _scratch;
    QString _tone;
    QString _folder;
    QString _onDisk;

    // A book with its audio and sync file in a folder of its own on the server.
    void makeBook()
    {
        ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
        _folder = QStringLiteral("signin-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        _onDisk = davDir + QLatin1Char('/') + _folder;
        QVERIFY(QDir().mkpath(_onDisk + QStringLiteral("/sub")));
        for (const QString &dir : {_onDisk, _onDisk + QStringLiteral("/sub")})
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0777) == 0);
        const QString pdf = _onDisk + QStringLiteral("/Book.pdf");
        zvtest::writePictureBook(pdf, 3);
        QVERIFY(::chmod(QFile::encodeName(pdf).constData(), 0666) == 0);
        QFile tone(_tone);
        QVERIFY(tone.open(QIODevice::ReadOnly));
        QVERIFY(writeFile(_onDisk + QStringLiteral("/Book.mp3"), tone.readAll()));
        QVERIFY(writeFile(_onDisk + QStringLiteral("/Book.sync.json"), kSync));
    }

    SourceEntity webdav(const QString &location, bool signedIn, qint64 id = 71)
    {
        SourceEntity s;
        s.id = id;
        s.name = QStringLiteral("DAV");
        s.type = QStringLiteral("webdav");
        s.uri = QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(qEnvironmentVariable("ZV_TEST_DAV_PORT"), location, _folder);
        if (signedIn) {
            s.username = qEnvironmentVariable("ZV_TEST_DAV_USER");
            s.password = qEnvironmentVariable("ZV_TEST_DAV_PASSWORD");
        }
        return s;
    }

private slots:
    void initTestCase()
    {
        ZV_REQUIRE_ENV(port, "ZV_TEST_DAV_PORT");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        ZV_REQUIRE_ENV(tmp, "ZV_TEST_TMP");
        QVERIFY(AccessLog().exists());
        AudioBackend::initialize();
        QVERIFY(_scratch.isValid());
        _tone = _scratch.filePath(QStringLiteral("tone.mp3"));
        const QString toneError = zvtest::makeTone(_tone, 3);
        QVERIFY2(toneError.isEmpty(), qPrintable(toneError));
    }

    void cleanup()
    {
        if (!_onDisk.isEmpty())
            QDir(_onDisk).removeRecursively();
        _onDisk.clear();
    }

    // A public book, its companions and its sync file behind redirects are followed; a
    // signed-in source follows redirects on its own server only, so its credentials never go
    // elsewhere.
    void redirects_data()
    {
        QTest::addColumn<QString>("location"); // the source's folder on the server
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("asUrl");       // the book given by its full URL, on a local source
        QTest::addColumn<QString>("failure");  // "" when the book opens
        QTest::addColumn<QString>("servedFrom"); // where the book was really read, "" for nowhere
        QTest::newRow("public folder moved on its server") << "moved" << false << false << "" << "public";
        QTest::newRow("public folder served by another server") << "cdn" << false << false << "" << "public";
        QTest::newRow("public book URL served by another server") << "cdn" << false << true << "" << "public";
        QTest::newRow("signed-in folder moved on its own server, Basic") << "basic/moved" << true << false << "" << "basic";
        QTest::newRow("signed-in folder moved on its own server, Digest") << "digest/moved" << true << false << "" << "digest";
        QTest::newRow("signed-in folder sending to another server, Basic")
            << "basic/elsewhere" << true << false << "HttpException: HTTP 302 加载 PDF 失败: " << "";
        QTest::newRow("signed-in folder sending to another server, Digest")
            << "digest/elsewhere" << true << false << "HttpException: HTTP 302 加载 PDF 失败: " << "";
    }

    void redirects()
    {
        QFETCH(QString, location);
        QFETCH(bool, signedIn);
        QFETCH(bool, asUrl);
        QFETCH(QString, failure);
        QFETCH(QString, servedFrom);
        ZV_CHECKED(makeBook());
        AccessLog log;
        auto backends = std::make_shared<SourceBackends>();
        BookOpener opener(backends);

        SourceEntity source = webdav(location, signedIn);
        QString path = QStringLiteral("/Book.pdf");
        if (asUrl) {
            path = source.uri + path;
            source = SourceEntity{};
            source.id = 72;
            source.type = QStringLiteral("local_custom");
            source.uri = _scratch.path();
        }
        QFile::remove(BookOpener::pdfCacheFile(source, path));
        if (!asUrl)
            QFile::remove(SourceFileHelper::cacheFileFor(source, path));
        zvtest::ConsoleCapture console;
        std::optional<OpenedBook> opened;
        const QString got = zvtest::await(failureOf(opener.open(source, path), &opened));
        if (!failure.isEmpty()) {
            QVERIFY2(got.startsWith(failure), qPrintable(got));
        } else {
            QCOMPARE(got, QString());
            QCOMPARE(opened->document->pageCount(), 3);
            if (!asUrl) {
                // Companions checked and the sync file read through the same redirects.
                QVERIFY(opened->companions.audio && opened->companions.sync);
                QCOMPARE(opened->companions.syncPages->size(), 3);
            }
        }
        const QStringList bookReads = log.lines(QStringLiteral("/") + _folder + QStringLiteral("/Book.pdf"))
                                          .filter(QStringLiteral("\"GET "))
                                          .filter(QStringLiteral(" 200 "));
        if (servedFrom.isEmpty()) {
            QVERIFY2(bookReads.isEmpty(), qPrintable(bookReads.join(QLatin1Char('\n'))));
            // Nothing went to the other server at all.
            QVERIFY(log.lines(QStringLiteral("/public/") + _folder).isEmpty());
        } else {
            QCOMPARE(bookReads.size(), 1);
            QVERIFY2(bookReads.first().contains(QStringLiteral("GET /") + servedFrom + QLatin1Char('/')),
                     qPrintable(bookReads.first()));
        }
        QVERIFY(!console.contains(qEnvironmentVariable("ZV_TEST_DAV_PASSWORD")));
    }

    // The player's stream: with a sign-in it does not follow a redirect (which would take the
    // answer along to another server), without one it does.
    void playerKeepsItsSignInOnItsServer_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("plays");
        QTest::newRow("public audio moved to another server") << "cdn" << false << true;
        QTest::newRow("signed-in audio sent to another server") << "basic/elsewhere" << true << false;
    }

    void playerKeepsItsSignInOnItsServer()
    {
        QFETCH(QString, location);
        QFETCH(bool, signedIn);
        QFETCH(bool, plays);
        ZV_CHECKED(makeBook());
        AccessLog log;
        const QUrl url(webdav(location, false).uri + QStringLiteral("/Book.mp3"));
        AudioMedia::Headers headers;
        if (signedIn)
            headers.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Basic ") + QByteArray("reader:x").toBase64()});
        const AudioMedia media = AudioMedia::stream(url, headers, !signedIn);
        MpvAudioPlayer::Options options;
        options.audioOutput = QStringLiteral("null");
        MpvAudioPlayer player(options);
        QString failure;
        auto open = [&]() -> QCoro::Task<void> {
            try {
                co_await player.open(media);
            } catch (...) {
                failure = describeError(std::current_exception());
            }
        };
        zvtest::await(open());
        QCOMPARE(failure.isEmpty(), plays);
        // Read from the other server only when nothing of a sign-in went along.
        QTRY_VERIFY(!log.lines(QStringLiteral("/") + location + QLatin1Char('/') + _folder + QStringLiteral("/Book.mp3")).isEmpty());
        const QStringList elsewhere = log.lines(QStringLiteral("/public/") + _folder + QStringLiteral("/Book.mp3"));
        QCOMPARE(elsewhere.isEmpty(), !plays);
    }

    // One program run of a signed-in source: list it, open a book (fetch it, look for its
    // companions, read its sync file), stream the audio, fetch a file, store one. The server asks
    // once; every later request carries its answer in advance.
    void oneChallengePerSourceAndRun_data()
    {
        QTest::addColumn<QString>("location");
        QTest::newRow("Basic") << "basic";
        QTest::newRow("Digest") << "digest";
    }

    void oneChallengePerSourceAndRun()
    {
        QFETCH(QString, location);
        ZV_CHECKED(makeBook());
        AccessLog log;
        auto backends = std::make_shared<SourceBackends>();
        BookOpener opener(backends);
        const SourceEntity source = webdav(location, true);
        const std::shared_ptr<SourceBackend> backend = backends->backendFor(source);

        const Listing listing = zvtest::await(backend->list(QStringLiteral("/")));
        QVERIFY(!listing.failureNotice);
        QCOMPARE(listing.entries.size(), 2);

        QFile::remove(SourceFileHelper::cacheFileFor(source, QStringLiteral("/Book.pdf")));
        const OpenedBook opened = zvtest::await(opener.open(source, QStringLiteral("/Book.pdf")));
        QVERIFY(opened.companions.audio && !opened.companions.audio->localFile);
        QCOMPARE(opened.companions.syncPages->size(), 3);

        MpvAudioPlayer::Options options;
        options.audioOutput = QStringLiteral("null");
        MpvAudioPlayer player(options);
        const AudioMedia media = zvtest::await(opener.audioMedia(source, *opened.companions.audio));
        QVERIFY(!media.isFile());
        zvtest::await(player.open(media));
        QVERIFY(player.duration().value_or(0) > 2000);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > 300, 10000);
        player.stop();

        // Another screen of the same run: the same back end, still signed in.
        QFile::remove(SourceFileHelper::cacheFileFor(source, QStringLiteral("/Book.mp3")));
        const auto audio = zvtest::await(backends->backendFor(source)->fetch(QStringLiteral("/Book.mp3")));
        QVERIFY(audio && QFileInfo(*audio).size() > 0);
        QTemporaryDir scratch;
        const QString written = scratch.filePath(QStringLiteral("x.json"));
        QVERIFY(writeFile(written, "{}"));
        zvtest::await(backends->backendFor(source)->store(written, QStringLiteral("/sub/Book.sync.json")));
        QVERIFY(zvtest::await(backends->backendFor(source)->exists(QStringLiteral("/sub/Book.sync.json"))));

        // The log is written after each answer: wait for the last request.
        QTRY_VERIFY(!log.lines(QStringLiteral("/sub/Book.sync.json")).filter(QStringLiteral("\"HEAD ")).isEmpty());
        const QStringList lines = log.lines(QStringLiteral("/") + location + QLatin1Char('/') + _folder);
        QStringList challenged;
        QSet<QString> verbs;
        for (const QString &line : lines) {
            if (AccessLog::status(line) == 401)
                challenged << line;
            verbs.insert(line.section(QLatin1Char('"'), 1, 1).section(QLatin1Char(' '), 0, 0));
        }
        QVERIFY2(challenged.size() == 1, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(challenged.first().contains(QStringLiteral("\"PROPFIND ")), qPrintable(challenged.first()));
        // Every kind of request went out, the player's stream among them.
        QCOMPARE(verbs, (QSet<QString>{QStringLiteral("PROPFIND"), QStringLiteral("GET"), QStringLiteral("HEAD"),
                                       QStringLiteral("PUT")}));
        QVERIFY(lines.filter(QStringLiteral("/Book.mp3 ")).filter(QStringLiteral("\"GET ")).size() >= 2);
        for (const QString &line : lines)
            QVERIFY2(AccessLog::status(line) == 401 || AccessLog::status(line) < 400, qPrintable(line));
    }
};

ZV_TEST_MAIN(TestWebDavSignIn)
#include "test_webdav_signin.moc"
