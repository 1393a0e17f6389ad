/*
 * Checks WebDavSession in two ways. The parser of folder replies and the URL builder run on fixed
 * strings and need no server. The transfers and their failures run against a live server, whose
 * addresses, account and disk folder come from ZV_TEST_DAV_* environment variables. The live tests
 * place and inspect files directly on the server's disk, so each request is compared with what is
 * really stored there. They share one field, the folder made for the current row, which cleanup()
 * removes.
 */
#include "support/test_support.h"

#include "platform/webdav_session.h"
#include "utils/app_error.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

// Captured replies, defined at the end of the file (moc does not read raw strings).
extern const char *const capturedMultiStatus;
extern const char *const fileFirst;

// Appends a random 64-bit number in base 36, at most 13 characters, so that runs sharing one
// server folder do not meet each other's files.
QString uniqueName(const QString &prefix)
{
    return prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
}

// Replaces any earlier content, which transfers() relies on when it writes up.json a second time.
// False means the file could not be opened or its permissions could not be set.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(bytes);
    f.close();
    // Mode 0644 set explicitly, so the umask has no say: the server reads these files under
    // another account and needs the read bit for others.
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// A file that can't be opened gives the same empty array as an empty file, so a comparison only
// proves something when the expected content is not empty, as in the calls here.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The failure of a task, or none when it succeeded. (Awaiting a task that throws with
// QCoro::waitFor would never return: the exception skips the wrapper's loop.quit().)
template <class T>
QCoro::Task<std::optional<AppError>> failureOf(QCoro::Task<T> task)
{
    // The await has to stand inside this coroutine's own try block, so the exception becomes an
    // ordinary return value before the waiting caller sees it. The task's result is dropped.
    try {
        co_await std::move(task);
    } catch (const AppError &e) {
        // Handed on unchanged, because failures() compares the kind and message of the original
        // error.
        co_return e;
    } catch (const std::exception &e) {
        // Other standard exceptions are turned into an AppError too, so the caller still gets a
        // value. Something thrown that is not a std::exception would still escape.
        co_return AppError(ErrorKind::unexpected, QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

// Port 0 lets the system pick a free port. The number is read before the local server is destroyed
// on return, which stops the listening, so a connection to that port then finds no listener.
int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

// Qt Test runs the private slots; a slot ending in _data supplies the rows for the slot of the
// same name without that ending.
class TestWebDavSession : public QObject {
    Q_OBJECT

    QString _folderOnDisk;

private slots:
    // Runs after each row, also when a failed check has left the test function early, so the
    // folder on the server's disk goes away in that case too. The empty check matters: QDir of an
    // empty path means the current directory, which would be deleted instead.
    void cleanup()
    {
        if (!_folderOnDisk.isEmpty())
            QDir(_folderOnDisk).removeRecursively();
        // Forgotten at once, so that later tests which make no folder have nothing to remove.
        _folderOnDisk.clear();
    }

    void parsesMultiStatusWithMixedPrefixes()
    {
        // The captured reply holds seven response elements. Four are dropped, and the other three
        // keep the order of the document, which the indexes below rely on.
        const QList<WebDavResource> children = WebDavSession::parseMultiStatus(capturedMultiStatus);
        // The folder itself, the 404-only response, the 403-only one and the response outside
        // the DAV: namespace are not children.
        QCOMPARE(children.size(), 3);

        // The name is the last segment of the href with its escapes decoded:
        // /dav/books/Little%20Cat.pdf.
        QCOMPARE(children[0].name, QStringLiteral("Little Cat.pdf"));
        QVERIFY(!children[0].isCollection);
        // An optional keeps a missing length apart from a length of 0.
        QCOMPARE(children[0].contentLength, std::optional<qint64>(1134));
        QCOMPARE(children[0].contentType, QStringLiteral("application/pdf"));
        // The quotes belong to the ETag value and are kept; the date below also stays the server's
        // text, unparsed.
        QCOMPARE(children[0].etag, QStringLiteral("\"46e-662a9fa60e4fd\""));
        QCOMPARE(children[0].lastModified, QStringLiteral("Tue, 15 Dec 2026 10:54:09 GMT"));
        QVERIFY(children[0].displayName.isEmpty()); // only in the 404 propstat

        // This href is an absolute URL on a different host, with lower-case escapes and a trailing
        // slash, yet it still yields just the folder's own name.
        QCOMPARE(children[1].name, QStringLiteral("小猫 故事"));
        QVERIFY(children[1].isCollection);
        QCOMPARE(children[1].displayName, QStringLiteral("Cat folder"));

        // Decoded as it stands; the lister decides what to do with a "/" inside a name.
        QCOMPARE(children[2].name, QStringLiteral("a/b.pdf"));
    }

    void rejectsUnreadableReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("messagePart");
        // The first response has to describe the folder that was asked for; here it has an empty
        // resourcetype, so the path was a file.
        QTest::newRow("first response is a file") << QByteArray(fileFirst) << QStringLiteral("不是文件夹");
        QTest::newRow("empty body") << QByteArray() << QStringLiteral("无法解析");
        // Well-formed XML, so it gets past the parser and is refused for its root element, unlike
        // the empty body.
        QTest::newRow("html page") << QByteArray("<html><body>hello</body></html>")
                                   << QStringLiteral("不是 multistatus");
        QTest::newRow("multistatus outside DAV:")
            << QByteArray("<m:multistatus xmlns:m=\"urn:x\"><m:response/></m:multistatus>")
            << QStringLiteral("不是 multistatus");
        // The first 600 bytes hold the folder's whole response and end inside the href of the
        // second one. A listing cut off there must fail as a whole and not pass for an empty
        // folder.
        QTest::newRow("truncated") << QByteArray(capturedMultiStatus).left(600) << QStringLiteral("无法解析");
        // A 404 response among others is merely skipped, but here nothing remains to stand for the
        // folder itself.
        QTest::newRow("no 200 response")
            << QByteArray("<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/x/</D:href>"
                          "<D:status>HTTP/1.1 404 Not Found</D:status></D:response></D:multistatus>")
            << QStringLiteral("没有文件夹本身");
    }

    void rejectsUnreadableReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, messagePart);
        try {
            WebDavSession::parseMultiStatus(reply);
            // Reached only when the parser returned normally. QFAIL records the failure and
            // returns; it does not throw into the handler below.
            QFAIL("an unreadable reply was accepted");
        } catch (const AppError &e) {
            QCOMPARE(e.kindName(), QStringLiteral("WebDavException"));
            QVERIFY2(e.message().contains(messagePart), qPrintable(e.message()));
        }
    }

    void requestUrls_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("expected");
        // The remote path is absolute and replaces the base's path, so only scheme, host and port
        // survive from the base.
        QTest::newRow("root keeps its slash") << "http://h:8080/ignored" << "/dav/books/"
                                              << "http://h:8080/dav/books/";
        QTest::newRow("user info left out") << "https://user:secret@h/x" << "/dav/a.pdf"
                                            << "https://h/dav/a.pdf";
        QTest::newRow("blank and chinese") << "http://h" << "/dav/小猫 故事.pdf"
                                           << "http://h/dav/%E5%B0%8F%E7%8C%AB%20%E6%95%85%E4%BA%8B.pdf";
        // Paths are passed in decoded. A bare "#" would start a fragment and a bare "?" a query,
        // and the literal "%" has to become %25 to survive decoding at the other end.
        QTest::newRow("percent, hash, question mark") << "http://h" << "/dav/50% #1?.pdf"
                                                      << "http://h/dav/50%25%20%231%3F.pdf";
        QTest::newRow("empty path is the server root") << "http://h" << "" << "http://h/";
    }

    void requestUrls()
    {
        QFETCH(QString, base);
        QFETCH(QString, remotePath);
        QFETCH(QString, expected);
        // The braces are needed: with parentheses this line would declare a function taking a
        // parameter named base.
        WebDavSession session{QUrl(base), QString(), QString()};
        // FullyEncoded makes the escapes visible; the default format would show blanks and Chinese
        // characters decoded.
        QCOMPARE(session.urlFor(remotePath).toString(QUrl::FullyEncoded), expected);
        QVERIFY(session.baseUrl().userInfo().isEmpty());
    }

    void transfers_data()
    {
        // The column holds the name of an environment variable, not a URL, so the same transfers
        // run once with each sign-in scheme.
        QTest::addColumn<QString>("urlVar");
        QTest::newRow("basic") << QStringLiteral("ZV_TEST_DAV_BASIC_URL");
        QTest::newRow("digest") << QStringLiteral("ZV_TEST_DAV_DIGEST_URL");
    }

    // HEAD, GET, streamed download and PUT as the transfers of remote files use them.
    void transfers()
    {
        QFETCH(QString, urlVar);
        ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        const QString baseText = qEnvironmentVariable(qPrintable(urlVar));
        QVERIFY2(!baseText.isEmpty(), "WebDAV URL of the harness is not set");

        const QString folder = uniqueName(QStringLiteral("session-"));
        // Stored before the folder is made, so cleanup() knows of it whatever fails from here on.
        _folderOnDisk = davDir + QLatin1Char('/') + folder;
        QVERIFY(QDir().mkdir(_folderOnDisk));
        // Apache (www-data) writes the uploads.
        QVERIFY(QFile::setPermissions(_folderOnDisk, QFile::Permissions(0x7777)));
        // Nine bytes repeated 5000 times, 45000 in all, the figure that the length and progress
        // checks below come to.
        const QByteArray book = QByteArray("%PDF-1.4 ").repeated(5000);
        QVERIFY(writeFile(_folderOnDisk + QStringLiteral("/小猫 book.pdf"), book));

        const QUrl base(baseText);
        // The base URL has to end in a slash: /dav/ and session-x give /dav/session-x. The result
        // has no slash at its end, so each use adds its own.
        const QString root = base.path() + folder;
        WebDavSession session(base, user, password);

        HttpResult head = zvtest::await(session.head(root + QStringLiteral("/小猫 book.pdf")));
        QCOMPARE(head.status, 200);
        QCOMPARE(head.header("content-length"), QByteArray::number(book.size()));
        QCOMPARE(zvtest::await(session.head(root + QStringLiteral("/missing.pdf"))).status, 404);

        const HttpResult got = zvtest::await(session.get(root + QStringLiteral("/小猫 book.pdf")));
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, book);

        // Streamed download into a folder that does not exist yet, with progress.
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("a/b/book.pdf"));
        // Starting at -1 lets a first report of 0 bytes pass, and leaves a value that fails the
        // final comparison if progress is never reported.
        qint64 lastReceived = -1;
        qint64 lastTotal = -1;
        const HttpResult down = zvtest::await(session.download(
            root + QStringLiteral("/小猫 book.pdf"), target, {}, [&](qint64 received, qint64 total) {
                // A failure here returns from the lambda only; it is recorded, and the download
                // goes on.
                QVERIFY(received >= lastReceived);
                lastReceived = received;
                lastTotal = total;
            }));
        QCOMPARE(down.status, 200);
        QCOMPARE(readFile(target), book);
        QCOMPARE(lastReceived, qint64(book.size()));
        QCOMPARE(lastTotal, qint64(book.size()));

        // A refused download leaves the existing target alone and no partial file behind.
        const QString kept = local.filePath(QStringLiteral("a/b/kept.pdf"));
        QVERIFY(writeFile(kept, "old copy"));
        const HttpResult missing = zvtest::await(session.download(root + QStringLiteral("/missing.pdf"), kept));
        QCOMPARE(missing.status, 404);
        QCOMPARE(readFile(kept), QByteArray("old copy"));
        // Hidden files are listed as well, so a leftover partial file with a leading dot would
        // show up.
        QCOMPARE(QDir(local.filePath(QStringLiteral("a/b"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList({QStringLiteral("book.pdf"), QStringLiteral("kept.pdf")}));

        // PUT streams a local file; the body must be sent again after the challenge.
        const QString upload = local.filePath(QStringLiteral("up.json"));
        QVERIFY(writeFile(upload, "{\n  \"a\": 1\n}"));
        SessionHeaders json;
        json.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")});
        // 201 means the file was created. The same path gives 204 below because it then replaces a
        // file, and 409 when the parent folder does not exist.
        QCOMPARE(zvtest::await(session.putFile(root + QStringLiteral("/up 1.sync.json"), upload, json)).status, 201);
        QCOMPARE(readFile(_folderOnDisk + QStringLiteral("/up 1.sync.json")), QByteArray("{\n  \"a\": 1\n}"));
        QVERIFY(writeFile(upload, "{}"));
        QCOMPARE(zvtest::await(session.putFile(root + QStringLiteral("/up 1.sync.json"), upload, json)).status, 204);
        QCOMPARE(readFile(_folderOnDisk + QStringLiteral("/up 1.sync.json")), QByteArray("{}"));
        QCOMPARE(zvtest::await(session.putFile(root + QStringLiteral("/no such dir/up.json"), upload, json)).status, 409);

        // And the folder read sees all of it.
        const QList<WebDavResource> children = zvtest::await(session.listDirectory(root + QLatin1Char('/')));
        QStringList names;
        for (const WebDavResource &child : children)
            names << child.name;
        // The server's order is not fixed, so the names are sorted; by code point "u" comes before
        // "小".
        names.sort();
        QCOMPARE(names, QStringList({QStringLiteral("up 1.sync.json"), QStringLiteral("小猫 book.pdf")}));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("wrong password") << QStringLiteral("wrong password");
        QTest::newRow("no credentials") << QStringLiteral("no credentials");
        QTest::newRow("closed port") << QStringLiteral("closed port");
        QTest::newRow("missing folder") << QStringLiteral("missing folder");
    }

    // An HTTP error status is returned by the plain requests and thrown by the folder read; a
    // connection that can't be made is a socket-level failure.
    void failures()
    {
        QFETCH(QString, which);
        ZV_REQUIRE_ENV(digest, "ZV_TEST_DAV_DIGEST_URL");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        QUrl base(digest);
        QString name = user;
        QString pw = password;
        QString path = base.path();
        // These defaults serve both rows with bad credentials; the other branches override what
        // differs.
        int status = 401;
        QString kind = QStringLiteral("WebDavException");
        if (which == QLatin1String("wrong password"))
            pw += QLatin1Char('x');
        else if (which == QLatin1String("no credentials"))
            name.clear();
        else if (which == QLatin1String("missing folder")) {
            // The credentials stay right here, so the request gets past the sign-in and the
            // missing folder is what fails.
            path += QStringLiteral("no-such-folder/");
            status = 404;
        } else {
            base.setPort(closedPort());
            // Zero stands for no HTTP answer at all, and the checks below branch on it.
            status = 0;
            kind = QStringLiteral("SocketException");
        }
        WebDavSession session(base, name, pw);
        // Without a connection there is no status to compare, so the HEAD is left out for the
        // closed port.
        if (status != 0)
            QCOMPARE(zvtest::await(session.head(path)).status, status);
        const std::optional<AppError> failure = zvtest::await(failureOf(session.listDirectory(path)));
        QVERIFY2(failure, "the folder read did not fail");
        QCOMPARE(failure->kindName(), kind);
        // Checked in both directions: an HTTP error status must not count as a socket error
        // either.
        QCOMPARE(WebDavSession::isSocketError(*failure), status == 0);
        if (status != 0)
            QVERIFY2(failure->message().contains(QString::number(status)), qPrintable(failure->message()));
    }

private:
    using SessionHeaders = WebDavSession::Headers;
};

namespace {
// A multistatus as Apache writes it, plus what other servers do: the DAV: namespace under
// several prefixes and as the default namespace, absolute hrefs, a collection's 404 propstat,
// and responses without any 200 property status.
const char *const capturedMultiStatus = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/" xmlns:g0="DAV:">
<D:href>/dav/books/</D:href>
<D:propstat><D:prop>
<lp1:resourcetype><D:collection/></lp1:resourcetype>
<D:getcontenttype>httpd/unix-directory</D:getcontenttype>
</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
<D:propstat><D:prop><g0:displayname/><g0:getcontentlength/></D:prop>
<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:" xmlns:g0="DAV:">
<D:href>/dav/books/Little%20Cat.pdf</D:href>
<D:propstat><D:prop>
<lp1:resourcetype/>
<lp1:getcontentlength>1134</lp1:getcontentlength>
<D:getcontenttype>application/pdf</D:getcontenttype>
<lp1:getetag>"46e-662a9fa60e4fd"</lp1:getetag>
<lp1:getlastmodified>Tue, 15 Dec 2026 10:54:09 GMT</lp1:getlastmodified>
</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
<D:propstat><D:prop><g0:displayname/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>
</D:response>
<response xmlns="DAV:">
<href>http://example.org/dav/books/%e5%b0%8f%e7%8c%ab%20%e6%95%85%e4%ba%8b/</href>
<propstat><prop><resourcetype><collection/></resourcetype><displayname>Cat folder</displayname></prop>
<status>HTTP/1.1 200 OK</status></propstat>
</response>
<x:response xmlns:x="DAV:">
<x:href>/dav/books/gone.pdf</x:href>
<x:status>HTTP/1.1 404 Not Found</x:status>
</x:response>
<D:response>
<D:href>/dav/books/locked.pdf</D:href>
<D:propstat><D:prop><D:getcontentlength/></D:prop><D:status>HTTP/1.1 403 Forbidden</D:status></D:propstat>
</D:response>
<D:response>
<D:href>/dav/books/a%2Fb.pdf</D:href>
<D:propstat><D:prop><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
</D:response>
<other:response xmlns:other="urn:not-dav">
<other:href>/dav/books/not-dav.pdf</other:href>
</other:response>
</D:multistatus>)";

// Well-formed, with status 200 throughout, so the only ground for refusing it is that its first
// response is not a collection.
const char *const fileFirst = R"(<?xml version="1.0"?>
<D:multistatus xmlns:D="DAV:">
<D:response><D:href>/dav/books/notes.txt</D:href>
<D:propstat><D:prop><D:resourcetype/><D:getcontentlength>25</D:getcontentlength></D:prop>
<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>/dav/books/other.pdf</D:href>
<D:propstat><D:prop><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
</D:multistatus>)";

} // namespace

// The moc output is included after this because a class with Q_OBJECT is defined in this source
// file and not in a header.
ZV_TEST_MAIN(TestWebDavSession)
#include "test_webdav_session.moc"
