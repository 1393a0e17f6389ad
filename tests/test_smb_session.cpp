#include "support/test_support.h"

#include "platform/smb_session.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <vector>

Q_DECLARE_METATYPE(SmbError::Category)

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 7) & 0xff);
    return bytes;
}

} // namespace

class TestSmbSession : public QObject {
    Q_OBJECT

    const QString _share = qEnvironmentVariable("ZV_TEST_SMB_SHARE");
    const QString _user = qEnvironmentVariable("ZV_TEST_SMB_USER");
    const QString _domain = qEnvironmentVariable("ZV_TEST_SMB_DOMAIN");
    const QString _password = qEnvironmentVariable("ZV_TEST_SMB_PASSWORD");
    const QString _dir = qEnvironmentVariable("ZV_TEST_SMB_DIR");

    SmbSession session(const QString &host = qEnvironmentVariable("ZV_TEST_SMB_HOST")) const
    {
        return SmbSession(host, SmbCredentials{_domain, _user, _password});
    }

    void requireServerEnv()
    {
        ZV_REQUIRE_ENV(host, "ZV_TEST_SMB_HOST");
        ZV_REQUIRE_ENV(share, "ZV_TEST_SMB_SHARE");
        ZV_REQUIRE_ENV(user, "ZV_TEST_SMB_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_SMB_PASSWORD");
        ZV_REQUIRE_ENV(dir, "ZV_TEST_SMB_DIR");
    }

    // Awaits task and returns the SmbError it failed with (none if it succeeded). The failure
    // is caught inside a coroutine: QCoro::waitFor never returns for a task that throws.
    template <class T>
    static QCoro::Task<std::optional<SmbError>> catchFailure(QCoro::Task<T> task)
    {
        try {
            co_await task;
        } catch (const SmbError &e) {
            co_return e;
        } catch (...) {
            co_return SmbError(SmbError::Category::Other, -1,
                               QStringLiteral("not an SmbError: ") + describeError(std::current_exception()));
        }
        co_return std::nullopt;
    }
    template <class T>
    std::optional<SmbError> failureOf(QCoro::Task<T> &&task)
    {
        return zvtest::await(catchFailure(std::move(task)));
    }

private slots:
    void init()
    {
        const QByteArray name = QTest::currentTestFunction();
        if (name == "errnoCategories" || name == "urlFor")
            return;
        requireServerEnv();
    }

    void errnoCategories_data()
    {
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<SmbError::Category>("category");
        QTest::addColumn<QString>("kind");
        using C = SmbError::Category;
        const QString socket = QStringLiteral("SocketException");
        QTest::newRow("ECONNREFUSED") << ECONNREFUSED << C::Socket << socket;
        QTest::newRow("EHOSTUNREACH") << EHOSTUNREACH << C::Socket << socket;
        QTest::newRow("ENETUNREACH") << ENETUNREACH << C::Socket << socket;
        QTest::newRow("ECONNRESET") << ECONNRESET << C::Socket << socket;
        QTest::newRow("ETIMEDOUT") << ETIMEDOUT << C::Socket << socket;
        QTest::newRow("EPIPE") << EPIPE << C::Socket << socket;
        QTest::newRow("ENOENT") << ENOENT << C::NotFound << "FileSystemException";
        QTest::newRow("ENOTDIR") << ENOTDIR << C::NotFound << "FileSystemException";
        QTest::newRow("EISDIR") << EISDIR << C::NotFound << "FileSystemException";
        QTest::newRow("EACCES") << EACCES << C::AccessDenied << "AccessDeniedException";
        QTest::newRow("EPERM") << EPERM << C::AccessDenied << "AccessDeniedException";
        QTest::newRow("EEXIST") << EEXIST << C::Other << "SmbException";
        QTest::newRow("EINVAL") << EINVAL << C::Other << "SmbException";
    }
    void errnoCategories()
    {
        QFETCH(int, errorNumber);
        QFETCH(SmbError::Category, category);
        QFETCH(QString, kind);
        const SmbError e = SmbError::fromErrno(errorNumber, QStringLiteral("smb://nas/Books/"));
        QCOMPARE(e.category(), category);
        QCOMPARE(e.errorNumber(), errorNumber);
        QCOMPARE(e.kindName(), kind);
        QVERIFY(e.message().startsWith(QStringLiteral("smb://nas/Books/: ")));
    }

    // Every name reaches the library literally (it percent-decodes the path and gives "?"
    // and "#" a meaning), and a URL never carries credentials.
    void urlFor_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("url");
        QTest::newRow("share root") << "nas" << "/Books/" << "smb://nas/Books/";
        QTest::newRow("blank") << "nas" << "/Books/Little Cat.pdf" << "smb://nas/Books/Little%20Cat.pdf";
        QTest::newRow("url syntax") << "nas" << "/Books/100% #1?;@.pdf" << "smb://nas/Books/100%25%20%231%3F%3B%40.pdf";
        QTest::newRow("chinese") << "nas" << "/Books/小猫" << "smb://nas/Books/%E5%B0%8F%E7%8C%AB";
        QTest::newRow("no leading slash") << "nas" << "Books/x" << "smb://nas/Books/x";
        QTest::newRow("ipv6 literal") << "::1" << "/Books/" << "smb://[::1]/Books/";
    }
    void urlFor()
    {
        QFETCH(QString, host);
        QFETCH(QString, remotePath);
        QFETCH(QString, url);
        const SmbSession s(host, SmbCredentials{QStringLiteral("DOM"), QStringLiteral("reader"), QStringLiteral("pw-secret")});
        QCOMPARE(s.urlFor(remotePath), url);
    }

    // What the transfers build on: create a folder, write a file in chunks, look it up, read
    // it back in chunks; and the failures they tell apart.
    void writeAndReadBack()
    {
        const QString folderName = QStringLiteral("xfer-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        const QString local = _dir + QLatin1Char('/') + folderName;
        QVERIFY(QDir().mkpath(local));
        const auto cleanup = qScopeGuard([&] { QDir(local).removeRecursively(); });
        // The server writes as its own user.
        QCOMPARE(::chmod(QFile::encodeName(local).constData(), 0777), 0);
        const QString remote = QLatin1Char('/') + _share + QLatin1Char('/') + folderName;
        const QString folder = remote + QStringLiteral("/新 folder");
        const QString path = folder + QStringLiteral("/data 1%.bin");

        SmbSession s = session();
        zvtest::await(s.makeDirectory(folder));
        const QByteArray bytes = pattern(3 * (1 << 20) + 12345);
        {
            SmbWriter writer = zvtest::await(s.openWrite(path));
            for (qsizetype at = 0; at < bytes.size(); at += 1000000)
                zvtest::await(writer.write(bytes.mid(at, 1000000)));
            zvtest::await(writer.close());
        }
        QFile onDisk(local + QStringLiteral("/新 folder/data 1%.bin"));
        QVERIFY(onDisk.open(QIODevice::ReadOnly));
        QCOMPARE(onDisk.readAll(), bytes);

        const std::optional<SmbStat> fileStat = zvtest::await(s.stat(path));
        QVERIFY(fileStat);
        QVERIFY(!fileStat->isDirectory);
        QCOMPARE(fileStat->size, quint64(bytes.size()));
        const std::optional<SmbStat> folderStat = zvtest::await(s.stat(folder));
        QVERIFY(folderStat && folderStat->isDirectory);
        QVERIFY(!zvtest::await(s.stat(folder + QStringLiteral("/missing.bin"))));

        {
            SmbReader reader = zvtest::await(s.openRead(path));
            QCOMPARE(reader.size(), quint64(bytes.size()));
            QByteArray back;
            for (;;) {
                const QByteArray chunk = zvtest::await(reader.read(256 * 1024));
                if (chunk.isEmpty())
                    break;
                QVERIFY(chunk.size() <= 256 * 1024);
                back += chunk;
            }
            QCOMPARE(back, bytes);
            zvtest::await(reader.close());
        }

        // Writing again replaces the content.
        {
            SmbWriter writer = zvtest::await(s.openWrite(path));
            zvtest::await(writer.write(QByteArrayLiteral("short")));
            zvtest::await(writer.close());
        }
        QCOMPARE(zvtest::await(s.stat(path))->size, quint64(5));

        const QList<SmbDirEntry> children = zvtest::await(s.listDirectory(folder));
        QStringList names;
        for (const SmbDirEntry &c : children)
            names << c.name;
        names.sort();
        QCOMPARE(names, (QStringList{".", "..", "data 1%.bin"}));

        const auto existing = failureOf(s.makeDirectory(folder));
        QVERIFY(existing);
        QCOMPARE(existing->category(), SmbError::Category::Other);
        QCOMPARE(existing->errorNumber(), EEXIST);
        s.close();
    }

    void failures_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<SmbError::Category>("category");
        using C = SmbError::Category;
        const QString host = qEnvironmentVariable("ZV_TEST_SMB_HOST");
        const QString share = QLatin1Char('/') + _share;
        QTest::newRow("wrong password") << host << false << "list" << share + "/" << C::AccessDenied;
        QTest::newRow("nothing listens") << "127.0.0.2" << true << "list" << share + "/" << C::Socket;
        QTest::newRow("list a missing folder") << host << true << "list" << share + "/nope" << C::NotFound;
        QTest::newRow("list a file") << host << true << "list" << share + "/notes.txt" << C::NotFound;
        QTest::newRow("read a missing file") << host << true << "read" << share + "/nope.pdf" << C::NotFound;
        QTest::newRow("read a folder") << host << true << "read" << share + "/sub" << C::NotFound;
        QTest::newRow("write into a missing folder") << host << true << "write" << share + "/nope/x.json" << C::NotFound;
        QTest::newRow("folder in a missing folder") << host << true << "mkdir" << share + "/nope/deeper" << C::NotFound;
    }
    void failures()
    {
        QFETCH(QString, host);
        QFETCH(bool, rightPassword);
        QFETCH(QString, operation);
        QFETCH(QString, remotePath);
        QFETCH(SmbError::Category, category);
        SmbSession s(host, SmbCredentials{_domain, _user, rightPassword ? _password : _password + QStringLiteral("x")});
        std::optional<SmbError> failure;
        if (operation == QLatin1String("list"))
            failure = failureOf(s.listDirectory(remotePath));
        else if (operation == QLatin1String("read"))
            failure = failureOf(s.openRead(remotePath));
        else if (operation == QLatin1String("write"))
            failure = failureOf(s.openWrite(remotePath));
        else
            failure = failureOf(s.makeDirectory(remotePath));
        QVERIFY2(failure, "the operation succeeded");
        QCOMPARE(failure->category(), category);
        QVERIFY(!failure->message().contains(_password));
        QVERIFY(!failure->message().contains(_user));
    }

    // libsmbclient crashes when two threads use it at once: many sessions awaited together
    // from the UI thread must still all work.
    void concurrentSessions()
    {
        std::vector<SmbSession> sessions;
        sessions.reserve(8);
        std::vector<QCoro::Task<QList<SmbDirEntry>>> tasks;
        for (int i = 0; i < 8; ++i) {
            sessions.push_back(session());
            tasks.push_back(sessions.back().listDirectory(QLatin1Char('/') + _share + QStringLiteral("/sub")));
        }
        for (auto &task : tasks) {
            const QList<SmbDirEntry> children = zvtest::await(std::move(task));
            QStringList names;
            for (const SmbDirEntry &c : children)
                if (c.name != QLatin1String(".") && c.name != QLatin1String(".."))
                    names << c.name + (c.isDirectory() ? QStringLiteral("/") : QString());
            names.sort();
            QCOMPARE(names, (QStringList{"Deep Book.pdf", "深层/"}));
        }
    }

    // A reader that outlives its session fails cleanly instead of touching a freed context.
    void readerAfterSessionClosed()
    {
        SmbSession s = session();
        SmbReader reader = zvtest::await(s.openRead(QLatin1Char('/') + _share + QStringLiteral("/notes.txt")));
        QVERIFY(reader.size() > 0);
        s.close();
        const auto failure = failureOf(reader.read());
        QVERIFY(failure);
        QCOMPARE(failure->errorNumber(), EBADF);
        const auto closed = failureOf(s.stat(QLatin1Char('/') + _share + QLatin1Char('/')));
        QVERIFY(closed);
        QCOMPARE(closed->errorNumber(), EBADF);
    }
};

ZV_TEST_MAIN(TestSmbSession)
#include "test_smb_session.moc"
