#include "support/test_support.h"

#include "data/services/smb_client.h"
#include "widgets/notice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <signal.h>
#include <sys/types.h>

using Entries = QList<LibraryEntry>;

Q_DECLARE_METATYPE(SmbClient::UserName)

namespace {

constexpr qint64 sourceId = 7;

LibraryEntry folder(const QString &title, const QString &path)
{
    LibraryEntry e;
    e.isDir = true;
    e.title = title;
    e.path = path;
    return e;
}

LibraryEntry file(const QString &title, const QString &path, const QString &extra)
{
    LibraryEntry e;
    e.title = title;
    e.path = path;
    e.bookKey = QStringLiteral("smb:%1:%2").arg(sourceId).arg(path);
    e.extra = extra;
    return e;
}

LibraryEntry errorEntry(const QString &path)
{
    LibraryEntry e;
    e.title = SmbClient::errorTitle;
    e.path = path;
    e.extra = QStringLiteral("error");
    return e;
}

QString describe(const Entries &entries)
{
    QStringList out;
    for (const LibraryEntry &e : entries)
        out << QStringLiteral("{dir=%1 title=%2 path=%3 key=%4 extra=%5}")
                   .arg(e.isDir)
                   .arg(e.title, e.path, e.bookKey.value_or(QStringLiteral("null")),
                        e.extra.value_or(QStringLiteral("null")));
    return out.join(QLatin1Char('\n'));
}

#define COMPARE_ENTRIES(actual, expected)                                                          \
    do {                                                                                           \
        const Entries a_ = (actual);                                                               \
        const Entries e_ = (expected);                                                             \
        if (a_ != e_)                                                                              \
            QFAIL(qPrintable(QStringLiteral("entries differ\nactual:\n%1\nexpected:\n%2")          \
                                 .arg(describe(a_), describe(e_))));                               \
    } while (false)

// The fixture library's top folder and its "sub" folder, listed at logical path `at`.
Entries fixtureRoot(const QString &at)
{
    return {
        folder("sub", at + "/sub"),
        folder("videos", at + "/videos"),
        file(".hidden", at + "/.hidden.pdf", "PDF"),
        file("audio only", at + "/audio only.mp3", "MP3"),
        file("Little Cat", at + "/Little Cat.pdf", "PDF + MP3 + Sync"),
        file("小猫 故事", at + "/小猫 故事.pdf", "PDF + M4A"),
    };
}

Entries fixtureSub(const QString &at)
{
    return {folder("深层", at + "/深层"), file("Deep Book", at + "/Deep Book.pdf", "PDF")};
}

// The notices shown on a window, oldest first.
QStringList noticesOn(QWidget *window)
{
    QStringList texts;
    for (QLabel *label : window->findChildren<QLabel *>(QStringLiteral("zvNotice")))
        texts << label->text();
    return texts;
}

int noticesAnywhere()
{
    int count = 0;
    for (QWidget *w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String("zvNotice"))
            ++count;
    return count;
}

} // namespace

class TestSmbClient : public QObject {
    Q_OBJECT

    // Read up front so the _data functions can use them; init() fails a test that needs the
    // server when the harness did not provide it.
    const QString _host = qEnvironmentVariable("ZV_TEST_SMB_HOST");
    const QString _share = qEnvironmentVariable("ZV_TEST_SMB_SHARE");
    const QString _user = qEnvironmentVariable("ZV_TEST_SMB_USER");
    const QString _domain = qEnvironmentVariable("ZV_TEST_SMB_DOMAIN");
    const QString _password = qEnvironmentVariable("ZV_TEST_SMB_PASSWORD");
    const QString _dir = qEnvironmentVariable("ZV_TEST_SMB_DIR");

    SourceEntity source(const QString &uri, const std::optional<QString> &user,
                        const std::optional<QString> &password) const
    {
        SourceEntity s;
        s.id = sourceId;
        s.type = QStringLiteral("smb");
        s.name = QStringLiteral("NAS");
        s.uri = uri;
        s.username = user;
        s.password = password;
        return s;
    }
    SourceEntity shareSource(const QString &folder = QString()) const
    {
        return source(QStringLiteral("smb://%1/%2%3").arg(_host, _share, folder),
                      _domain + QLatin1Char('\\') + _user, _password);
    }

    // No console line may carry the password, the user name or URL user information.
    void verifyNoSecrets(const zvtest::ConsoleCapture &console, const QStringList &notices = {})
    {
        const QString text = console.text() + QLatin1Char('\n') + notices.join(QLatin1Char('\n'));
        QVERIFY2(!text.contains(_password), "the password reached the console or a notice");
        QVERIFY2(!text.contains(_user, Qt::CaseSensitive), "the user name reached the console or a notice");
        QVERIFY2(!text.contains(QStringLiteral("@127.0.0.1")), "URL user information reached the console");
    }

    void requireServerEnv()
    {
        ZV_REQUIRE_ENV(host, "ZV_TEST_SMB_HOST");
        ZV_REQUIRE_ENV(share, "ZV_TEST_SMB_SHARE");
        ZV_REQUIRE_ENV(user, "ZV_TEST_SMB_USER");
        ZV_REQUIRE_ENV(domain, "ZV_TEST_SMB_DOMAIN");
        ZV_REQUIRE_ENV(password, "ZV_TEST_SMB_PASSWORD");
        ZV_REQUIRE_ENV(dir, "ZV_TEST_SMB_DIR");
    }

private slots:
    void init()
    {
        // Every test but the pure ones needs the server.
        const QByteArray name = QTest::currentTestFunction();
        if (name.startsWith("splitUserName") || name.startsWith("parseSourceUri")
            || name.startsWith("entriesOf"))
            return;
        requireServerEnv();
    }

    void splitUserName_data()
    {
        QTest::addColumn<QString>("userName");
        QTest::addColumn<SmbClient::UserName>("expected");
        using U = SmbClient::UserName;
        QTest::newRow("backslash") << "HOME\\reader2" << U{"HOME", "reader2"};
        QTest::newRow("backslash, rest kept") << "HOME\\team\\reader2" << U{"HOME", "team\\reader2"};
        QTest::newRow("leading backslash") << "\\reader1" << U{"", "reader1"};
        QTest::newRow("slash") << "HOME/reader2" << U{"HOME", "reader2"};
        QTest::newRow("backslash wins over slash") << "A/B\\c" << U{"A/B", "c"};
        QTest::newRow("slash wins over at") << "HOME/reader2@x" << U{"HOME", "reader2@x"};
        QTest::newRow("at") << "reader2@HOME" << U{"HOME", "reader2"};
        QTest::newRow("two ats") << "a@b@HOME" << U{"", "a@b@HOME"};
        QTest::newRow("plain") << "reader2" << U{"", "reader2"};
        QTest::newRow("empty") << "" << U{"", ""};
    }
    void splitUserName()
    {
        QFETCH(QString, userName);
        QFETCH(SmbClient::UserName, expected);
        const SmbClient::UserName got = SmbClient::splitUserName(userName);
        QCOMPARE(got.domain, expected.domain);
        QCOMPARE(got.user, expected.user);
    }

    void parseSourceUri_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QString>("error"); // empty: parses
        QTest::newRow("share") << "smb://nas/Books" << "nas" << "/Books" << "";
        QTest::newRow("share and folder") << "smb://nas/Books/Kids" << "nas" << "/Books/Kids" << "";
        QTest::newRow("upper-case scheme") << "SMB://nas/Books" << "nas" << "/Books" << "";
        QTest::newRow("escapes decoded") << "smb://nas/My%20Books/%E5%B0%8F" << "nas" << "/My Books/小" << "";
        QTest::newRow("port, user info, query ignored")
            << "smb://someone:secret@nas:1445/Books?x=1#frag" << "nas" << "/Books" << "";
        QTest::newRow("no path") << "smb://nas" << "nas" << "" << "";
        QTest::newRow("http") << "http://nas/Books" << "" << "" << SmbClient::wrongSchemeMessage;
        QTest::newRow("no scheme") << "nas/Books" << "" << "" << SmbClient::wrongSchemeMessage;
        QTest::newRow("no host") << "smb:///Books" << "" << "" << SmbClient::missingHostMessage;
        QTest::newRow("unparseable") << "smb://bad host/Books" << "" << "" << "SMB 源地址无法解析";
        // Share and folder names typed as the NAS shows them.
        QTest::newRow("blanks") << "smb://nas/My Books/Kids" << "nas" << "/My Books/Kids" << "";
        QTest::newRow("blanks and chinese") << "smb://nas/My Books/儿童 绘本 " << "nas" << "/My Books/儿童 绘本 " << "";
        QTest::newRow("hash in a name") << "smb://nas/Books/C# 2" << "nas" << "/Books/C# 2" << "";
        QTest::newRow("percent without an escape") << "smb://nas/Books/100% 好/50%off" << "nas" << "/Books/100% 好/50%off" << "";
        QTest::newRow("escaped percent") << "smb://nas/Books/100%25" << "nas" << "/Books/100%" << "";
        QTest::newRow("escapes next to blanks") << "smb://nas/My Books/%E5%B0%8F 猫" << "nas" << "/My Books/小 猫" << "";
        QTest::newRow("URL syntax characters")
            << "smb://nas/a[1] {b} |c| ^d` \\e \"f\" <g>" << "nas" << "/a[1] {b} |c| ^d` \\e \"f\" <g>" << "";
        QTest::newRow("blanks, user info, port and query")
            << "smb://someone:secret@nas:1445/My Books?x=1 2" << "nas" << "/My Books" << "";
        QTest::newRow("blanks after an IPv6 host") << "smb://[::1]/My Books" << "::1" << "/My Books" << "";
        QTest::newRow("blanks without a host") << "smb:///My Books" << "" << "" << SmbClient::missingHostMessage;
        QTest::newRow("blanks, wrong scheme") << "http://nas/My Books" << "" << "" << SmbClient::wrongSchemeMessage;
    }
    void parseSourceUri()
    {
        QFETCH(QString, uri);
        QFETCH(QString, host);
        QFETCH(QString, basePath);
        QFETCH(QString, error);
        try {
            const SmbClient::Location location = SmbClient::parseSourceUri(uri);
            QVERIFY2(error.isEmpty(), "parsed a URI that must be refused");
            QCOMPARE(location.host, host);
            QCOMPARE(location.basePath, basePath);
        } catch (const AppError &e) {
            QCOMPARE(e.kindName(), QStringLiteral("FormatException"));
            QCOMPARE(e.message(), error);
        }
    }

    // Names come from the server: ".", ".." and empty names are dropped, and a name that
    // would change what a path means is skipped with a console line.
    void entriesOfSkipsUnsafeNames()
    {
        zvtest::ConsoleCapture console;
        const auto dir = [](const QString &n) { return SmbDirEntry{n, SmbDirEntry::directoryAttribute, 0}; };
        const auto plain = [](const QString &n) { return SmbDirEntry{n, 0x20, 10}; };
        const QList<SmbDirEntry> children = {
            dir("."), dir(".."), plain(""), plain("../escape.pdf"), plain("a/b.pdf"), plain("a\\b.pdf"),
            dir("x/y"), dir("..\\up"), plain("Story.pdf"), plain("Story.mp3"), plain("Story.sync.json"),
            plain("notes.txt"), dir("Kids"), plain("..pdf"),
        };
        const SourceEntity s = source("smb://nas/Books", QStringLiteral("u"), QStringLiteral("p"));
        COMPARE_ENTRIES(SmbClient::entriesOf(s, "/Shelf", children),
                        (Entries{folder("Kids", "/Shelf/Kids"), file(".", "/Shelf/..pdf", "PDF"),
                                 file("Story", "/Shelf/Story.pdf", "PDF + MP3 + Sync")}));
        const QStringList lines = console.lines();
        for (const QString name : {"../escape.pdf", "a/b.pdf", "a\\b.pdf", "x/y", "..\\up"})
            QVERIFY2(lines.contains(QStringLiteral("SMB: skipped unsafe name, name=") + name), qPrintable(name));
        QVERIFY(lines.contains("SMB: found sync file, name=Story.sync.json, base=Story"));
        QCOMPARE(lines.filter(QStringLiteral("skipped")).size(), 5);
    }

    void listsFolders_data()
    {
        QTest::addColumn<QString>("uriPath"); // after "smb://host"
        QTest::addColumn<QString>("path");
        QTest::addColumn<Entries>("expected");

        const QString share = QLatin1Char('/') + _share;
        const Entries root = fixtureRoot(QString());
        const Entries sub = fixtureSub(QStringLiteral("/sub"));
        QTest::newRow("root") << share << "/" << root;
        QTest::newRow("root as empty path") << share << "" << root;
        QTest::newRow("root, uri with trailing slash") << share + "/" << "/" << root;
        QTest::newRow("sub") << share << "/sub" << sub;
        QTest::newRow("sub with trailing slash") << share << "/sub/" << sub;
        QTest::newRow("chinese folder") << share << "/sub/深层" << Entries{file("内页", "/sub/深层/内页.pdf", "PDF")};
        QTest::newRow("videos") << share << "/videos" << Entries{file("clip", "/videos/clip.mp4", "Video")};
        QTest::newRow("uri with folder, root")
            << share + "/sub" << "/" << fixtureSub(QString());
        QTest::newRow("uri with folder, child") << share + "/sub" << "/深层" << Entries{file("内页", "/深层/内页.pdf", "PDF")};
        QTest::newRow("uri with escaped folder") << share + "/s%75b/%E6%B7%B1%E5%B1%82" << "/"
                                                 << Entries{file("内页", "/内页.pdf", "PDF")};
        // Without a share in the URI the server's shares are the folders of the root.
        QTest::newRow("server, root") << "" << "/" << Entries{folder(_share, share)};
        QTest::newRow("server, share") << "" << share << fixtureRoot(share);
        QTest::newRow("server, folder") << "/" << share + "/sub" << fixtureSub(share + "/sub");
    }
    void listsFolders()
    {
        QFETCH(QString, uriPath);
        QFETCH(QString, path);
        QFETCH(Entries, expected);
        zvtest::ConsoleCapture console;
        const SourceEntity s = source(QStringLiteral("smb://") + _host + uriPath, _domain + QLatin1Char('\\') + _user, _password);
        const Listing listing = zvtest::await(SmbClient::listDirectory(s, path));
        COMPARE_ENTRIES(listing.entries, expected);
        QCOMPARE(listing.failureNotice, std::nullopt);
        if (std::any_of(expected.begin(), expected.end(), [](const LibraryEntry &e) { return e.title == "Little Cat"; }))
            QVERIFY(console.lines().contains("SMB: found sync file, name=Little Cat.sync.json, base=Little Cat"));
        verifyNoSecrets(console);
    }

    void logins_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("userName");
        const QString plainUri = QStringLiteral("smb://%1/%2").arg(_host, _share);
        QTest::newRow("DOMAIN\\user") << plainUri << QStringLiteral("ZVTEST\\zvtest");
        QTest::newRow("DOMAIN/user") << plainUri << QStringLiteral("ZVTEST/zvtest");
        QTest::newRow("user@DOMAIN") << plainUri << QStringLiteral("zvtest@ZVTEST");
        QTest::newRow("user") << plainUri << QStringLiteral("zvtest");
        // Credentials come from the source, never from the URI.
        QTest::newRow("user info in the URI ignored")
            << QStringLiteral("smb://nobody:nothing@%1/%2").arg(_host, _share) << QStringLiteral("zvtest");
    }
    void logins()
    {
        QFETCH(QString, uri);
        QFETCH(QString, userName);
        // The harness's names are fixed; the table above spells them out.
        QCOMPARE(_user, QStringLiteral("zvtest"));
        QCOMPARE(_domain, QStringLiteral("ZVTEST"));
        zvtest::ConsoleCapture console;
        const Entries got = zvtest::await(SmbClient::listDirectory(source(uri, userName, _password), "/sub")).entries;
        COMPARE_ENTRIES(got, fixtureSub("/sub"));
        verifyNoSecrets(console);
        QVERIFY(!console.contains(QStringLiteral("nothing")));
    }

    // Names with characters that mean something in a URL ("%", "#", blanks) reach the server
    // literally, in the folder listed and in the names listed.
    void namesThatLookLikeUrlSyntax()
    {
        const QString folderName = QStringLiteral("50% #2 ") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        const QString local = _dir + QLatin1Char('/') + folderName;
        QVERIFY(QDir().mkpath(local + QStringLiteral("/a%20b")));
        const auto cleanup = qScopeGuard([&] { QDir(local).removeRecursively(); });
        for (const QString name : {"100%.pdf", "a%20b.pdf", "#1.mp3", "100%.sync.json"}) {
            QFile f(local + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        QFile::setPermissions(local, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                         | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

        const QString path = QLatin1Char('/') + folderName;
        const Entries got = zvtest::await(SmbClient::listDirectory(shareSource(), path)).entries;
        COMPARE_ENTRIES(got, (Entries{folder("a%20b", path + "/a%20b"), file("#1", path + "/#1.mp3", "MP3"),
                                      file("100%", path + "/100%.pdf", "PDF + Sync"),
                                      file("a%20b", path + "/a%20b.pdf", "PDF")}));
        // The folder whose name looks escaped is listed as itself, not as "a b".
        COMPARE_ENTRIES(zvtest::await(SmbClient::listDirectory(shareSource(), path + "/a%20b")).entries, Entries{});
    }

    void failures_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<QString>("credentialError");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("consolePrefix");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("noticeIsPrefix");

        const QString share = QStringLiteral("smb://%1/%2").arg(_host, _share);
        const QString pathError = QStringLiteral("❌ SMB 路径错误: ");
        const QString formatError = QStringLiteral("❌ SMB 地址格式错误: ");
        const QString other = QStringLiteral("❌ SMB 未知异常: ");
        QTest::newRow("wrong password") << share << false << "" << "/" << other
                                        << SmbClient::otherErrorNoticePrefix + "AccessDeniedException: " << true;
        QTest::newRow("missing folder") << share << true << "" << "/没有 这个" << pathError
                                        << "SMB 目录不存在或不可访问: /" + _share + "/没有 这个" << false;
        QTest::newRow("path is a file") << share << true << "" << "/notes.txt" << pathError
                                        << "SMB 目录不存在或不可访问: /" + _share + "/notes.txt" << false;
        QTest::newRow("missing share") << QStringLiteral("smb://%1/NoSuchShare").arg(_host) << true << "" << "/sub"
                                       << pathError << "SMB 目录不存在或不可访问: /NoSuchShare/sub" << false;
        QTest::newRow("http uri") << QStringLiteral("http://%1/%2").arg(_host, _share) << true << "" << "/"
                                  << formatError << SmbClient::wrongSchemeMessage << false;
        QTest::newRow("no host") << "smb:///Books" << true << "" << "/Kids" << formatError
                                 << SmbClient::missingHostMessage << false;
        QTest::newRow("nothing listens") << "smb://127.0.0.2/Books" << true << "" << "/"
                                         << QStringLiteral("❌ SMB 网络错误: ") << SmbClient::networkErrorNotice << false;
        QTest::newRow("password unreadable")
            << share << true << "Secret Service is locked" << "/" << other
            << SmbClient::otherErrorNoticePrefix + "CredentialStoreException: Secret Service is locked" << false;
    }
    void failures()
    {
        QFETCH(QString, uri);
        QFETCH(bool, rightPassword);
        QFETCH(QString, credentialError);
        QFETCH(QString, path);
        QFETCH(QString, consolePrefix);
        QFETCH(QString, notice);
        QFETCH(bool, noticeIsPrefix);

        zvtest::ConsoleCapture console;
        SourceEntity s = source(uri, _domain + QLatin1Char('\\') + _user,
                                rightPassword ? _password : _password + QStringLiteral("-wrong"));
        s.credentialError = credentialError;
        const Listing listing = zvtest::await(SmbClient::listDirectory(s, path));
        COMPARE_ENTRIES(listing.entries, Entries{errorEntry(path)});

        // The lister shows nothing itself: the notice comes back with the entries.
        QCOMPARE(noticesAnywhere(), 0);
        QVERIFY(listing.failureNotice);
        const QStringList notices{*listing.failureNotice};
        if (noticeIsPrefix)
            QVERIFY2(notices[0].startsWith(notice), qPrintable(notices[0]));
        else
            QCOMPARE(notices[0], notice);
        const QStringList failureLines = console.lines().filter(QStringLiteral("❌"));
        QCOMPARE(failureLines.size(), 1);
        QVERIFY2(failureLines[0].startsWith(consolePrefix), qPrintable(failureLines[0]));
        // Only unexpected failures carry a stack trace.
        QCOMPARE(failureLines[0].contains(QLatin1Char('\n')), consolePrefix == QStringLiteral("❌ SMB 未知异常: "));
        verifyNoSecrets(console, notices);
    }

    // The notice a screen shows for the failure appears only while that screen is still shown.
    void noticeOnlyOnShownScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::newRow("shown") << "shown";
        QTest::newRow("hidden") << "hidden";
        QTest::newRow("destroyed while listing") << "destroyed";
        QTest::newRow("none") << "none";
    }
    void noticeOnlyOnShownScreen()
    {
        QFETCH(QString, screen);
        auto window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
        auto *child = new QWidget(window.get());
        child->setVisible(screen != QLatin1String("hidden"));
        QPointer<QWidget> context = screen == QLatin1String("none") ? nullptr : child;

        // Nothing listens there: the failure comes back from the SMB worker.
        QCoro::Task<Listing> listing =
            SmbClient::listDirectory(source(QStringLiteral("smb://127.0.0.2/Books"), _user, _password), "/Kids");
        if (screen == QLatin1String("destroyed"))
            window.reset();
        const Listing got = zvtest::await(std::move(listing));
        COMPARE_ENTRIES(got.entries, Entries{errorEntry("/Kids")});
        QCOMPARE(got.failureNotice, std::optional<QString>(SmbClient::networkErrorNotice));
        // What the home screen does with it.
        Notice::show(context, *got.failureNotice);
        if (screen == QLatin1String("shown"))
            QCOMPARE(noticesOn(window.get()), QStringList{SmbClient::networkErrorNotice});
        else
            QCOMPARE(noticesAnywhere(), 0);
    }

    // A server that stops answering: the UI event loop keeps running, the caller gets the
    // error entry after about ten seconds, a listing queued behind the stuck one gives up too,
    // and once the server answers again the queue drains and listings work.
    void frozenServer()
    {
        ZV_REQUIRE_ENV(pidText, "ZV_TEST_SMBD_PID");
        const pid_t pid = pid_t(pidText.toLongLong());
        QVERIFY(pid > 1);
        // Thawed however this test ends.
        const auto thaw = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        QCOMPARE(::kill(pid, SIGSTOP), 0);

        zvtest::ConsoleCapture console;
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(100);

        QElapsedTimer clock;
        clock.start();
        QCoro::Task<Listing> first = SmbClient::listDirectory(shareSource(), "/");
        QCoro::Task<Listing> queued = SmbClient::listDirectory(shareSource(), "/sub");
        const Listing firstListing = zvtest::await(std::move(first));
        const Entries firstGot = firstListing.entries;
        const qint64 firstMs = clock.elapsed();
        const Entries queuedGot = zvtest::await(std::move(queued)).entries;
        const qint64 bothMs = clock.elapsed();
        ticker.stop();

        COMPARE_ENTRIES(firstGot, Entries{errorEntry("/")});
        COMPARE_ENTRIES(queuedGot, Entries{errorEntry("/sub")});
        QCOMPARE(firstListing.failureNotice, std::optional<QString>(SmbClient::networkErrorNotice));
        QCOMPARE(console.lines().filter(QStringLiteral("❌ SMB 网络错误: ")).size(), 2);
        // Generous bounds: they only tell "gave up" from "hung for the library's multiples".
        QVERIFY2(firstMs < 20000, qPrintable(QString::number(firstMs)));
        QVERIFY2(bothMs < 25000, qPrintable(QString::number(bothMs)));
        // A blocked UI thread would have let the 100 ms timer fire once or not at all.
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));

        QCOMPARE(::kill(pid, SIGCONT), 0);
        const Entries after = zvtest::await(SmbClient::listDirectory(shareSource(), "/sub")).entries;
        COMPARE_ENTRIES(after, fixtureSub("/sub"));
        verifyNoSecrets(console);
    }
};

ZV_TEST_MAIN(TestSmbClient)
#include "test_smb_client.moc"
