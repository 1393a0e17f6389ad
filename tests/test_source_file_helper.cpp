#include "support/test_support.h"

#include "utils/app_error.h"
#include "utils/source_file_helper.h"

#include <QDir>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>

#include <optional>

namespace {

QString documentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

SourceEntity source(qint64 id, const QString &type, const QString &uri = QString())
{
    SourceEntity s;
    s.id = id;
    s.type = type;
    s.uri = uri;
    return s;
}

// "kind: message" of a failure, or the path.
QCoro::Task<QString> cacheFileOrError(SourceEntity src, QString path)
{
    try {
        co_return co_await SourceFileHelper::localCacheFileForSource(src, path);
    } catch (const std::exception &e) {
        co_return describeError(e);
    }
}

// Runs the existence check, but gives up waiting after a generous bound so a check that
// never ends fails the test instead of hanging it.
std::optional<bool> checkExists(const QString &url, const SourceEntity &src)
{
    std::optional<bool> result;
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await SourceFileHelper::checkRemoteFileExists(url, src);
        loop.quit();
    };
    auto task = run();
    if (!result) {
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result;
}

} // namespace

class TestSourceFileHelper : public QObject {
    Q_OBJECT
private slots:
    void joinRemotePath_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("rel");
        QTest::addColumn<QString>("joined");
        QTest::newRow("empty base, root") << "" << "/" << "/";
        QTest::newRow("empty base, empty path") << "" << "" << "/";
        QTest::newRow("double slash is the folder itself") << "/dav/" << "//" << "/dav/";
        QTest::newRow("relative path gets its slash") << "/dav" << "Kids/Story.pdf" << "/dav/Kids/Story.pdf";
        QTest::newRow("file below a base") << "/share/books" << "/Kids/Story.pdf" << "/share/books/Kids/Story.pdf";
        QTest::newRow("root keeps the trailing slash") << "/share/books" << "/" << "/share/books/";
        QTest::newRow("sub-folder has none") << "/share/books" << "/Kids" << "/share/books/Kids";
        QTest::newRow("empty base, relative") << "" << "Kids" << "/Kids";
        QTest::newRow("base without leading slash") << "share" << "/a" << "/share/a";
        QTest::newRow("trailing slash of the path kept") << "/dav/" << "/Kids/" << "/dav/Kids/";
        QTest::newRow("nothing collapsed") << "/dav//" << "/a//b" << "/dav//a//b";
        QTest::newRow("three slashes are not the root") << "/dav" << "///" << "/dav///";
        QTest::newRow("encoded dots are not decoded") << "/dav" << "/%2e%2e/x" << "/dav/%2e%2e/x";
        QTest::newRow("percent-encoded base as given") << "/My%20Books" << "/小猫.pdf" << "/My%20Books/小猫.pdf";
    }

    void joinRemotePath()
    {
        QFETCH(QString, base);
        QFETCH(QString, rel);
        QFETCH(QString, joined);
        QCOMPARE(SourceFileHelper::joinRemotePath(base, rel), joined);
    }

    void cacheFile_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // below the cache root, or "ArgumentError"
        QTest::newRow("smb book") << "smb" << qint64(7) << "/Kids/Story.pdf" << "smb/7/Kids/Story.pdf";
        QTest::newRow("same path, other type") << "webdav" << qint64(7) << "/Kids/Story.pdf" << "webdav/7/Kids/Story.pdf";
        QTest::newRow("same path, other id") << "smb" << qint64(8) << "/Kids/Story.pdf" << "smb/8/Kids/Story.pdf";
        QTest::newRow("sidecar beside its book") << "smb" << qint64(7) << "/Kids/Story.sync.json" << "smb/7/Kids/Story.sync.json";
        QTest::newRow("path without leading slash") << "smb" << qint64(7) << "Kids/Story.pdf" << "smb/7/Kids/Story.pdf";
        QTest::newRow("only one leading slash removed") << "smb" << qint64(7) << "//Kids/x.pdf" << "smb/7//Kids/x.pdf";
        QTest::newRow("root") << "webdav" << qint64(3) << "/" << "webdav/3";
        QTest::newRow("chinese and blanks") << "smb" << qint64(7) << "/小猫 故事.pdf" << "smb/7/小猫 故事.pdf";
        QTest::newRow("encoded dots are just a name") << "smb" << qint64(7) << "/%2e%2e/x" << "smb/7/%2e%2e/x";
        QTest::newRow("three dots are just a name") << "smb" << qint64(7) << "/.../x" << "smb/7/.../x";
        QTest::newRow("dot segment stays inside") << "smb" << qint64(7) << "/a/./b" << "smb/7/a/./b";
        QTest::newRow("escape: parent of the root") << "smb" << qint64(7) << "/../x" << "ArgumentError";
        QTest::newRow("escape: deeper") << "smb" << qint64(7) << "/a/../../x" << "ArgumentError";
        QTest::newRow("escape: bare dots") << "smb" << qint64(7) << ".." << "ArgumentError";
        QTest::newRow("escape: trailing dots") << "smb" << qint64(7) << "/a/.." << "ArgumentError";
        QTest::newRow("escape: backslashes") << "smb" << qint64(7) << "/a\\..\\..\\x" << "ArgumentError";
        QTest::newRow("escape: through the type") << "../x" << qint64(7) << "/a" << "ArgumentError";
        QTest::newRow("type with a separator") << "a/b" << qint64(7) << "/a" << "ArgumentError";
        QTest::newRow("empty type") << "" << qint64(7) << "/a" << "ArgumentError";
        QTest::newRow("nul in the path") << "smb" << qint64(7) << QStringLiteral("/a") + QChar(0) + QStringLiteral("/x") << "ArgumentError";
    }

    void cacheFile()
    {
        QFETCH(QString, type);
        QFETCH(qint64, id);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QString root = documentsDir() + QStringLiteral("/ZorviaCache");
        const QString got = zvtest::await(cacheFileOrError(source(id, type), path));
        if (expected == QLatin1String("ArgumentError")) {
            QVERIFY2(got.startsWith(QStringLiteral("ArgumentError: ")), qPrintable(got));
            QVERIFY2(!got.startsWith(root), qPrintable(got));
        } else {
            QCOMPARE(got, root + QLatin1Char('/') + expected);
            // The same source and path always give the same file.
            QCOMPARE(SourceFileHelper::cacheFileFor(source(id, type), path), got);
        }
        QVERIFY(!QFileInfo::exists(root));
    }

    void localFolders_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("root"); // "{docs}" filled in
        QTest::newRow("built-in") << "local://" << "{docs}/Zorvia";
        QTest::newRow("built-in + relative") << "local://Kids/小猫" << "{docs}/Zorvia/Kids/小猫";
        QTest::newRow("file URI decoded") << "file:///srv/My%20Books/%E4%B9%A6" << "/srv/My Books/书";
        QTest::newRow("plain path") << "/srv/books" << "/srv/books";
        QTest::newRow("anything else unchanged") << "D:\\Books" << "D:\\Books";
    }

    void localFolders()
    {
        QFETCH(QString, uri);
        QFETCH(QString, root);
        root.replace(QStringLiteral("{docs}"), documentsDir());
        zvtest::ConsoleCapture console;
        QCOMPARE(zvtest::await(SourceFileHelper::resolveLocalRoot(uri)), root);
        QCOMPARE(zvtest::await(SourceFileHelper::defaultLocalBase()), documentsDir() + QStringLiteral("/Zorvia"));
        QCOMPARE(zvtest::await(SourceFileHelper::cacheRootDir()), documentsDir() + QStringLiteral("/ZorviaCache"));
        QCOMPARE(console.lines(), QStringList());
        QVERIFY(!QFileInfo::exists(documentsDir() + QStringLiteral("/Zorvia")));
        QVERIFY(!QFileInfo::exists(documentsDir() + QStringLiteral("/ZorviaCache")));
    }

    void authHeaders_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("username");        // null: absent
        QTest::addColumn<QString>("password");        // null: absent
        QTest::addColumn<QString>("credentialError");
        QTest::addColumn<QString>("expected");        // header value, "none", or the failure
        QTest::newRow("webdav with user and password") << "webdav" << "reader" << "secret" << "" << "Basic cmVhZGVyOnNlY3JldA==";
        QTest::newRow("webdav without password") << "webdav" << "reader" << QString() << "" << "Basic cmVhZGVyOg==";
        QTest::newRow("webdav, UTF-8 credentials") << "webdav" << "读者" << "密码" << "" << "Basic 6K+76ICFOuWvhueggQ==";
        QTest::newRow("webdav without user") << "webdav" << QString() << "secret" << "" << "none";
        QTest::newRow("webdav with empty user") << "webdav" << "" << "secret" << "" << "none";
        QTest::newRow("smb never") << "smb" << "reader" << "secret" << "" << "none";
        QTest::newRow("local never") << "local_custom" << "reader" << "secret" << "" << "none";
        QTest::newRow("unreadable password store") << "webdav" << "reader" << QString() << "keyring locked"
                                                   << "CredentialStoreException: keyring locked";
        QTest::newRow("store error without user is not needed") << "webdav" << QString() << QString() << "keyring locked" << "none";
    }

    void authHeaders()
    {
        QFETCH(QString, type);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, credentialError);
        QFETCH(QString, expected);
        SourceEntity src = source(4, type, QStringLiteral("http://nas/dav"));
        if (!username.isNull())
            src.username = username;
        if (!password.isNull())
            src.password = password;
        src.credentialError = credentialError;
        QString got;
        try {
            const auto headers = SourceFileHelper::buildAuthHeadersForSource(src);
            if (!headers) {
                got = QStringLiteral("none");
            } else {
                QCOMPARE(headers->size(), 1);
                QCOMPARE(headers->first().first, QByteArray("Authorization"));
                got = QString::fromLatin1(headers->first().second);
            }
        } catch (const std::exception &e) {
            got = describeError(e);
        }
        QCOMPARE(got, expected);
    }

    // HEAD against the real Apache server: only a 200 counts, and no failure escapes.
    void remoteFileExists_data()
    {
        QTest::addColumn<QString>("url");       // "{basic}" = the Basic-auth folder, "{port}" = Apache's port
        QTest::addColumn<QString>("sourceUri"); // the source the credentials belong to
        QTest::addColumn<QString>("login");     // "right", "wrong", "none", "store error"
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("line");      // the console line expected, "" for none; "*" ends a prefix
        QTest::newRow("existing file") << "{basic}Little Cat.pdf" << "{basic}" << "right" << true << "";
        QTest::newRow("chinese name") << "{basic}小猫 故事.pdf" << "{basic}" << "right" << true << "";
        QTest::newRow("file in a sub-folder") << "{basic}sub/Deep Book.pdf" << "{basic}" << "right" << true << "";
        QTest::newRow("missing file") << "{basic}nope.pdf" << "{basic}" << "right" << false
                                      << "SourceFileHelper.checkRemoteFileExists: status=404, url={basic}nope.pdf";
        QTest::newRow("wrong password") << "{basic}Little Cat.pdf" << "{basic}" << "wrong" << false
                                        << "SourceFileHelper.checkRemoteFileExists: status=401, url={basic}Little Cat.pdf";
        QTest::newRow("no user name sends no credentials") << "{basic}Little Cat.pdf" << "{basic}" << "none" << false
                                                           << "SourceFileHelper.checkRemoteFileExists: status=401, url={basic}Little Cat.pdf";
        QTest::newRow("credentials stay with their own server") << "{basic}Little Cat.pdf" << "http://127.0.0.1:1/basic/" << "right" << false
                                                                << "SourceFileHelper.checkRemoteFileExists: status=401, url={basic}Little Cat.pdf";
        QTest::newRow("user info in the URL is not logged") << "http://someone:hunter2@127.0.0.1:{port}/basic/nope.pdf" << "{basic}" << "right" << false
                                                            << "SourceFileHelper.checkRemoteFileExists: status=404, url=http://127.0.0.1:{port}/basic/nope.pdf";
        QTest::newRow("password store unreadable") << "{basic}Little Cat.pdf" << "{basic}" << "store error" << false
                                                   << "SourceFileHelper.checkRemoteFileExists error: CredentialStoreException: keyring locked, url={basic}Little Cat.pdf";
        QTest::newRow("nothing listens on 127.0.0.2") << "http://127.0.0.2:{port}/x.pdf" << "{basic}" << "right" << false
                                                      << "SourceFileHelper.checkRemoteFileExists error: *, url=http://127.0.0.2:{port}/x.pdf";
        QTest::newRow("not a URL") << "not a url" << "{basic}" << "right" << false
                                   << "SourceFileHelper.checkRemoteFileExists error: *, url=not a url";
        QTest::newRow("not HTTP") << "ftp://127.0.0.1:{port}/x.pdf" << "{basic}" << "right" << false
                                  << "SourceFileHelper.checkRemoteFileExists error: *, url=ftp://127.0.0.1:{port}/x.pdf";
    }

    void remoteFileExists()
    {
        QFETCH(QString, url);
        QFETCH(QString, sourceUri);
        QFETCH(QString, login);
        QFETCH(bool, exists);
        QFETCH(QString, line);
        ZV_REQUIRE_ENV(basic, "ZV_TEST_DAV_BASIC_URL");
        ZV_REQUIRE_ENV(port, "ZV_TEST_DAV_PORT");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        const auto fill = [&](QString s) { return s.replace("{basic}", basic).replace("{port}", port); };

        SourceEntity src = source(21, QStringLiteral("webdav"), fill(sourceUri));
        if (login != QLatin1String("none"))
            src.username = user;
        src.password = login == QLatin1String("wrong") ? password + QStringLiteral("x") : password;
        if (login == QLatin1String("store error"))
            src.credentialError = QStringLiteral("keyring locked");

        zvtest::ConsoleCapture console;
        const std::optional<bool> got = checkExists(fill(url), src);
        QVERIFY2(got.has_value(), "the check did not end");
        QCOMPARE(*got, exists);

        const QStringList lines = console.lines();
        if (line.isEmpty()) {
            QCOMPARE(lines, QStringList());
        } else {
            QCOMPARE(lines.size(), 1);
            const QString expected = fill(line);
            const qsizetype star = expected.indexOf(QLatin1Char('*'));
            if (star < 0) {
                QCOMPARE(lines.first(), expected);
            } else {
                QVERIFY2(lines.first().startsWith(expected.left(star)) && lines.first().endsWith(expected.mid(star + 1))
                             && lines.first().size() > expected.size(),
                         qPrintable(lines.first()));
            }
        }
        const QByteArray credential = (user + QLatin1Char(':') + password).toUtf8().toBase64();
        QVERIFY(!console.contains(password) && !console.contains(QString::fromLatin1(credential)));
        QVERIFY(!console.contains(QStringLiteral("hunter2")) && !console.contains(QStringLiteral("someone")));
    }

    // A server that accepts the connection and never answers: false after the time limit,
    // never a hang.
    void silentServerGivesUp()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString url = QStringLiteral("http://127.0.0.1:%1/book.pdf").arg(silent.serverPort());
        zvtest::ConsoleCapture console;
        const std::optional<bool> got = checkExists(url, source(22, QStringLiteral("webdav"), url));
        QVERIFY2(got.has_value(), "the check did not end");
        QCOMPARE(*got, false);
        QCOMPARE(console.lines().size(), 1);
        QCOMPARE(console.lines().first(), QStringLiteral("SourceFileHelper.checkRemoteFileExists error: "
                                                         "no answer within 8 seconds, url=") + url);
    }
};

ZV_TEST_MAIN(TestSourceFileHelper)
#include "test_source_file_helper.moc"
