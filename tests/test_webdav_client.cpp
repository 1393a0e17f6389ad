/*
 * Tests the WebDAV lister against an Apache server, closed ports and a server that never answers,
 * checking entries, notices, console lines and the requests in the access log. Most tests go
 * through list(), which turns the event loop until the collect() coroutine has stored the result
 * in a shared Pending. Server addresses and credentials come from environment variables set by the
 * harness. cleanup() gathers the console lines of each test and list() the notices, and
 * neverShowsCredentials() searches them all, so it has to stay the last test.
 */
#include "support/test_support.h"

#include "data/services/library_listing.h"
#include "data/services/webdav_client.h"
#include "widgets/notice.h"
#include "utils/app_error.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTimer>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace {

// These texts are compared literally. A network failure has one fixed notice, while other failures
// append their own description to otherNoticePrefix.
const QString errorTitle = QStringLiteral("❗ 无法连接到 WebDAV 源，请检查配置");
const QString networkNotice = QStringLiteral("无法连接到 WebDAV 服务器，请检查网络或地址配置");
const QString otherNoticePrefix = QStringLiteral("访问 WebDAV 目录时出错：");
const QString networkLine = QStringLiteral("❌ WebDAV 网络错误: ");
const QString otherLine = QStringLiteral("❌ WebDAV 异常: ");
// Part of the expected book keys: the file /in/ok.pdf of this source has the key
// "webdav:42:/in/ok.pdf".
constexpr qint64 sourceId = 42;

// An empty user or password is not assigned at all, so the field keeps the default of SourceEntity
// instead of receiving an empty string.
SourceEntity davSource(const QString &uri, const QString &user = {}, const QString &password = {})
{
    SourceEntity s;
    s.id = sourceId;
    s.type = QStringLiteral("webdav");
    s.name = QStringLiteral("NAS");
    s.uri = uri;
    if (!user.isEmpty())
        s.username = user;
    if (!password.isEmpty())
        s.password = password;
    return s;
}

// One line per entry; file entries also check their book key against their path.
QStringList describe(const QList<LibraryEntry> &entries)
{
    QStringList out;
    for (const LibraryEntry &e : entries) {
        if (e.isDir) {
            // A folder gives for example "D|sub|/sub". Stray keys are added to the line as text,
            // so a failed comparison says what was wrong and not just that something was.
            out << QStringLiteral("D|%1|%2").arg(e.title, e.path)
                       + (e.bookKey || e.extra || e.coverPath ? QStringLiteral("|unexpected keys") : QString());
            continue;
        }
        const bool keyOk = e.bookKey == QStringLiteral("webdav:") + QString::number(sourceId) + QLatin1Char(':') + e.path;
        // A PDF without audio gives for example "F|Deep Book|/sub/Deep Book.pdf|PDF". A missing
        // extra shows as "<null>", which keeps it apart from an empty one.
        out << QStringLiteral("F|%1|%2|%3").arg(e.title, e.path, e.extra.value_or(QStringLiteral("<null>")))
                   + (keyOk ? QString() : QStringLiteral("|bad bookKey ") + e.bookKey.value_or(QString()))
                   + (e.coverPath || e.fullPath ? QStringLiteral("|unexpected keys") : QString());
    }
    return out;
}

// A failed listing is one file-like entry that carries the path exactly as it was asked for, with
// "error" as its extra and none of the optional keys set.
bool isErrorEntryFor(const QList<LibraryEntry> &entries, const QString &path)
{
    if (entries.size() != 1)
        return false;
    const LibraryEntry &e = entries.first();
    return !e.isDir && e.title == errorTitle && e.path == path && !e.bookKey && !e.coverPath
        && e.extra == QStringLiteral("error") && !e.fullPath;
}

// A 64-bit number in base 36 has at most 13 characters, all digits and lower-case letters, so the
// name looks the same on disk, in a URL and in the access log.
QString uniqueName(const QString &prefix)
{
    return prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
}

bool touch(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("x");
    f.close();
    // Read access for group and others lets a server process that runs as another user open the
    // file.
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// Port 0 lets the system pick a free port. The listener is destroyed on return, so a later
// connection to that number finds nobody listening.
int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The Apache access log of the harness ("%h %u \"%r\" %>s %b"): what was really requested.
class AccessLog {
public:
    AccessLog() : _path(qEnvironmentVariable("ZV_TEST_TMP") + QStringLiteral("/dav/logs/access.log"))
    {
        // Remembers the log's size at construction, so the object must be created before the
        // listing whose requests are to be seen. A missing file counts as size 0.
        _start = QFileInfo(_path).size();
    }
    bool exists() const { return QFileInfo::exists(_path); }
    QStringList linesSinceStart() const
    {
        // The file is opened and read again from the remembered offset on each call, so callers
        // can poll until a line turns up. A log that cannot be read looks like one without new
        // lines, which is why requestsRemotePaths() checks exists() first.
        QFile f(_path);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(_start))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString path() const { return _path; }

private:
    QString _path;
    qint64 _start = 0;
};

// Carries the result from the coroutine to the waiting test. A value in entries, even an empty
// list, means that the listing has ended.
struct Pending {
    std::optional<QList<LibraryEntry>> entries;
    std::optional<QString> notice;
};

// Both parameters are taken by value, so the coroutine frame keeps its own share of the Pending. A
// listing that ends after the test stopped waiting then still writes to live memory.
QCoro::Task<void> collect(QCoro::Task<Listing> task, std::shared_ptr<Pending> into)
{
    Listing listing = co_await std::move(task);
    into->notice = listing.failureNotice;
    // Set last, because waiters take the presence of entries as the sign that the notice is in
    // place too.
    into->entries = std::move(listing.entries);
}

QList<QLabel *> notices()
{
    QList<QLabel *> found;
    // Searches all widgets of the application and not the children of one window, so a notice that
    // appeared in an unexpected place is found as well.
    for (QWidget *w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String("zvNotice"))
            if (auto *label = qobject_cast<QLabel *>(w))
                found << label;
    return found;
}

// A server that accepts connections and never answers.
class SilentServer {
public:
    // The child process binds a port of the system's choice and prints its number. The socket
    // listens but accept() is never called: the system completes the connection by itself, so a
    // client gets connected and then waits in vain for an answer. The print is flushed because
    // output to a pipe is buffered and the port would otherwise not arrive.
    bool start()
    {
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                  : QStringLiteral("python3");
        const QStringList args{QStringLiteral("-c"),
                               // Lives until its stdin closes, so it goes with a crashed test too.
                               QStringLiteral("import socket,sys\n"
                                              "s=socket.create_server(('127.0.0.1',0))\n"
                                              "print(s.getsockname()[1],flush=True)\n"
                                              "sys.stdin.read()\n")};
        _process.start(python, args);
        if (!_process.waitForStarted(10000))
            return false;
        // Output can arrive in pieces, so reading waits for a whole line. The 10 seconds apply to
        // each wait, not to the loop as a whole.
        while (!_process.canReadLine())
            if (!_process.waitForReadyRead(10000))
                return false;
        port = _process.readLine().trimmed().toInt();
        // toInt() gives 0 for text that is not a number, so unexpected output counts as a failed
        // start.
        return port > 0;
    }
    ~SilentServer()
    {
        if (_process.state() != QProcess::NotRunning) {
            // The script sits in a read until its stdin closes and would not end by itself, so it
            // is killed.
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    int port = 0;

private:
    QProcess _process;
};

} // namespace

class TestWebDavClient : public QObject {
    Q_OBJECT

    std::unique_ptr<zvtest::ConsoleCapture> _console;
    // Each distinct notice that list() has seen over the whole run, kept for
    // neverShowsCredentials().
    QStringList _noticeTexts;
    // Folder made by the current test, which cleanup() deletes; empty when there is none.
    QString _folderOnDisk;

    // Runs one listing with a generous bound: a listing that hangs fails instead of blocking
    // the run.
    // The notice of the last listing (none when it did not fail).
    std::optional<QString> _lastNotice;

    // An empty optional means that the listing did not end in time, which differs from a listing
    // that ended with no entries.
    std::optional<QList<LibraryEntry>> list(const SourceEntity &source, const QString &path)
    {
        auto pending = std::make_shared<Pending>();
        auto task = collect(WebDavClient::listDirectory(source, path), pending);
        // The wait processes events, which the listing needs to make progress. Its 60 seconds are
        // far above the client's own limit of 8, so only a real hang reaches them.
        const bool ended = QTest::qWaitFor([&] { return pending->entries.has_value(); }, 60000);
        // Assigned even when there is no notice, so that the one from an earlier listing cannot
        // pass for this one's.
        _lastNotice = pending->notice;
        if (_lastNotice && !_noticeTexts.contains(*_lastNotice))
            _noticeTexts << *_lastNotice;
        if (!ended)
            return std::nullopt;
        return pending->entries;
    }

    // Returns the bare name for use in URLs and remembers the full path for cleanup(). Only one
    // path is remembered, so a test may call this once.
    QString makeFolder(const QString &davDir, const QString &prefix)
    {
        const QString name = uniqueName(prefix);
        _folderOnDisk = davDir + QLatin1Char('/') + name;
        QDir().mkpath(_folderOnDisk);
        return name;
    }

private slots:
    // One capture spans all tests. init() empties it before each test or data row, so that checks
    // on the number of lines see only their own listing.
    void initTestCase() { _console = std::make_unique<zvtest::ConsoleCapture>(); }

    void init() { _console->clear(); }

    void cleanup()
    {
        // Must happen here, since the next init() clears the capture.
        _allLines += _console->lines();
        // A notice left over would be counted by notices() in the next test.
        qDeleteAll(notices());
        // The check is needed because QDir takes an empty path as the current directory, and
        // removeRecursively() would then work on that.
        if (!_folderOnDisk.isEmpty())
            QDir(_folderOnDisk).removeRecursively();
        _folderOnDisk.clear();
    }

    void buildsClientFromSource_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("credentialError");
        QTest::addColumn<QString>("baseUrl");
        // Each row fills either baseUrl or errorKind: the first when a client is expected, the
        // second when building it must throw.
        QTest::addColumn<QString>("errorKind");
        QTest::newRow("http with folder") << "http://nas:8080/dav/books" << "reader" << "" << "http://nas:8080" << "";
        QTest::newRow("query and fragment left out") << "http://nas/dav?x=1#top" << "" << "" << "http://nas" << "";
        QTest::newRow("https, user info left out") << "https://u:p@nas/dav" << "" << "" << "https://nas" << "";
        QTest::newRow("built-in webdav://") << "webdav://" << "" << "" << "" << "FormatException";
        QTest::newRow("other scheme") << "ftp://nas/books" << "reader" << "" << "" << "FormatException";
        QTest::newRow("no server") << "http:///books" << "" << "" << "" << "FormatException";
        QTest::newRow("unreadable password") << "http://nas/dav" << "reader" << "keyring locked" << ""
                                             << "CredentialStoreException";
        // A credential error matters only when there is a user name to sign in with. Without one
        // the client is built as usual, unlike in the row before.
        QTest::newRow("unreadable password, no user") << "http://nas/dav" << "" << "keyring locked"
                                                      << "http://nas" << "";
    }

    void buildsClientFromSource()
    {
        QFETCH(QString, uri);
        QFETCH(QString, user);
        QFETCH(QString, credentialError);
        QFETCH(QString, baseUrl);
        QFETCH(QString, errorKind);
        SourceEntity source = davSource(uri, user, QStringLiteral("pw"));
        source.credentialError = credentialError;
        try {
            const std::unique_ptr<WebDavSession> client = WebDavClient::_buildClient(source);
            // Reaching this line in a row that names an error kind means that the expected
            // exception did not come.
            QVERIFY2(errorKind.isEmpty(), "the client was built");
            QCOMPARE(client->baseUrl().toString(), baseUrl);
            // In milliseconds; silentServerEndsInErrorEntry() waits this limit out.
            QCOMPARE(client->timeout(), 8000);
            const WebDavSession::Headers expected{{QByteArrayLiteral("accept-charset"), QByteArrayLiteral("utf-8")}};
            QCOMPARE(client->defaultHeaders(), expected);
        } catch (const AppError &e) {
            // This also catches a client that should have been built: errorKind is then empty and
            // does not match the kind that was thrown.
            QCOMPARE(e.kindName(), errorKind);
            QVERIFY(!e.message().contains(QStringLiteral("pw")));
        }
    }

    // Names from the server that would change what a path means never become entries.
    void skipsUnsafeNames()
    {
        QList<WebDavResource> children;
        // The last two names are the ones to keep. A leading dot alone is no reason to skip a
        // file, so ".hidden.pdf" has to survive beside "." and "..".
        for (const char *name : {"..", ".", "", "a/b.pdf", "..\\..\\up.pdf", "ok.pdf", ".hidden.pdf"}) {
            WebDavResource r;
            r.name = QString::fromUtf8(name);
            children << r;
        }
        // A folder, to show that the name check is not limited to files.
        WebDavResource folder;
        folder.name = QStringLiteral("x/..");
        folder.isCollection = true;
        children << folder;

        const QList<LibraryEntry> entries = WebDavClient::_entriesOf(davSource("http://h/"), QStringLiteral("/in"), children);
        // ".hidden" comes out before "ok" although it went in after it, so the result is sorted.
        // The folder asked for, "/in", is put in front of each name.
        QCOMPARE(describe(entries), QStringList({QStringLiteral("F|.hidden|/in/.hidden.pdf|PDF"),
                                                 QStringLiteral("F|ok|/in/ok.pdf|PDF")}));
        // The empty name is dropped as well, but its console line is not checked here.
        for (const char *name : {"..", ".", "a/b.pdf", "..\\..\\up.pdf", "x/.."})
            QVERIFY2(_console->lines().contains(QStringLiteral("WEBDAV: skipped unsafe name, name=") + QString::fromUtf8(name)),
                     name);
    }

    void listsFixture_data()
    {
        QTest::addColumn<QString>("urlVar");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("expected");
        // Folders come first, then files, each group ordered by name without regard to case:
        // "audio only" stands before "Little Cat". Audio and sync files that belong to a PDF show
        // up only in its label, as in "PDF + MP3 + Sync", while an MP3 without a PDF is an entry
        // of its own.
        const QStringList root{
            QStringLiteral("D|sub|/sub"),
            QStringLiteral("D|videos|/videos"),
            QStringLiteral("F|.hidden|/.hidden.pdf|PDF"),
            QStringLiteral("F|audio only|/audio only.mp3|MP3"),
            QStringLiteral("F|Little Cat|/Little Cat.pdf|PDF + MP3 + Sync"),
            QStringLiteral("F|小猫 故事|/小猫 故事.pdf|PDF + M4A"),
        };
        const QStringList sub{QStringLiteral("D|深层|/sub/深层"), QStringLiteral("F|Deep Book|/sub/Deep Book.pdf|PDF")};
        const QStringList deep{QStringLiteral("F|内页|/sub/深层/内页.pdf|PDF")};
        const QStringList videos{QStringLiteral("F|clip|/videos/clip.mp4|Video")};
        // The same five listings run against both sign-in methods; "basic" reads its address from
        // ZV_TEST_DAV_BASIC_URL.
        for (const char *auth : {"basic", "digest"}) {
            const QString var = QStringLiteral("ZV_TEST_DAV_%1_URL").arg(QString::fromLatin1(auth).toUpper());
            QTest::addRow("%s root", auth) << var << QStringLiteral("/") << root;
            // An empty path has to give the same entries as "/", with paths that still begin with
            // a slash.
            QTest::addRow("%s empty path", auth) << var << QString() << root;
            QTest::addRow("%s sub", auth) << var << QStringLiteral("/sub") << sub;
            QTest::addRow("%s chinese folder", auth) << var << QStringLiteral("/sub/深层") << deep;
            QTest::addRow("%s videos", auth) << var << QStringLiteral("/videos") << videos;
        }
    }

    void listsFixture()
    {
        QFETCH(QString, urlVar);
        QFETCH(QString, path);
        QFETCH(QStringList, expected);
        const QString url = qEnvironmentVariable(qPrintable(urlVar));
        QVERIFY2(!url.isEmpty(), "WebDAV URL of the harness is not set: run through scripts/test.sh");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");

        const auto entries = list(davSource(url, user, password), path);
        QVERIFY2(entries, "the listing did not end");
        QCOMPARE(describe(*entries), expected);
        // Only the root holds the sync file, so its console line is expected for the two root rows
        // alone.
        if (path.isEmpty() || path == QLatin1String("/"))
            QVERIFY(_console->lines().contains(
                QStringLiteral("WEBDAV: found sync file, name=Little Cat.sync.json, base=Little Cat")));
        QCOMPARE(_lastNotice, std::nullopt);
        QVERIFY(notices().isEmpty());
    }

    // What goes over the wire: the root keeps its trailing "/", a sub-folder has none. The
    // source's folder is written without a trailing "/" and is unique to this test, so the
    // server's log shows this test's requests only.
    void requestsRemotePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("requested"); // after the source's folder
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("empty path") << "" << "/";
        QTest::newRow("sub-folder") << "/sub" << "/sub";
        // Each character is sent as its three UTF-8 bytes, E6 B7 B1 and E5 B1 82, while the
        // slashes between the parts stay as they are.
        QTest::newRow("chinese sub-folder") << "/sub/深层" << "/sub/%E6%B7%B1%E5%B1%82";
    }

    void requestsRemotePaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, requested);
        ZV_REQUIRE_ENV(port, "ZV_TEST_DAV_PORT");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
        ZV_REQUIRE_ENV(tmp, "ZV_TEST_TMP");
        const QString folder = makeFolder(davDir, QStringLiteral("paths-"));
        // Creates both levels at once, so that the folder exists on the server for every row and
        // the request can succeed.
        QVERIFY(QDir(_folderOnDisk).mkpath(QStringLiteral("sub/深层")));
        AccessLog log;
        QVERIFY2(log.exists(), qPrintable(log.path()));

        const QString uri = QStringLiteral("http://127.0.0.1:%1/basic/%2").arg(port, folder);
        const auto entries = list(davSource(uri, user, password), path);
        QVERIFY(entries);
        // The innermost folder is empty, so an empty list is a valid answer and first() may be
        // called only after that check.
        QVERIFY(entries->isEmpty() || !entries->first().isError());
        // 207 is the Multi-Status answer of a successful PROPFIND. The text runs on to "
        // HTTP/1.1", so an expected "/sub" cannot be satisfied by "/sub/" or by a deeper path.
        const QString line = QStringLiteral("\"PROPFIND /basic/%1%2 HTTP/1.1\" 207").arg(folder, requested);
        QTRY_VERIFY2(log.linesSinceStart().join(QLatin1Char('\n')).contains(line), qPrintable(line));
    }

    // Names the server percent-encodes ("%", "#", "?", blanks) come back as they are on disk and
    // can be listed again; a name with "\" is skipped.
    void roundTripsServerNames()
    {
        ZV_REQUIRE_ENV(url, "ZV_TEST_DAV_DIGEST_URL");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
        const QString folder = makeFolder(davDir, QStringLiteral("names-"));
        // In a URL "%" starts an escape, "#" a fragment and "?" a query, so a name sent back
        // without encoding would ask for something else.
        const QString odd = QStringLiteral("50% off #1? ok");
        QVERIFY(QDir(_folderOnDisk).mkdir(odd));
        // Each name has its part: "Story.sync.json" must end up in the label of "Story.mp3",
        // ".PDF" must count as a PDF despite its case, and "notes.txt" must give no entry. The
        // last file needs the odd folder, which is why that is created first.
        for (const QString &name : {QStringLiteral("a\\b.pdf"), QStringLiteral("Story.sync.json"),
                                    QStringLiteral("Story.mp3"), QStringLiteral("100% #2?.PDF"),
                                    QStringLiteral("notes.txt"), odd + QStringLiteral("/in.m4a")})
            QVERIFY2(touch(_folderOnDisk + QLatin1Char('/') + name), qPrintable(name));

        const SourceEntity source = davSource(url, user, password);
        const QString path = QLatin1Char('/') + folder;
        const auto entries = list(source, path);
        QVERIFY(entries);
        // Only the extension is taken off the title; the path keeps the full name with its
        // original case. arg() with two arguments fills both in one pass, so a "%" inside the name
        // is not read as a place marker.
        QCOMPARE(describe(*entries), QStringList({
                                         QStringLiteral("D|%1|%2/%1").arg(odd, path),
                                         QStringLiteral("F|100% #2?|%1/100% #2?.PDF|PDF").arg(path),
                                         QStringLiteral("F|Story|%1/Story.mp3|MP3 + Sync").arg(path),
                                     }));
        QVERIFY(_console->lines().contains(QStringLiteral("WEBDAV: skipped unsafe name, name=a\\b.pdf")));
        QVERIFY(_console->lines().contains(QStringLiteral("WEBDAV: found sync file, name=Story.sync.json, base=Story")));

        // Asks for the path just as the first listing reported it, which must lead back to the
        // same folder.
        const auto inner = list(source, path + QLatin1Char('/') + odd);
        QVERIFY(inner);
        QCOMPARE(describe(*inner), QStringList({QStringLiteral("F|in|%1/%2/in.m4a|M4A").arg(path, odd)}));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("uri");        // {dav} = the Basic URL's server, {closed} = a closed port
        QTest::addColumn<QString>("user");       // {user} = the harness user
        QTest::addColumn<QString>("password");   // {pw} = the harness password
        QTest::addColumn<QString>("credentialError");
        QTest::addColumn<QString>("path");       // {unique} = a name no other test asks for
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("noticePart"); // inside the "访问 WebDAV 目录时出错：" notice
        QTest::addColumn<int>("requests");       // PROPFINDs the server saw; -1: not checked

        QTest::newRow("built-in webdav://") << "webdav://" << "" << "" << "" << "/{unique}" << false
                                            << "FormatException: " << 0;
        // Two requests are expected: one that the server answers with a challenge and one more
        // with the credentials. The wrong password is the right one with an "x" added, so the
        // later search for the real password would find this one too.
        QTest::newRow("wrong password, basic") << "http://{dav}/basic" << "{user}" << "{pw}x" << "" << "/{unique}"
                                               << false << "401" << 2;
        QTest::newRow("wrong password, digest") << "http://{dav}/digest/" << "{user}" << "{pw}x" << ""
                                                << "/{unique}" << false << "401" << 2;
        // With no user name there is nothing to answer the challenge with, so it stays at one
        // request.
        QTest::newRow("no user name") << "http://{dav}/digest/" << "" << "" << "" << "/{unique}" << false << "401"
                                      << 1;
        // "/nope" is a fixed name and not a unique one, so its requests are not counted.
        QTest::newRow("missing folder") << "http://{dav}/basic/" << "{user}" << "{pw}" << "" << "/nope"
                                        << false << "404" << -1;
        // PROPFIND is valid on a file too, so no HTTP error marks this case and the lister has to
        // notice it from the answer.
        QTest::newRow("path is a file") << "http://{dav}/basic/" << "{user}" << "{pw}" << "" << "/notes.txt"
                                        << false << "不是文件夹" << -1;
        QTest::newRow("unreadable password") << "http://{dav}/basic/" << "{user}" << "" << "keyring locked"
                                              << "/{unique}" << false << "CredentialStoreException: keyring locked"
                                              << 0;
        // Not reaching the server at all is the only kind here that gets the fixed network notice;
        // an answer such as 401 or 404 belongs to the other kind.
        QTest::newRow("closed port") << "http://{closed}/dav" << "{user}" << "{pw}" << "" << "/" << true << ""
                                     << -1;
        // The credentials stand in the URI itself, so an error text that quoted the address would
        // give them away. The search for "@" below would catch that.
        QTest::newRow("closed port, user info in URI") << "http://{user}:{pw}@{closed}/dav" << "" << "" << ""
                                                       << "/Kids" << true << "" << -1;
    }

    // Every failure: one error entry, the console line of its kind, and its notice.
    void failures()
    {
        QFETCH(QString, uri);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, credentialError);
        QFETCH(QString, path);
        QFETCH(bool, network);
        QFETCH(QString, noticePart);
        QFETCH(int, requests);
        ZV_REQUIRE_ENV(port, "ZV_TEST_DAV_PORT");
        ZV_REQUIRE_ENV(davUser, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(davPassword, "ZV_TEST_DAV_PASSWORD");
        ZV_REQUIRE_ENV(tmp, "ZV_TEST_TMP");
        // Takes its text by value because replace() changes it in place. closedPort() runs on each
        // call, even for a text without {closed}, since arguments are evaluated first.
        auto fill = [&](QString text) {
            return text.replace(QStringLiteral("{dav}"), QStringLiteral("127.0.0.1:") + port)
                .replace(QStringLiteral("{closed}"), QStringLiteral("127.0.0.1:%1").arg(closedPort()))
                .replace(QStringLiteral("{user}"), davUser)
                .replace(QStringLiteral("{pw}"), davPassword);
        };
        // The folder need not exist: the rows that use it fail on sign-in or before any request.
        // The name only marks this row's lines in the log.
        const QString unique = uniqueName(QStringLiteral("failure-"));
        path.replace(QStringLiteral("{unique}"), unique);
        SourceEntity source = davSource(fill(uri), fill(user), fill(password));
        source.credentialError = credentialError;

        AccessLog log;
        const auto entries = list(source, path);
        QVERIFY2(entries, "the listing did not end");
        QVERIFY(isErrorEntryFor(*entries, path));

        // The lister shows nothing itself; its notice comes back with the entries.
        QVERIFY(notices().isEmpty());
        QVERIFY(_lastNotice);
        // For the other kinds the notice and the console line share their ending: what follows
        // otherNoticePrefix here must follow otherLine there.
        const QString notice = *_lastNotice;
        const QStringList lines = _console->lines();
        if (network) {
            QCOMPARE(notice, networkNotice);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(networkLine + QStringLiteral("SocketException: ")), qPrintable(lines.first()));
        } else {
            QVERIFY2(notice.startsWith(otherNoticePrefix) && notice.contains(noticePart), qPrintable(notice));
            // The stack trace belongs to the same captured entry, so one failure still counts as
            // one line.
            QCOMPARE(lines.size(), 1);
            // The failure line is followed by the stack trace.
            QVERIFY2(lines.first().startsWith(otherLine + notice.mid(otherNoticePrefix.size()) + QLatin1Char('\n')),
                     qPrintable(lines.first()));
        }
        for (const QString &text : {notice, lines.first()}) {
            QVERIFY(!text.contains(davPassword));
            QVERIFY(!text.contains(davUser + QLatin1Char(':')));
            QVERIFY(!text.contains(QLatin1Char('@')));
        }

        if (requests >= 0) {
            // Wrong credentials are tried once and given up (no loop); the built-in source and
            // unreadable credentials fail before any request. The log is written after the
            // answer, so wait for the expected lines, then make sure no more follow.
            auto propfinds = [&] {
                // Filtering by the unique name leaves out whatever other tests or rows have
                // requested.
                return log.linesSinceStart().filter(QStringLiteral("\"PROPFIND ")).filter(unique).size();
            };
            QTRY_COMPARE(propfinds(), requests);
            QTest::qWait(300);
            QCOMPARE(propfinds(), requests);
        }
    }

    // A fresh client per call: credentials that worked for one source are not reused for
    // another source on the same server.
    void credentialsStayWithTheirSource()
    {
        ZV_REQUIRE_ENV(basic, "ZV_TEST_DAV_BASIC_URL");
        ZV_REQUIRE_ENV(digest, "ZV_TEST_DAV_DIGEST_URL");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        for (const QString &url : {basic, digest}) {
            // This listing signs in first, so that a network manager kept between calls would have
            // credentials stored for the server.
            const auto withCredentials = list(davSource(url, user, password), QStringLiteral("/"));
            QVERIFY(withCredentials && !withCredentials->first().isError());
            // Same address and path, but no user name: it must be refused, although the listing
            // just before it was let in.
            const auto without = list(davSource(url), QStringLiteral("/"));
            QVERIFY(without);
            QVERIFY(isErrorEntryFor(*without, QStringLiteral("/")));
        }
    }

    // User information in the source URI signs in, and is never written anywhere.
    void usesUserInfoOfUri()
    {
        ZV_REQUIRE_ENV(port, "ZV_TEST_DAV_PORT");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        for (const char *location : {"basic", "digest"}) {
            // No separate user or password is given to davSource() below, so the URI is the only
            // place the credentials can come from.
            const QString uri = QStringLiteral("http://%1:%2@127.0.0.1:%3/%4/sub")
                                    .arg(user, password, port, QString::fromLatin1(location));
            const auto entries = list(davSource(uri), QStringLiteral("/"));
            QVERIFY(entries);
            // Entry paths are relative to the source's folder. The URI ends in "/sub", so what the
            // fixture holds at "/sub/深层" appears as "/深层".
            QCOMPARE(describe(*entries), QStringList({QStringLiteral("D|深层|/深层"),
                                                      QStringLiteral("F|Deep Book|/Deep Book.pdf|PDF")}));
        }
    }

    // A server that accepts and never answers ends in the error entry after the 8-second
    // limit, and the UI event loop runs all the while.
    void silentServerEndsInErrorEntry()
    {
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        SilentServer server;
        QVERIFY2(server.start(), "could not start the silent server (python3)");

        // Counts timer events during the listing; a wait that blocked the event loop would leave
        // it at 0. The bound of 20 stands for one second out of eight, which leaves room for a
        // slow machine. It is declared before the timer, whose callback refers to it.
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(50);
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start();

        const auto entries = list(davSource(QStringLiteral("http://127.0.0.1:%1/dav").arg(server.port), user,
                                            QStringLiteral("pw")),
                                  QStringLiteral("/"));
        ticker.stop();
        QVERIFY2(entries, "the listing hung on a silent server");
        QVERIFY(isErrorEntryFor(*entries, QStringLiteral("/")));
        QVERIFY(_lastNotice);
        // A timeout is reported with the prefix of the other failures and not with the network
        // notice.
        QVERIFY2(_lastNotice->startsWith(otherNoticePrefix + QStringLiteral("TimeoutException: ")),
                 qPrintable(*_lastNotice));
        // The timer went on firing while the listing waited (8 s at 50 ms would be ~160).
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    }

    void noticeOnlyOnShownScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("expectNotice");
        QTest::newRow("no screen") << "none" << false;
        QTest::newRow("never shown") << "hidden" << false;
        QTest::newRow("shown") << "shown" << true;
        QTest::newRow("hidden while waiting") << "hide while waiting" << false;
        QTest::newRow("closed while waiting") << "delete while waiting" << false;
    }

    void noticeOnlyOnShownScreen()
    {
        QFETCH(QString, screen);
        QFETCH(bool, expectNotice);
        auto widget = std::make_unique<QWidget>();
        widget->resize(800, 600);
        // The two "while waiting" cases start out shown too, since they lose the screen only after
        // the listing has begun.
        if (screen != QLatin1String("hidden") && screen != QLatin1String("none"))
            widget->show();

        // A closed port fails only once the event loop has run, so the screen can go meanwhile.
        const SourceEntity source = davSource(QStringLiteral("http://127.0.0.1:%1/dav").arg(closedPort()));
        // A QPointer becomes null when its widget is deleted, so Notice::show() gets null and not
        // a dangling pointer in the delete case. "none" starts with null.
        QPointer<QWidget> context = screen == QLatin1String("none") ? nullptr : widget.get();
        auto pending = std::make_shared<Pending>();
        auto task = collect(WebDavClient::listDirectory(source, QStringLiteral("/")), pending);
        // Had the listing ended at once, hiding or deleting the widget below would come too late
        // to test anything.
        QVERIFY2(!pending->entries, "the listing ended before the screen could change");
        if (screen == QLatin1String("hide while waiting"))
            widget->hide();
        if (screen == QLatin1String("delete while waiting"))
            widget.reset();
        QVERIFY(QTest::qWaitFor([&] { return pending->entries.has_value(); }, 60000));
        QVERIFY(isErrorEntryFor(*pending->entries, QStringLiteral("/")));
        // The notice comes back in every row, whatever became of the screen; whether it appears is
        // settled only when it is shown.
        QCOMPARE(pending->notice, std::optional<QString>(networkNotice));
        // What the screen that asked does with it: shown only while it is.
        Notice::show(context, *pending->notice);
        // The count can be exact because cleanup() removes notices after each row.
        QCOMPARE(notices().size(), expectNotice ? 1 : 0);
        if (expectNotice)
            QCOMPARE(notices().first()->text(), networkNotice);
    }

    // Across everything above: no password, Base64 credential or URL user information in any
    // console line or notice.
    void neverShowsCredentials()
    {
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        // Guards against passing with nothing to search. It also means that this test fails when
        // it is run alone, as the notices come from the tests before it.
        QVERIFY(!_noticeTexts.isEmpty());
        const QStringList texts = _allLines + _noticeTexts;
        QVERIFY(!texts.isEmpty());
        // This is how Basic sign-in writes credentials in its header: "a:b" would appear as
        // "YTpi". A plain search for the password would miss that form.
        const QByteArray basic = (user + QLatin1Char(':') + password).toUtf8().toBase64();
        for (const QString &text : texts) {
            QVERIFY(!text.contains(password));
            QVERIFY(!text.contains(QString::fromLatin1(basic)));
            QVERIFY(!text.contains(user + QLatin1Char(':')));
            QVERIFY(!text.contains(QStringLiteral("@127.0.0.1")));
            // HTTP header names ignore case, so the search does too.
            QVERIFY(!text.contains(QStringLiteral("Authorization"), Qt::CaseInsensitive));
        }
    }

private:
    // Console lines of the tests finished so far. cleanup() appends to it after each one, so the
    // lines of the running test are not yet in it.
    QStringList _allLines;
};

ZV_TEST_MAIN(TestWebDavClient)
#include "test_webdav_client.moc"
