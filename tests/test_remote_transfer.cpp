/*
 * Checks how books and their companion files are moved between a source and local files over SMB,
 * WebDAV and plain HTTP, with real servers for the first two and a small built-in one for the
 * rest. A typical test writes a file into a served folder, builds a source entity for it, awaits
 * the transfer and compares bytes, progress reports and console lines. Failures are turned into
 * text, so wording and outcome can be compared in tables. Console output is captured from before
 * the transfers, and many tests end by searching it for passwords. Every new source takes a fresh
 * id, which keeps the cache files of the tests apart.
 */
#include "support/test_support.h"

#include "data/services/remote_transfer.h"
#include "data/sources/source_backend.h"
#include "data/sources/source_backends.h"
#include "data/services/source_file_helper.h"
#include "utils/app_error.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <csignal>
#include <sys/stat.h>

namespace {

// Repeatable content in which a shifted or repeated block shows up. The term i / 7 breaks the
// period of 256 that i * 131 alone would have: with seed 0, byte 7 is 150 and byte 263 is 186.
// Different small seeds give different content of the same size.
QByteArray pattern(qsizetype size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 7 + seed) & 0xff);
    return bytes;
}

// Ten hexadecimal digits of a random UUID in the form without braces or dashes, so the result can
// be used in paths and URLs as it is.
QString uniqueName(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(10);
}

// Reports success as a bool instead of checking for itself, so the caller's QVERIFY stops the
// test. Missing folders are created, old content is cut off, and a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    // Closing first brings the buffered bytes to the disk before a server may read the file.
    f.close();
    // The servers read and write as their own users.
    return ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
}

// A missing or unreadable file gives an empty array, just like an empty one; where the difference
// matters, tests ask for the file's existence too. For /proc this means that a process which has
// just ended is simply passed over.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A folder of its own inside a served folder, world-writable, removed when the guard ends.
struct ServedFolder {
    // The order of these two members matters: they are initialised as declared, and "local" is
    // built from "name".
    QString name;
    QString local;
    explicit ServedFolder(const QString &root) : name(uniqueName(QStringLiteral("xfer-"))), local(root + QLatin1Char('/') + name)
    {
        // The rights are set in a separate step because the umask would reduce those given at
        // creation, and the server's user has to create files here.
        QDir().mkpath(local);
        ::chmod(QFile::encodeName(local).constData(), 0777);
    }
    // Takes away what the servers have created inside as well as the test's own files.
    ~ServedFolder() { QDir(local).removeRecursively(); }
    QString file(const QString &rel) const { return local + QLatin1Char('/') + rel; }
};

// Files left in a folder whose names start with `prefix` (temporary files of a download).
QStringList leftovers(const QString &folder, const QString &prefix)
{
    // Hidden files are listed too, so a temporary name with a leading dot in the prefix would be
    // seen.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // The prefix is escaped because file names contain dots. Callers end it with a dot: "Big.pdf."
    // matches a temporary "Big.pdf.x" but not the finished "Big.pdf".
    return names.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix)));
}

// Children of smbd's main process that serve client connections.
QSet<pid_t> smbdConnectionChildren(pid_t parent)
{
    // smbd forks a process for each client connection, so the children of its main process are the
    // connections, apart from a few helpers. They are found by walking /proc, which ties this to
    // Linux.
    QSet<pid_t> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &p : pids) {
        bool ok = false;
        const pid_t pid = pid_t(p.toLongLong(&ok));
        // Entries of /proc that are not numbers are no processes.
        if (!ok)
            continue;
        const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
        // The search text is six characters long including the line break, so the value starts at
        // at + 6 and runs to the next line break: "\nPPid:\t812\n" yields "\t812", trimmed to 812.
        const qsizetype at = status.indexOf("\nPPid:");
        if (at < 0 || status.mid(at + 6, status.indexOf('\n', at + 1) - at - 6).trimmed().toLongLong() != parent)
            continue;
        const QByteArray comm = readFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed();
        // Helper processes of smbd itself; counting them as connections would let the cut-off test
        // kill parts of the server.
        if (comm.contains("notifyd") || comm.contains("cleanupd") || comm.contains("scavenger"))
            continue;
        found.insert(pid);
    }
    return found;
}

// A tiny HTTP/1.1 server for plain-HTTP download behaviour: one canned answer per path, with an
// optional cut-off (connection closed) after some body bytes.
class TinyHttpServer : public QObject {
public:
    // By default the whole body is sent with its length. With closeAfter at 0 or more, only that
    // many bytes follow while the header still announces the full size, which the client sees as a
    // broken transfer.
    struct Answer {
        int status = 200;
        QByteArray body;
        bool announceLength = true;
        qint64 closeAfter = -1;
    };

    // Signals are connected to lambdas only, so the class needs no Q_OBJECT of its own.
    TinyHttpServer() { QObject::connect(&_server, &QTcpServer::newConnection, this, [this] { _accept(); }); }
    // No port is given, so the system picks a free one; url() is therefore meaningful only after
    // this has succeeded.
    bool listen() { return _server.listen(QHostAddress::LocalHost); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path);
    }
    // The path is compared as it stands in the request line, so percent-encoded names must be
    // registered encoded. The answer is looked up at each request, and setting it again changes
    // what the next download gets.
    void answer(const QByteArray &path, const Answer &a) { _answers[path] = a; }
    // The request heads in order of arrival, for tests that check which headers were sent.
    QList<QByteArray> requests;

private:
    void _accept()
    {
        // One signal can stand for several waiting connections, hence the loop.
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            // Each connection has its own buffer, kept alive by the lambda, because a request may
            // arrive in several pieces.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                // Nothing is answered until the blank line that ends the head has come. A request
                // body is not expected.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                requests.append(buffer->left(end));
                // The second word of "GET /a.pdf HTTP/1.1" is the path. A malformed request gives
                // an empty path and so the 404 below.
                const QByteArray path = buffer->split(' ').value(1);
                buffer->clear();
                _reply(socket, _answers.value(path, Answer{404, "not here", true, -1}));
            });
        }
    }
    void _reply(QTcpSocket *socket, const Answer &a)
    {
        // One answer per connection. Where no length is announced, the closing of the connection
        // is what marks the end of the body.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nConnection: close\r\n";
        if (a.announceLength)
            head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
        socket->write(head + "\r\n");
        socket->write(a.closeAfter >= 0 ? a.body.left(a.closeAfter) : a.body);
        // Qt sends the bytes still waiting before it closes, so a cut-off client really receives
        // the number of bytes asked for.
        socket->disconnectFromHost();
    }

    QTcpServer _server;
    QHash<QByteArray, Answer> _answers;
};

// Names for the ways the screens call a transfer. An enum fits in a test table, where ready-made
// options with their callback would not be readable; optionsFor() turns it into options.
enum class Preset { ReaderMain, ReaderCompanion, Editor, EditorOverride, SentencePlayer };

// The override path has an effect for EditorOverride only. Both editor presets accept a missing
// file, and ReaderCompanion differs from ReaderMain just in the flag handed to reader().
RemoteTransfer::Options optionsFor(Preset preset, const QString &overridePath = {})
{
    switch (preset) {
    case Preset::ReaderMain:
        return RemoteTransfer::Options::reader(false);
    case Preset::ReaderCompanion:
        return RemoteTransfer::Options::reader(true);
    case Preset::Editor:
        return RemoteTransfer::Options::syncEditor(true);
    case Preset::EditorOverride:
        return RemoteTransfer::Options::syncEditor(true, overridePath);
    case Preset::SentencePlayer:
        return RemoteTransfer::Options::sentencePlayer();
    }
    return {};
}

// Awaits a task and gives the text of its exception, or an empty string if it succeeded; the
// task's own result is dropped. The task is taken by value so that it lives in this coroutine
// until it has finished, and the text is made inside the handler, where the exception is still
// current.
template <class T>
QCoro::Task<QString> failureText(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return describeError(std::current_exception());
    }
    co_return QString();
}

} // namespace

// Lets the enum be used as a table column and fetched again with QFETCH.
Q_DECLARE_METATYPE(Preset)

class TestRemoteTransfer : public QObject {
    Q_OBJECT

    const QString _smbHost = qEnvironmentVariable("ZV_TEST_SMB_HOST");
    const QString _share = qEnvironmentVariable("ZV_TEST_SMB_SHARE");
    const QString _smbUser = qEnvironmentVariable("ZV_TEST_SMB_USER");
    const QString _smbDomain = qEnvironmentVariable("ZV_TEST_SMB_DOMAIN");
    const QString _smbPassword = qEnvironmentVariable("ZV_TEST_SMB_PASSWORD");
    const QString _smbDir = qEnvironmentVariable("ZV_TEST_SMB_DIR");
    const QString _davUser = qEnvironmentVariable("ZV_TEST_DAV_USER");
    const QString _davPassword = qEnvironmentVariable("ZV_TEST_DAV_PASSWORD");
    const QString _davDir = qEnvironmentVariable("ZV_TEST_DAV_DIR");
    // Counted up for each source and kept over the whole run, as the test functions share one
    // object. The id is part of the cache path, so a source meets no copy left by an earlier
    // test's source.
    qint64 _nextId = 1000;

    // The entity is built in memory only. An empty host means the configured server; the tests of
    // an unreachable share pass another one.
    SourceEntity smbSource(const QString &folder, const QString &host = {})
    {
        SourceEntity s;
        s.id = _nextId++;
        s.type = QStringLiteral("smb");
        s.name = QStringLiteral("NAS");
        // The three values are filled in by one arg() call, so a percent sign in one of them is
        // not taken for a placeholder.
        s.uri = QStringLiteral("smb://%1/%2/%3").arg(host.isEmpty() ? _smbHost : host, _share, folder);
        // The domain goes in front of the user name, joined by a backslash.
        s.username = _smbDomain + QLatin1Char('\\') + _smbUser;
        s.password = _smbPassword;
        return s;
    }
    // The kind chooses between the server address with digest login and the one with basic login;
    // any other word than "digest" means basic. An empty password stands for the right one.
    SourceEntity davSource(const QString &kind, const QString &folder, const QString &password = {})
    {
        SourceEntity s;
        s.id = _nextId++;
        s.type = QStringLiteral("webdav");
        s.name = QStringLiteral("DAV");
        // The folder is appended directly, so the address in the environment has to end with a
        // slash.
        s.uri = qEnvironmentVariable(kind == QLatin1String("digest") ? "ZV_TEST_DAV_DIGEST_URL" : "ZV_TEST_DAV_BASIC_URL")
            + folder;
        s.username = _davUser;
        s.password = password.isEmpty() ? _davPassword : password;
        return s;
    }

    // Looks through the captured console lines and the given messages for the passwords in plain
    // form, for the Base64 pair that basic login sends, for an Authorization header and for the
    // password that httpFailures() puts into its URL. A hit marks the test as failed, though only
    // this helper returns early.
    void verifyNoSecrets(const zvtest::ConsoleCapture &console, const QStringList &messages = {})
    {
        QStringList texts = console.lines();
        texts << messages;
        for (const QString &t : texts) {
            for (const QString &secret : {_smbPassword, _davPassword}) {
                // An unset password is an empty string, which is contained in every text and would
                // be reported each time.
                if (!secret.isEmpty())
                    QVERIFY2(!t.contains(secret), "a password reached the console or a message");
            }
            for (const QString &pair : {_smbUser + QLatin1Char(':') + _smbPassword, _davUser + QLatin1Char(':') + _davPassword})
                QVERIFY2(!t.contains(QString::fromLatin1(pair.toUtf8().toBase64())), "a Basic credential leaked");
            QVERIFY2(!t.contains(QStringLiteral("Authorization"), Qt::CaseInsensitive), qPrintable(t));
            QVERIFY2(!t.contains(QStringLiteral("secret-in-url")), qPrintable(t));
        }
    }

private slots:
    // The start of a test's name decides which server settings it needs, so a new test must be
    // named accordingly. The others do without: the WebDAV rows of httpFailures() talk to the
    // built-in server.
    void init()
    {
        const QByteArray name = QTest::currentTestFunction();
        if (name.startsWith("smb")) {
            ZV_REQUIRE_ENV(host, "ZV_TEST_SMB_HOST");
            ZV_REQUIRE_ENV(password, "ZV_TEST_SMB_PASSWORD");
            ZV_REQUIRE_ENV(dir, "ZV_TEST_SMB_DIR");
        } else if (name.startsWith("dav")) {
            ZV_REQUIRE_ENV(basic, "ZV_TEST_DAV_BASIC_URL");
            ZV_REQUIRE_ENV(digest, "ZV_TEST_DAV_DIGEST_URL");
            ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
            ZV_REQUIRE_ENV(dir, "ZV_TEST_DAV_DIR");
        }
    }

    // For total and speed, -1 means that the value is left unset.
    void progressText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("bytesLine");
        QTest::addColumn<QString>("speedLine");
        QTest::newRow("nothing yet") << qint64(0) << qint64(-1) << -1.0 << "" << "";
        QTest::newRow("bytes, no speed") << qint64(1023) << qint64(-1) << -1.0 << "已下载：1023 B" << "";
        // The unit changes at exactly 1024. The speed of 1023.4 stays below that and is shown in
        // whole bytes.
        QTest::newRow("kilobytes") << qint64(1024) << qint64(-1) << 1023.4 << "已下载：1.0 KB" << "速度：1023 B/s";
        // One byte short of a megabyte is still shown in kilobytes, and rounding makes it 1024.0
        // KB. The total of 0 is set here but gives no percentage.
        QTest::newRow("just below a megabyte") << qint64(1048575) << qint64(0) << 1536.0 << "已下载：1024.0 KB" << "速度：1.5 KB/s";
        // 1048576 of 4194304 bytes is a quarter. Sizes carry one decimal, speeds from a megabyte
        // on carry two.
        QTest::newRow("quarter") << qint64(1048576) << qint64(4194304) << 2.5 * 1048576 << "25.0% （1.0 MB / 4.0 MB）" << "速度：2.50 MB/s";
        // The first factor is made 64 bits wide because 3 times 1073741824 does not fit in an int.
        QTest::newRow("gigabytes") << qint64(3) * 1073741824 << qint64(8) * 1073741824 << 1073741824.0
                                   << "37.5% （3.0 GB / 8.0 GB）" << "速度：1.00 GB/s";
    }
    void progressText()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, total);
        QFETCH(double, speed);
        QFETCH(QString, bytesLine);
        QFETCH(QString, speedLine);
        TransferProgress p;
        p.downloadedBytes = bytes;
        if (total >= 0)
            p.totalBytes = total;
        // A total of 0 must not become a division by zero, so it sets totalBytes but leaves
        // progress unset.
        if (total >= 1)
            p.progress = double(bytes) / double(total);
        if (speed >= 0)
            p.speed = speed;
        QCOMPARE(p.bytesLine(), bytesLine);
        QCOMPARE(p.speedLine(), speedLine);
    }

    // An expected name of "tmp_" stands for the prefix of a made-up name whose second part depends
    // on the clock.
    void httpFileNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "http://h/a/b.json" << "b.json";
        // The query is dropped and the percent codes are decoded as UTF-8.
        QTest::newRow("decoded") << "http://h/a/%E5%B0%8F%20b.json?x=1" << "小 b.json";
        QTest::newRow("no path") << "http://h" << "tmp_";
        QTest::newRow("folder") << "http://h/a/" << "tmp_";
        // Decoded, this would contain slashes and "..", and joined to a folder it would lead out
        // of it. Such a name is replaced, and so is the bare ".." of the next row.
        QTest::newRow("encoded slash") << "http://h/a/..%2F..%2Fetc%2Fpasswd" << "tmp_";
        QTest::newRow("dot dot") << "http://h/a/%2E%2E" << "tmp_";
    }
    void httpFileNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        const QString got = RemoteTransfer::httpFileNameFor(QUrl(url));
        if (name == QLatin1String("tmp_")) {
            QVERIFY2(got.startsWith(name), qPrintable(got));
            // After the four characters of the prefix comes the time in milliseconds. Anything
            // that is not a number reads as 0 and fails the one-minute window.
            const qint64 ms = got.mid(4).toLongLong();
            QVERIFY(qAbs(ms - QDateTime::currentMSecsSinceEpoch()) < 60000);
        } else {
            QCOMPARE(got, name);
        }
    }

    // The book into the cache with the SMB progress (bytes and speed, never a percentage); an
    // unchanged cached copy is used as it is; a zero-length one is fetched again.
    void smbDownloadAndCache()
    {
        ServedFolder folder(_smbDir);
        // The odd 777 bytes make the last block a partial one, and are too few to change the
        // displayed 3.0 MB.
        const QByteArray first = pattern(3 * 1048576 + 777, 1);
        // Writing the file also creates the folder above it, with rights reduced by the umask, so
        // the next line opens that folder to the server's user.
        QVERIFY(writeFile(folder.file(QStringLiteral("Kids/小猫 Book.pdf")), first));
        ::chmod(QFile::encodeName(folder.file(QStringLiteral("Kids"))).constData(), 0777);
        const SourceEntity source = smbSource(folder.name);
        const QString path = QStringLiteral("/Kids/小猫 Book.pdf");
        // Started before the first transfer, so that the search for passwords at the end covers
        // the whole test.
        zvtest::ConsoleCapture console;

        QList<TransferProgress> reports;
        auto collect = [&reports](const TransferProgress &p) { reports.append(p); };
        const auto got = zvtest::await(RemoteTransfer::downloadSmbFileToLocal(path, source,
                                                                              RemoteTransfer::Options::reader(false, collect)));
        QVERIFY(got);
        QCOMPARE(*got, SourceFileHelper::cacheFileFor(source, path));
        QVERIFY(got->contains(QStringLiteral("ZorviaCache/smb/%1/Kids/").arg(source.id)));
        QCOMPARE(readFile(*got), first);
        // At least the opening report with 0 bytes and the closing one with the full size.
        QVERIFY(reports.size() >= 2);
        QCOMPARE(reports.first().downloadedBytes, qint64(0));
        QCOMPARE(reports.first().loadingMessage, RemoteTransfer::smbLoadingMessage);
        QCOMPARE(reports.last().downloadedBytes, qint64(first.size()));
        for (const TransferProgress &p : reports) {
            // Over SMB neither total nor share is set, and the text therefore shows no percentage.
            QVERIFY(!p.totalBytes && !p.progress);
            QVERIFY(!p.bytesLine().contains(QLatin1Char('%')));
        }
        QCOMPARE(reports.last().bytesLine(), QStringLiteral("已下载：3.0 MB"));
        QVERIFY2(reports.last().speedLine().startsWith(QStringLiteral("速度：")), qPrintable(reports.last().speedLine()));
        // The prefix ends with a dot, so the finished book itself does not count as a leftover.
        QCOMPARE(leftovers(QFileInfo(*got).absolutePath(), QStringLiteral("小猫 Book.pdf.")), QStringList());

        // Unchanged on the server: the cached copy is used and nothing is read.
        reports.clear();
        QCOMPARE(zvtest::await(RemoteTransfer::downloadSmbFileToLocal(path, source,
                                                                       RemoteTransfer::Options::reader(false, collect))),
                 got);
        QCOMPARE(readFile(*got), first);
        // No report at all is the sign that nothing was transferred; the same bytes alone would
        // not prove it.
        QVERIFY(reports.isEmpty());
        // The server now holds different, shorter content, so the next download shows by its bytes
        // that it really fetched.
        const QByteArray second = pattern(5000, 2);
        QVERIFY(writeFile(folder.file(QStringLiteral("Kids/小猫 Book.pdf")), second));

        // A zero-length copy is no download.
        QVERIFY(writeFile(*got, QByteArray()));
        QCOMPARE(zvtest::await(RemoteTransfer::downloadSmbFileToLocal(path, source,
                                                                       RemoteTransfer::Options::reader(false, collect))),
                 got);
        QCOMPARE(readFile(*got), second);
        QVERIFY(!reports.isEmpty());

        // The editor's override target instead of the cache.
        const QString overridePath = QDir(zvtest::homeDir()).filePath(uniqueName(QStringLiteral("override-")) + QStringLiteral("/x.pdf"));
        // The folder of the override path does not exist beforehand, so the download has to create
        // it. The content must be the server's present one.
        QCOMPARE(zvtest::await(RemoteTransfer::downloadSmbFileToLocal(path, source,
                                                                       RemoteTransfer::Options::syncEditor(false, overridePath))),
                 std::optional<QString>(overridePath));
        QCOMPARE(readFile(overridePath), second);
        verifyNoSecrets(console);
    }

    // What each screen gets for a file that is missing, a folder, or a share that can't be
    // reached.
    void smbNoFile_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Preset>("preset");
        QTest::addColumn<QString>("outcome");     // "none", "override" or the failure text
        QTest::addColumn<QString>("consoleLine"); // start of the expected console line, "" for none
        const QString host = qEnvironmentVariable("ZV_TEST_SMB_HOST");
        const QString missing = QStringLiteral("FileSystemException: SMB 文件不存在: ");
        // A companion file that is missing, or is a folder, counts as "no audio": no file, no
        // failure, one quiet line on the console.
        QTest::newRow("reader companion missing") << host << "/nope.mp3" << Preset::ReaderCompanion << "none" << "SMB 文件不存在: /";
        QTest::newRow("reader companion is a folder") << host << "/Kids" << Preset::ReaderCompanion << "none" << "SMB 文件不存在: /";
        // For the book itself the same absence is a failure, and the console line repeats its text
        // after the marker.
        QTest::newRow("reader book missing") << host << "/nope.pdf" << Preset::ReaderMain << missing << "❌ SMB 下载异常: " + missing;
        // The editor expects that a sync file may not exist yet, so nothing is printed. With an
        // override the path is returned all the same, as the place to write to.
        QTest::newRow("editor missing") << host << "/nope.sync.json" << Preset::Editor << "none" << "";
        QTest::newRow("editor missing, override") << host << "/nope.sync.json" << Preset::EditorOverride << "override" << "";
        QTest::newRow("sentence player missing") << host << "/nope.mp3" << Preset::SentencePlayer << missing << "❌ SMB 下载异常: " + missing;
        // The same refused connection is swallowed for a companion and passed on for the sentence
        // player, but the console line is the same for both.
        QTest::newRow("reader companion, unreachable") << "127.0.0.2" << "/a.mp3" << Preset::ReaderCompanion << "none" << "❌ SMB 下载网络错误: ";
        QTest::newRow("sentence player, unreachable") << "127.0.0.2" << "/a.mp3" << Preset::SentencePlayer << "SocketException" << "❌ SMB 下载网络错误: ";
    }
    void smbNoFile()
    {
        QFETCH(QString, host);
        QFETCH(QString, path);
        QFETCH(Preset, preset);
        QFETCH(QString, outcome);
        QFETCH(QString, consoleLine);
        ServedFolder folder(_smbDir);
        // For the row that asks for a folder as if it were a file.
        QVERIFY(QDir().mkpath(folder.file(QStringLiteral("Kids"))));
        const SourceEntity source = smbSource(folder.name, host);
        const QString overridePath = QDir(zvtest::homeDir()).filePath(uniqueName(QStringLiteral("override-")) + QStringLiteral(".json"));
        zvtest::ConsoleCapture console;

        std::optional<QString> got;
        // A coroutine lambda uses its captures while it runs, so it is kept in a named variable
        // until the await has finished. It stores the result in "got" because failureText() drops
        // what a task returns.
        auto run = [&]() -> QCoro::Task<void> {
            got = co_await RemoteTransfer::downloadSmbFileToLocal(path, source, optionsFor(preset, overridePath));
        };
        const QString failure = zvtest::await(failureText(run()));
        if (outcome == QLatin1String("none")) {
            QCOMPARE(failure, QString());
            QVERIFY(!got);
        } else if (outcome == QLatin1String("override")) {
            QCOMPARE(failure, QString());
            QCOMPARE(got, std::optional<QString>(overridePath));
            // Getting the path back does not mean that there is a file: none may have been
            // created.
            QVERIFY(!QFile::exists(overridePath));
        } else {
            QVERIFY2(failure.startsWith(outcome), qPrintable(failure));
        }
        // In no case may an empty or partial file lie in the cache, where it could later pass for
        // the book.
        QVERIFY(!QFile::exists(SourceFileHelper::cacheFileFor(source, path)));
        const QStringList lines = console.lines();
        if (consoleLine.isEmpty()) {
            QCOMPARE(lines, QStringList());
        } else {
            // Exactly one line, so the same failure is not reported twice on its way up.
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith(consoleLine), qPrintable(lines[0]));
            // For the missing companion the whole line is compared: share, folder and logical
            // path, which brings its own leading slash.
            if (consoleLine.startsWith(QStringLiteral("SMB 文件不存在")))
                QCOMPARE(lines[0], QStringLiteral("SMB 文件不存在: /%1/%2%3").arg(_share, folder.name, path));
        }
        verifyNoSecrets(console, {failure});
    }

    // A source that is not an SMB share fails before any connection, whatever the options.
    void smbWrongSource_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Preset>("preset");
        QTest::addColumn<QString>("message");
        const QString download = QStringLiteral("非 SMB 源，不能用 SMB 下载");
        // The companion preset gives way on a missing file and on an unreachable server; a source
        // of the wrong kind has to fail for it as well.
        QTest::newRow("http, reader companion") << "http://127.0.0.1/Books" << "download" << Preset::ReaderCompanion << download;
        QTest::newRow("http, reader book") << "http://127.0.0.1/Books" << "download" << Preset::ReaderMain << download;
        QTest::newRow("http, editor") << "http://127.0.0.1/Books" << "download" << Preset::Editor << download;
        QTest::newRow("http, sentence player") << "http://127.0.0.1/Books" << "download" << Preset::SentencePlayer << download;
        QTest::newRow("http, upload") << "http://127.0.0.1/Books" << "upload" << Preset::Editor << "非 SMB 源，不能用 SMB 上传";
        // The address has a path but no host; it has its own message, for downloads and uploads
        // alike.
        QTest::newRow("no host") << "smb:///Books" << "download" << Preset::ReaderCompanion << "SMB 源缺少主机名";
        QTest::newRow("no host, upload") << "smb:///Books" << "upload" << Preset::Editor << "SMB 源缺少主机名";
    }
    void smbWrongSource()
    {
        QFETCH(QString, uri);
        QFETCH(QString, operation);
        QFETCH(Preset, preset);
        QFETCH(QString, message);
        SourceEntity source = smbSource(QStringLiteral("x"));
        source.uri = uri;
        const QString local = QDir(zvtest::homeDir()).filePath(QStringLiteral("upload-src.json"));
        // The local file exists, so an upload can fail only because of the source.
        QVERIFY(writeFile(local, "{}"));
        zvtest::ConsoleCapture console;
        const QString failure = operation == QLatin1String("upload")
            ? zvtest::await(failureText(RemoteTransfer::uploadSmbFile(local, QStringLiteral("/a.sync.json"), source)))
            : zvtest::await(failureText(RemoteTransfer::downloadSmbFileToLocal(QStringLiteral("/a.pdf"), source, optionsFor(preset))));
        QCOMPARE(failure, QStringLiteral("FormatException: ") + message);
    }

    // Upload creates the one folder above the file, tolerates an existing one, and replaces
    // the file's content; a deeper missing folder fails.
    void smbUpload()
    {
        ServedFolder folder(_smbDir);
        const SourceEntity source = smbSource(folder.name);
        const QString local = QDir(zvtest::homeDir()).filePath(uniqueName(QStringLiteral("up-")) + QStringLiteral(".json"));
        // Five bytes over 2 MB, so the end of the file does not fall on a round block boundary.
        const QByteArray big = pattern(2 * 1048576 + 5, 3);
        QVERIFY(writeFile(local, big));
        zvtest::ConsoleCapture console;

        // The folder "新 Kids" does not exist on the server yet and has to be created by the
        // upload.
        zvtest::await(RemoteTransfer::uploadSmbFile(local, QStringLiteral("/新 Kids/Book.sync.json"), source));
        QCOMPARE(readFile(folder.file(QStringLiteral("新 Kids/Book.sync.json"))), big);
        const QString remote = QStringLiteral("/%1/%2/新 Kids/Book.sync.json").arg(_share, folder.name);
        // A single line: creating a new folder goes without a message.
        QCOMPARE(console.lines(), QStringList{QStringLiteral("✅ SMB 上传完成: ") + remote});

        console.clear();
        // Far shorter than the first content, so bytes left over from the old file would show in
        // the comparison.
        QVERIFY(writeFile(local, "{\n  \"pages\": []\n}"));
        zvtest::await(RemoteTransfer::uploadSmbFile(local, QStringLiteral("/新 Kids/Book.sync.json"), source));
        QCOMPARE(readFile(folder.file(QStringLiteral("新 Kids/Book.sync.json"))), QByteArray("{\n  \"pages\": []\n}"));
        const QStringList lines = console.lines();
        QCOMPARE(lines.size(), 2);
        // This time the folder is there. Creating it fails, which is noted on the console, and the
        // upload goes on regardless.
        QVERIFY2(lines[0].startsWith(QStringLiteral("SMB 创建目录失败（可能已存在）: /%1/%2/新 Kids, ").arg(_share, folder.name)),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("✅ SMB 上传完成: ") + remote);

        const QString deeper = zvtest::await(failureText(
            RemoteTransfer::uploadSmbFile(local, QStringLiteral("/a/b/c.sync.json"), source)));
        // Only the folder directly above the file is created. For "/a/b/c.sync.json" that is "b",
        // which cannot be made because "a" is missing.
        QVERIFY2(deeper.startsWith(QStringLiteral("FileSystemException")), qPrintable(deeper));
        QVERIFY(!QFile::exists(folder.file(QStringLiteral("a/b/c.sync.json"))));
        verifyNoSecrets(console, {deeper});
    }

    // The server side of the connection dies halfway through the book: the download fails and
    // neither the target nor a temporary file is left behind.
    void smbDownloadCutOff()
    {
        ZV_REQUIRE_ENV(pidText, "ZV_TEST_SMBD_PID");
        const pid_t smbd = pid_t(pidText.toLongLong());
        // Text that is not a number reads as 0. Without this check the children of process 0 or 1
        // would be taken for connections and killed.
        QVERIFY(smbd > 1);
        ServedFolder folder(_smbDir);
        // Large enough that the transfer is expected to be still running when the first bytes are
        // reported.
        QVERIFY(writeFile(folder.file(QStringLiteral("Big.pdf")), pattern(12 * 1048576, 4)));
        const SourceEntity source = smbSource(folder.name);
        const QString target = SourceFileHelper::cacheFileFor(source, QStringLiteral("/Big.pdf"));
        // A zero-length leftover of an earlier attempt must not become a partial file either.
        QVERIFY(writeFile(target, QByteArray()));
        zvtest::ConsoleCapture console;

        // Connections that are already open belong to somebody else. Only processes that appear
        // after this point are killed.
        const QSet<pid_t> before = smbdConnectionChildren(smbd);
        QSet<pid_t> killed;
        // Called with each progress report. The opening report with 0 bytes is skipped, so that
        // the cut falls in the middle of the content; once a connection has been killed, later
        // reports do nothing. If none was found, the next report tries again.
        auto cut = [&](const TransferProgress &p) {
            if (p.downloadedBytes == 0 || !killed.isEmpty())
                return;
            killed = smbdConnectionChildren(smbd) - before;
            for (pid_t pid : killed)
                ::kill(pid, SIGKILL);
        };
        const QString failure = zvtest::await(failureText(RemoteTransfer::downloadSmbFileToLocal(
            QStringLiteral("/Big.pdf"), source, RemoteTransfer::Options::reader(false, cut))));
        // Tells a test that could not cut the connection from a download that wrongly succeeded.
        QVERIFY2(!killed.isEmpty(), "no connection process of smbd was found");
        QVERIFY2(!failure.isEmpty(), "the download succeeded");
        // The zero-length file from before is still there, unchanged: received bytes must not have
        // reached the target.
        QCOMPARE(QFileInfo(target).size(), qint64(0));
        QCOMPARE(leftovers(QFileInfo(target).absolutePath(), QStringLiteral("Big.pdf.")), QStringList());
        // The shared beginning of both failure lines, as the cut may surface as a network error or
        // as another exception; either way it is reported once.
        QCOMPARE(console.lines().filter(QStringLiteral("❌ SMB 下载")).size(), 1);
        verifyNoSecrets(console, {failure});

        // The server itself goes on serving.
        QVERIFY(writeFile(folder.file(QStringLiteral("Small.pdf")), "%PDF small"));
        // The same source again, which needs a new connection after the old one was killed.
        const auto again = zvtest::await(RemoteTransfer::downloadSmbFileToLocal(QStringLiteral("/Small.pdf"), source));
        QVERIFY(again);
        QCOMPARE(readFile(*again), QByteArray("%PDF small"));
    }

    void davDownload_data()
    {
        QTest::addColumn<QString>("auth");
        QTest::newRow("basic") << "basic";
        QTest::newRow("digest") << "digest";
    }
    // Into the cache with the source's credentials; the cached copy is reused while unchanged; a missing file is
    // what each screen expects.
    void davDownload()
    {
        QFETCH(QString, auth);
        ServedFolder folder(_davDir);
        const QByteArray bytes = pattern(1048576 + 3, 5);
        QVERIFY(writeFile(folder.file(QStringLiteral("小猫 故事.pdf")), bytes));
        const SourceEntity source = davSource(auth, folder.name);
        zvtest::ConsoleCapture console;

        // WebDAV is tested through the backend that SourceBackends chooses for the entity, not by
        // calling RemoteTransfer directly.
        const std::shared_ptr<SourceBackend> backend = SourceBackends::make(source);
        const QString got = *zvtest::await(backend->fetch(QStringLiteral("/小猫 故事.pdf")));
        QCOMPARE(got, SourceFileHelper::cacheFileFor(source, QStringLiteral("/小猫 故事.pdf")));
        QCOMPARE(readFile(got), bytes);
        // Returns the same path as before, with the content intact. That a changed file is noticed
        // is checked by the next fetch.
        QCOMPARE(zvtest::await(backend->fetch(QStringLiteral("/小猫 故事.pdf"))), std::optional<QString>(got));
        QCOMPARE(readFile(got), bytes);
        // Content and length both change on the server while the cached copy stays as it was, so
        // the fetch has to notice the difference itself.
        QVERIFY(writeFile(folder.file(QStringLiteral("小猫 故事.pdf")), "changed"));
        QCOMPARE(zvtest::await(backend->fetch(QStringLiteral("/小猫 故事.pdf"))), std::optional<QString>(got));
        QCOMPARE(readFile(got), QByteArray("changed"));

        // Missing file: the editor with allowMissing gets the target, which is not created.
        const QString overridePath = QDir(zvtest::homeDir()).filePath(uniqueName(QStringLiteral("dav-")) + QStringLiteral(".json"));
        QCOMPARE(zvtest::await(backend->fetch(QStringLiteral("/nope.sync.json"),
                                              RemoteTransfer::Options::syncEditor(true, overridePath))),
                 std::optional<QString>(overridePath));
        QVERIFY(!QFile::exists(overridePath));
        // Up to here neither the downloads nor the accepted missing file may have printed
        // anything.
        QCOMPARE(console.lines(), QStringList());

        // The path on the server begins with the name of the login method, as that is where the
        // two test addresses lead. The message carries this path but no host.
        const QString remote = QStringLiteral("/%1/%2/nope.sync.json").arg(auth, folder.name);
        QCOMPARE(zvtest::await(failureText(
                     backend->fetch(QStringLiteral("/nope.sync.json"), RemoteTransfer::Options::syncEditor(false)))),
                 QStringLiteral("HttpException: WebDAV 下载失败: %1 (404)").arg(remote));
        // The sentence player gets a shorter text with the status alone, and its failure is
        // printed. The editor's failure before it printed nothing, hence one line in total.
        QCOMPARE(zvtest::await(failureText(
                     backend->fetch(QStringLiteral("/nope.mp3"), RemoteTransfer::Options::sentencePlayer()))),
                 QStringLiteral("HttpException: WebDAV 下载失败: status=404"));
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(console.lines()[0].startsWith(QStringLiteral("❌ WebDAV 下载异常: HttpException: WebDAV 下载失败: status=404")));

        // A refused password is the server's status, and nothing is written.
        const SourceEntity wrong = davSource(auth, folder.name, QStringLiteral("wrong-password"));
        QCOMPARE(zvtest::await(failureText(SourceBackends::make(wrong)->fetch(QStringLiteral("/小猫 故事.pdf"),
                                                                              RemoteTransfer::Options::sentencePlayer()))),
                 QStringLiteral("HttpException: WebDAV 下载失败: status=401"));
        // This source has an id, and so a cache path, of its own; the copy fetched with the right
        // password cannot be mistaken for it.
        QVERIFY(!QFile::exists(SourceFileHelper::cacheFileFor(wrong, QStringLiteral("/小猫 故事.pdf"))));
        verifyNoSecrets(console);
    }

    void davUpload_data()
    {
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("failure");
        // The status codes in the row names are those a server gives for a created and for a
        // replaced file; both must count as success.
        QTest::newRow("basic, new file (201)") << "basic" << "/Book.sync.json" << false << "";
        QTest::newRow("basic, replaced (204)") << "basic" << "/Book.sync.json" << true << "";
        QTest::newRow("digest, new file (201)") << "digest" << "/小猫 故事.sync.json" << false << "";
        QTest::newRow("digest, replaced (204)") << "digest" << "/小猫 故事.sync.json" << true << "";
        // Unlike the SMB upload, this one creates no folder: the server answers 409 for a missing
        // parent, and that becomes the failure.
        QTest::newRow("basic, missing folder") << "basic" << "/nope/Book.sync.json" << false << "HttpException: WebDAV 上传失败(409)";
        QTest::newRow("digest, missing folder") << "digest" << "/nope/Book.sync.json" << false << "HttpException: WebDAV 上传失败(409)";
    }
    void davUpload()
    {
        QFETCH(QString, auth);
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QFETCH(QString, failure);
        ServedFolder folder(_davDir);
        if (exists)
            QVERIFY(writeFile(folder.local + path, "old content that is longer"));
        const QString local = QDir(zvtest::homeDir()).filePath(uniqueName(QStringLiteral("up-")) + QStringLiteral(".json"));
        const QByteArray body = "{\n  \"pages\": [\n    0\n  ]\n}";
        QVERIFY(writeFile(local, body));
        zvtest::ConsoleCapture console;
        const QString got =
            zvtest::await(failureText(SourceBackends::make(davSource(auth, folder.name))->store(local, path)));
        QCOMPARE(got, failure);
        // On success the server's file holds exactly the new content; on failure nothing may have
        // appeared at the path.
        if (failure.isEmpty())
            QCOMPARE(readFile(folder.local + path), body);
        else
            QVERIFY(!QFile::exists(folder.local + path));
        verifyNoSecrets(console, {got});
    }

    // Progress of a server that announces its length: every report carries the total and its
    // own share of it (the quarter's exact text is in progressText), the last one is complete.
    void httpDownloadProgress()
    {
        TinyHttpServer server;
        QVERIFY(server.listen());
        const QByteArray body = pattern(4194304, 6);
        // Registered in the encoded form in which the client asks for it. The local name is the
        // decoded last part, "猫 a.sync.json".
        server.answer("/files/%E7%8C%AB%20a.sync.json", {200, body, true, -1});
        QList<TransferProgress> reports;
        auto watch = [&reports](const TransferProgress &p) { reports.append(p); };
        RemoteTransfer::Options options;
        options.onProgress = watch;
        const QString got = zvtest::await(RemoteTransfer::downloadHttpToLocal(server.url(QStringLiteral("/files/%E7%8C%AB%20a.sync.json")), options));
        QVERIFY(!reports.isEmpty());
        for (const TransferProgress &p : reports) {
            QCOMPARE(p.loadingMessage, RemoteTransfer::httpLoadingMessage);
            QCOMPARE(p.totalBytes, std::optional<qint64>(body.size()));
            QVERIFY(p.progress);
            // The same division as in the expected value, so the share belongs to the report's own
            // byte count and not to an earlier one.
            QCOMPARE(*p.progress, double(p.downloadedBytes) / double(body.size()));
            QVERIFY2(p.bytesLine().endsWith(QStringLiteral(" / 4.0 MB）")), qPrintable(p.bytesLine()));
        }
        QCOMPARE(reports.last().downloadedBytes, qint64(body.size()));
        QCOMPARE(reports.last().bytesLine(), QStringLiteral("100.0% （4.0 MB / 4.0 MB）"));
        // Plain HTTP has no source and so no cache folder: the file goes to the system's temporary
        // folder under its own name.
        QCOMPARE(got, QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(QStringLiteral("猫 a.sync.json")));
        QCOMPARE(readFile(got), body);
        // No reuse: a second download fetches again, without extra headers.
        server.answer("/files/%E7%8C%AB%20a.sync.json", {200, "second", true, -1});
        // Without options, and with the same target, which the new content has to replace.
        QCOMPARE(zvtest::await(RemoteTransfer::downloadHttpToLocal(server.url(QStringLiteral("/files/%E7%8C%AB%20a.sync.json")))), got);
        QCOMPARE(readFile(got), QByteArray("second"));
        // The system's temporary folder outlives the test, so the file is removed by hand.
        QFile::remove(got);
        // Header names may be written in any case, so the request is lowered before the search.
        for (const QByteArray &request : server.requests)
            QVERIFY2(!request.toLower().contains("authorization"), request.constData());
    }

    // Failures of plain HTTP and of WebDAV over a connection that is cut: no file, or no
    // non-empty one, at the target; no temporary file left; no user information in the text.
    void httpFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("closeAfter");
        QTest::addColumn<QString>("failure");
        // The port is known only once the server listens; the word PORT is replaced by it in the
        // test.
        QTest::newRow("http 404") << "http" << QByteArray("/missing.pdf") << 404 << qint64(-1) << "HttpException: HTTP 下载失败: http://127.0.0.1:PORT/missing.pdf (404)";
        QTest::newRow("http 500") << "http" << QByteArray("/broken.json") << 500 << qint64(-1) << "HttpException: HTTP 下载失败: http://127.0.0.1:PORT/broken.json (500)";
        // The header announces 4 MB and the connection closes after 1 MB. Since a good status had
        // already come, this has to surface as a connection failure and not as an HTTP one.
        QTest::newRow("http cut off") << "http" << QByteArray("/cut.pdf") << 200 << qint64(1048576) << "SocketException";
        QTest::newRow("webdav cut off") << "webdav" << QByteArray("/dav/cut.pdf") << 200 << qint64(1048576) << "SocketException";
        QTest::newRow("webdav 500") << "webdav" << QByteArray("/dav/broken.pdf") << 500 << qint64(-1) << "HttpException: WebDAV 下载失败: /dav/broken.pdf (500)";
    }
    void httpFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(qint64, closeAfter);
        QFETCH(QString, failure);
        TinyHttpServer server;
        QVERIFY(server.listen());
        server.answer(path, {status, pattern(4194304, 7), true, closeAfter});
        QString url = server.url(QString::fromLatin1(path));
        failure.replace(QStringLiteral("PORT"), url.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0));
        // User information in the URL never reaches a message.
        url.replace(QStringLiteral("http://"), QStringLiteral("http://reader:secret-in-url@"));
        zvtest::ConsoleCapture console;

        QString target;
        QString got;
        if (kind == QLatin1String("http")) {
            target = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).filePath(QUrl(url).fileName());
            // A file of that name from another run would spoil the size check below.
            QFile::remove(target);
            got = zvtest::await(failureText(RemoteTransfer::downloadHttpToLocal(url)));
        } else {
            SourceEntity source;
            source.id = _nextId++;
            source.type = QStringLiteral("webdav");
            // The source's address ends after "/dav", four characters, and the logical path is the
            // rest: "/dav/cut.pdf" becomes "/cut.pdf".
            source.uri = url.left(url.indexOf(QStringLiteral("/dav/")) + 4);
            const QString logical = QString::fromLatin1(path.mid(4));
            target = SourceFileHelper::cacheFileFor(source, logical);
            // An empty file already lies at the target, as in the SMB test, so the failed download
            // must also leave that one empty.
            QVERIFY(writeFile(target, QByteArray()));
            got = zvtest::await(failureText(SourceBackends::make(source)->fetch(logical)));
        }
        QVERIFY2(got.startsWith(failure), qPrintable(got));
        // The size is 0 both for a missing file and for an empty one, which covers the two kinds
        // with one check.
        QVERIFY(QFileInfo(target).size() == 0);
        QCOMPARE(leftovers(QFileInfo(target).absolutePath(), QFileInfo(target).fileName() + QLatin1Char('.')), QStringList());
        verifyNoSecrets(console, {got});
    }
};

ZV_TEST_MAIN(TestRemoteTransfer)
#include "test_remote_transfer.moc"
