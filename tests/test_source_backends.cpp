// The one seam between screens and sources, exercised the same way on every kind of source: a
// local folder, the private Samba share and the Apache WebDAV server with Basic and with Digest.
// One table: each row is one operation of the back end on one source, with what it must give
// (entries, a file, a companion, an address for the player, a failure text).

#include "support/test_audio_player.h"
#include "support/test_support.h"

#include "data/services/remote_transfer.h"
#include "data/services/smb_client.h"
#include "data/services/source_file_helper.h"
#include "data/services/webdav_client.h"
#include "data/sources/source_backend.h"
#include "data/sources/source_backends.h"
#include "platform/webdav_session.h"
#include "utils/app_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>

#include <filesystem>

#include <sys/stat.h>

namespace {

const QByteArray kBook = QByteArray("%PDF-1.4 a book that is not opened here\n").repeated(200);
const QByteArray kAudio = QByteArray("ID3 audio bytes").repeated(100);
const QByteArray kSync = R"({"sync":{"pages":[{"index":1,"startMs":0,"endMs":500}]}})";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    // The servers read and write as their own users.
    return ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The failure text ("Kind: message") of a task, or "" when it succeeded.
template <class T>
QCoro::Task<QString> failureOf(QCoro::Task<T> task, std::optional<T> *value = nullptr)
{
    try {
        T got = co_await std::move(task);
        if (value)
            *value = std::move(got);
    } catch (...) {
        co_return describeError(std::current_exception());
    }
    co_return QString();
}

QCoro::Task<QString> failureOfVoid(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return describeError(std::current_exception());
    }
    co_return QString();
}

// "[folder]" or "title|label" per entry.
QString described(const QList<LibraryEntry> &entries)
{
    QStringList out;
    for (const LibraryEntry &e : entries)
        out << (e.isDir ? QStringLiteral("[") + e.title + QLatin1Char(']')
                        : e.title + QLatin1Char('|') + e.extra.value_or(QString()));
    return out.join(QStringLiteral(", "));
}

} // namespace

class TestSourceBackends : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _local;
    QString _folder;   // this row's folder on the server's disk (or the local folder)
    QString _onDisk;   // its path on disk
    QString _share;

    // The source of a row's kind over its folder; a wrong password when asked for.
    SourceEntity sourceFor(const QString &kind, bool wrongPassword = false)
    {
        SourceEntity s;
        s.id = 500 + qHash(_folder) % 1000;
        s.name = kind;
        if (kind == QLatin1String("local")) {
            s.type = QStringLiteral("local_custom");
            s.uri = _onDisk;
            return s;
        }
        if (kind == QLatin1String("smb")) {
            s.type = QStringLiteral("smb");
            s.uri = QStringLiteral("smb://%1/%2/%3").arg(qEnvironmentVariable("ZV_TEST_SMB_HOST"), _share, _folder);
            s.username = qEnvironmentVariable("ZV_TEST_SMB_DOMAIN") + QLatin1Char('\\') + qEnvironmentVariable("ZV_TEST_SMB_USER");
            s.password = qEnvironmentVariable("ZV_TEST_SMB_PASSWORD");
        } else {
            s.type = QStringLiteral("webdav");
            s.uri = qEnvironmentVariable(kind == QLatin1String("digest") ? "ZV_TEST_DAV_DIGEST_URL" : "ZV_TEST_DAV_BASIC_URL")
                + _folder;
            s.username = qEnvironmentVariable("ZV_TEST_DAV_USER");
            s.password = qEnvironmentVariable("ZV_TEST_DAV_PASSWORD");
        }
        if (wrongPassword)
            s.password = *s.password + QStringLiteral("-wrong");
        return s;
    }

    // The folder a remote source's paths begin with on its server ("/Books/<folder>").
    QString remoteRoot(const QString &kind) const
    {
        if (kind == QLatin1String("smb"))
            return QLatin1Char('/') + _share + QLatin1Char('/') + _folder;
        return QLatin1Char('/') + kind + QLatin1Char('/') + _folder;
    }

    void makeFolder(const QString &kind)
    {
        _folder = QStringLiteral("backend-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        if (kind == QLatin1String("local")) {
            _local = std::make_unique<QTemporaryDir>();
            QVERIFY(_local->isValid());
            _onDisk = _local->filePath(_folder);
        } else {
            _onDisk = qEnvironmentVariable(kind == QLatin1String("smb") ? "ZV_TEST_SMB_DIR" : "ZV_TEST_DAV_DIR")
                + QLatin1Char('/') + _folder;
        }
        QVERIFY(writeFile(_onDisk + QStringLiteral("/Book.pdf"), kBook));
        QVERIFY(writeFile(_onDisk + QStringLiteral("/Book.mp3"), kAudio));
        QVERIFY(writeFile(_onDisk + QStringLiteral("/Book.sync.json"), kSync));
        QVERIFY(writeFile(_onDisk + QStringLiteral("/notes.txt"), "x"));
        QVERIFY(QDir().mkpath(_onDisk + QStringLiteral("/sub")));
        for (const QString &dir : {_onDisk, _onDisk + QStringLiteral("/sub")})
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0777) == 0);
    }

private slots:
    void initTestCase()
    {
        ZV_REQUIRE_ENV(host, "ZV_TEST_SMB_HOST");
        ZV_REQUIRE_ENV(share, "ZV_TEST_SMB_SHARE");
        ZV_REQUIRE_ENV(smbDir, "ZV_TEST_SMB_DIR");
        ZV_REQUIRE_ENV(smbPassword, "ZV_TEST_SMB_PASSWORD");
        ZV_REQUIRE_ENV(basic, "ZV_TEST_DAV_BASIC_URL");
        ZV_REQUIRE_ENV(digest, "ZV_TEST_DAV_DIGEST_URL");
        ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
        ZV_REQUIRE_ENV(davPassword, "ZV_TEST_DAV_PASSWORD");
        _share = share;
    }

    void cleanup()
    {
        // std::filesystem, unlike QDir, also removes names that are not UTF-8.
        std::error_code ignored;
        if (!_onDisk.isEmpty())
            std::filesystem::remove_all(QFile::encodeName(_onDisk).toStdString(), ignored);
        _onDisk.clear();
        _local.reset();
    }

    // {root}: the source's folder on its server; {local}: the folder on disk; {cache}: the
    // source's cache folder.
    void operations_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("expected");

        const QString listing = QStringLiteral("[sub], Book|PDF + MP3 + Sync");
        struct Row {
            const char *operation;
            QString argument;
            QString local, smb, dav;
        };
        const QList<Row> rows{
            {"list", "/", listing, listing, listing},
            {"list", "/sub", "", "", ""},
            // A missing local folder lists as empty; a missing remote one is the error entry
            // and a notice.
            {"list", "/nope", "",
             "error ❗ SMB 源不可用，请检查配置或凭据 | SMB 目录不存在或不可访问: {root}/nope",
             "error ❗ 无法连接到 WebDAV 源，请检查配置 | 访问 WebDAV 目录时出错：WebDavException: PROPFIND*404"},
            {"list wrong password", "/", listing, "error ❗ SMB 源不可用，请检查配置或凭据 | 访问 SMB 源时出错：AccessDeniedException*",
             "error ❗ 无法连接到 WebDAV 源，请检查配置 | 访问 WebDAV 目录时出错：WebDavException: PROPFIND*401*"},
            {"exists", "/Book.pdf", "true", "true", "true"},
            {"exists", "/nope.pdf", "false", "false", "false"},
            {"fetch", "/Book.pdf", "file {local}/Book.pdf", "file {cache}/Book.pdf", "file {cache}/Book.pdf"},
            // A missing file with allowMissing is no file; without, its failure text.
            {"fetch missing allowed", "/nope.pdf", "none", "none", "none"},
            {"fetch", "/nope.pdf", "failure FileSystemException: 文件不存在: {local}/nope.pdf",
             "failure FileSystemException: SMB 文件不存在: {root}/nope.pdf",
             "failure HttpException: WebDAV 下载失败: {root}/nope.pdf (404)"},
            {"store", "/sub/Book.sync.json", "stored", "stored", "stored"},
            {"store", "/nope/deeper/Book.sync.json", "stored", "failure FileSystemException*",
             "failure HttpException: WebDAV 上传失败(409)"},
            {"companion", "Book.m4a,Book.mp3", "local /Book.mp3", "local /Book.mp3", "remote /Book.mp3"},
            {"companion fetched", "Book.m4a,Book.mp3", "local /Book.mp3", "local /Book.mp3", "local /Book.mp3"},
            {"companion", "Book.m4a,Book.wav", "none", "none", "none"},
            {"player", "/Book.mp3", "file {local}/Book.mp3", "file {cache}/Book.mp3", "stream {url}/Book.mp3"},
            {"read", "/Book.sync.json", "bytes", "bytes", "bytes"},
            {"read", "/nope.sync.json", "failure FileSystemException*", "failure FileSystemException: SMB 文件不存在: {root}/nope.sync.json",
             "failure HttpException: HTTP 404: {url}/nope.sync.json"},
        };
        for (const char *kind : {"local", "smb", "basic", "digest"}) {
            for (const Row &row : rows) {
                const QString expected = QLatin1String(kind) == QLatin1String("local") ? row.local
                    : QLatin1String(kind) == QLatin1String("smb")                      ? row.smb
                                                                                       : row.dav;
                QTest::addRow("%s: %s %s", kind, row.operation, qPrintable(row.argument))
                    << QString::fromLatin1(kind) << QString::fromLatin1(row.operation) << row.argument << expected;
            }
        }
    }

    void operations()
    {
        QFETCH(QString, kind);
        QFETCH(QString, operation);
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        ZV_CHECKED(makeFolder(kind));
        const SourceEntity source = sourceFor(kind, operation.endsWith(QLatin1String("wrong password")));
        const std::shared_ptr<SourceBackend> backend = SourceBackends::make(source);
        const QString cacheFolder = SourceFileHelper::cacheFileFor(source, QStringLiteral("/"));
        QDir(cacheFolder).removeRecursively();
        const QString url = QUrl(source.uri).adjusted(QUrl::RemoveUserInfo).toString();
        expected.replace(QStringLiteral("{root}"), remoteRoot(kind))
            .replace(QStringLiteral("{local}"), _onDisk)
            .replace(QStringLiteral("{cache}"), cacheFolder)
            .replace(QStringLiteral("{url}"), url);
        const auto matches = [&expected](const QString &got) {
            const qsizetype star = expected.indexOf(QLatin1Char('*'));
            if (star < 0)
                return got == expected;
            // "a*b*c": the parts in order.
            qsizetype at = 0;
            for (const QString &part : expected.split(QLatin1Char('*'))) {
                const qsizetype found = got.indexOf(part, at);
                if (found < 0 || (at == 0 && found != 0))
                    return false;
                at = found + part.size();
            }
            return true;
        };
        zvtest::ConsoleCapture console;
        QString got;

        if (operation.startsWith(QLatin1String("list"))) {
            std::optional<Listing> listing;
            const QString failure = zvtest::await(failureOf(backend->list(argument), &listing));
            QCOMPARE(failure, QString());
            if (listing->failureNotice) {
                QCOMPARE(listing->entries.size(), 1);
                QVERIFY(listing->entries.first().isError());
                QCOMPARE(listing->entries.first().path, argument);
                got = QStringLiteral("error ") + listing->entries.first().title + QStringLiteral(" | ") + *listing->failureNotice;
            } else {
                got = described(listing->entries);
            }
        } else if (operation == QLatin1String("exists")) {
            got = zvtest::await(backend->exists(argument)) ? QStringLiteral("true") : QStringLiteral("false");
        } else if (operation.startsWith(QLatin1String("fetch"))) {
            TransferOptions options;
            options.allowMissing = operation.endsWith(QLatin1String("allowed"));
            std::optional<std::optional<QString>> file;
            const QString failure = zvtest::await(failureOf(backend->fetch(argument, options), &file));
            if (!failure.isEmpty()) {
                got = QStringLiteral("failure ") + failure;
            } else if (!*file) {
                got = QStringLiteral("none");
            } else {
                got = QStringLiteral("file ") + QDir::fromNativeSeparators(**file);
                QCOMPARE(readFile(**file), kBook);
                // A second fetch uses the copy it has.
                QCOMPARE(zvtest::await(backend->fetch(argument, options)), *file);
            }
        } else if (operation == QLatin1String("store")) {
            QTemporaryDir scratch;
            const QString local = scratch.filePath(QStringLiteral("Book.sync.json"));
            QVERIFY(writeFile(local, kSync + "\n"));
            const QString failure = zvtest::await(failureOfVoid(backend->store(local, argument)));
            if (failure.isEmpty()) {
                QCOMPARE(readFile(_onDisk + argument), kSync + "\n");
                got = QStringLiteral("stored");
            } else {
                QVERIFY(!QFile::exists(_onDisk + argument));
                got = QStringLiteral("failure ") + failure;
            }
        } else if (operation.startsWith(QLatin1String("companion"))) {
            CompanionSearch search;
            search.needLocalFile = operation.endsWith(QLatin1String("fetched"));
            search.what = QStringLiteral("companion audio");
            const std::optional<SourceFile> found =
                zvtest::await(backend->firstCompanion(QStringLiteral("/Book.pdf"), argument.split(QLatin1Char(',')), search));
            if (!found) {
                got = QStringLiteral("none");
            } else {
                got = (found->localFile ? QStringLiteral("local ") : QStringLiteral("remote ")) + found->path;
                if (found->localFile) {
                    QCOMPARE(readFile(*found->localFile), kAudio);
                    QCOMPARE(found->location, QUrl::fromLocalFile(*found->localFile));
                } else {
                    QCOMPARE(found->location.toString(), url + found->path);
                }
            }
        } else if (operation == QLatin1String("player")) {
            const std::optional<AudioMedia> media = zvtest::await(backend->playerAddress(argument));
            QVERIFY(media);
            got = media->isFile() ? QStringLiteral("file ") + QDir::fromNativeSeparators(media->localFile())
                                  : QStringLiteral("stream ") + media->location().toString();
            QVERIFY(!media->toString().contains(QLatin1Char('@')));
            // What the player is handed: the source's sign-in for its own server, no more.
            TestAudioPlayer player;
            zvtest::await(player.open(*media));
            const auto headers = player.openedHeaders();
            if (media->isFile()) {
                QCOMPARE(readFile(media->localFile()), kAudio);
                QVERIFY(headers.isEmpty());
            } else {
                QCOMPARE(headers.size(), 1);
                QCOMPARE(headers.first().first, QByteArray("Authorization"));
                QVERIFY(headers.first().second.startsWith(kind == QLatin1String("digest") ? "Digest " : "Basic "));
            }
        } else if (operation == QLatin1String("read")) {
            std::optional<QByteArray> bytes;
            const QString failure = zvtest::await(failureOf(backend->read(argument), &bytes));
            if (failure.isEmpty()) {
                QCOMPARE(*bytes, kSync);
                got = QStringLiteral("bytes");
            } else {
                got = QStringLiteral("failure ") + failure;
            }
        } else {
            QFAIL(qPrintable(operation));
        }
        QVERIFY2(matches(got), qPrintable(QStringLiteral("got: %1\nexpected: %2").arg(got, expected)));

        // Nothing of a sign-in reaches the console.
        for (const QString &secret : {qEnvironmentVariable("ZV_TEST_SMB_PASSWORD"), qEnvironmentVariable("ZV_TEST_DAV_PASSWORD")})
            QVERIFY(!console.contains(secret));
        QVERIFY(!console.text().contains(QStringLiteral("Authorization"), Qt::CaseInsensitive));
    }

    // GBK names (old archives copied onto the NAS) on the WebDAV server: listed decoded as
    // GB18030, and everything the screens do with a book so named works, in a session that has
    // listed the folders and in a new one that has not (a book opened from the recent list).
    void davNamesThatAreNotUtf8_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("basic") << "basic";
        QTest::newRow("digest") << "digest";
    }

    void davNamesThatAreNotUtf8()
    {
        QFETCH(QString, kind);
        ZV_CHECKED(makeFolder(kind));
        const QByteArray root = QFile::encodeName(_onDisk);
        const auto [badName, oldFolder, story] = zvtest::GbkNames();
        const auto writeRaw = [](const QByteArray &path, const QByteArray &bytes) {
            const QString failure = zvtest::writeRawFile(path, bytes);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        };
        QCOMPARE(::mkdir((root + '/' + oldFolder).constData(), 0777), 0);
        QCOMPARE(::chmod((root + '/' + oldFolder).constData(), 0777), 0);
        ZV_CHECKED(writeRaw(root + '/' + badName + ".pdf", kBook));
        ZV_CHECKED(writeRaw(root + '/' + oldFolder + '/' + story + ".pdf", kBook));
        ZV_CHECKED(writeRaw(root + '/' + oldFolder + '/' + story + ".mp3", kAudio));
        ZV_CHECKED(writeRaw(root + '/' + oldFolder + '/' + story + ".sync.json", kSync));
        const QString book = QStringLiteral("/旧档案/故事.pdf");

        const SourceEntity source = sourceFor(kind);
        QDir(SourceFileHelper::cacheFileFor(source, QStringLiteral("/"))).removeRecursively();
        {
            const std::shared_ptr<SourceBackend> backend = SourceBackends::make(source);
            const Listing top = zvtest::await(backend->list(QStringLiteral("/")));
            QVERIFY(!top.failureNotice);
            QCOMPARE(described(top.entries), QStringLiteral("[sub], [旧档案], Book|PDF + MP3 + Sync, 坏名字|PDF"));
            const Listing inside = zvtest::await(backend->list(QStringLiteral("/旧档案")));
            QCOMPARE(described(inside.entries), QStringLiteral("故事|PDF + MP3 + Sync"));
            QCOMPARE(inside.entries.first().path, book);

            const std::optional<BookFile> opened = zvtest::await(backend->fetchBook(book, {}));
            QVERIFY(opened);
            QCOMPARE(readFile(opened->localPath), kBook);
            QVERIFY(zvtest::await(backend->exists(QStringLiteral("/坏名字.pdf"))));
            QCOMPARE(zvtest::await(backend->read(QStringLiteral("/旧档案/故事.sync.json"))), kSync);

            // The player is handed the name's real bytes, and the server answers that address.
            const std::optional<SourceFile> audio = zvtest::await(
                backend->firstCompanion(book, {QStringLiteral("故事.m4a"), QStringLiteral("故事.mp3")}, {}));
            QVERIFY(audio);
            QCOMPARE(audio->path, QStringLiteral("/旧档案/故事.mp3"));
            const std::optional<AudioMedia> media = zvtest::await(backend->playerAddress(audio->path));
            QVERIFY(media && !media->isFile());
            QVERIFY2(media->location().toEncoded().endsWith("/%BE%C9%B5%B5%B0%B8/%B9%CA%CA%C2.mp3"),
                     media->location().toEncoded().constData());
            WebDavSession check(media->location(), qEnvironmentVariable("ZV_TEST_DAV_USER"),
                                qEnvironmentVariable("ZV_TEST_DAV_PASSWORD"));
            QTemporaryDir scratch;
            const HttpResult got = zvtest::await(
                check.downloadUrl(media->location(), scratch.filePath(QStringLiteral("a.mp3"))));
            QCOMPARE(got.status, 200);
            QCOMPARE(readFile(scratch.filePath(QStringLiteral("a.mp3"))), kAudio);

            // A save replaces the file under its real name; nothing new appears beside it.
            const QString local = scratch.filePath(QStringLiteral("new.sync.json"));
            QVERIFY(writeFile(local, kSync + "\n"));
            zvtest::await(backend->store(local, QStringLiteral("/旧档案/故事.sync.json")));
            const QByteArray savedPath = root + '/' + oldFolder + '/' + story + ".sync.json";
            QCOMPARE(zvtest::readRawFile(savedPath), kSync + "\n");
            const auto entries = std::filesystem::directory_iterator(root.toStdString());
            QCOMPARE(std::distance(begin(entries), end(entries)), 7);
        }
        // A new session that has listed nothing: the book opens from its path alone.
        QDir(SourceFileHelper::cacheFileFor(source, QStringLiteral("/"))).removeRecursively();
        const std::shared_ptr<SourceBackend> fresh = SourceBackends::make(source);
        const std::optional<BookFile> reopened = zvtest::await(fresh->fetchBook(book, {}));
        QVERIFY(reopened);
        QCOMPARE(readFile(reopened->localPath), kBook);
        QCOMPARE(zvtest::await(fresh->read(QStringLiteral("/旧档案/故事.sync.json"))), kSync + "\n");
        // A name that is on the server in neither form is still missing.
        QVERIFY(!zvtest::await(fresh->exists(QStringLiteral("/旧档案/没有.pdf"))));
    }

    // The factory: one back end per stored source for the whole run, a new one when the source
    // is changed; sources that hold no files list nothing.
    void backendsLastPerSource()
    {
        SourceBackends backends;
        SourceEntity dav;
        dav.id = 5;
        dav.type = QStringLiteral("webdav");
        dav.uri = QStringLiteral("http://nas/dav");
        dav.username = QStringLiteral("u");
        dav.password = QStringLiteral("p");
        const std::shared_ptr<SourceBackend> first = backends.backendFor(dav);
        QCOMPARE(backends.backendFor(dav), first);
        dav.createdAt = QDateTime::currentDateTime();
        QCOMPARE(backends.backendFor(dav), first);
        dav.password = QStringLiteral("changed");
        QVERIFY(backends.backendFor(dav) != first);

        for (const char *type : {"recent", "ftp", ""}) {
            SourceEntity other;
            other.id = 9;
            other.type = QString::fromLatin1(type);
            other.uri = QStringLiteral("recent://");
            const std::shared_ptr<SourceBackend> backend = backends.backendFor(other);
            const Listing listing = zvtest::await(backend->list(QStringLiteral("/")));
            QVERIFY(listing.entries.isEmpty() && !listing.failureNotice);
            QCOMPARE(backend->localFileFor(QStringLiteral("/a.pdf")), std::nullopt);
        }
    }

    // The WebDAV existence check (a HEAD request) against the real Apache: only a 200 counts,
    // nothing escapes as a failure, and each no is told on the console without user
    // information.
    void davExistenceCheck_data()
    {
        QTest::addColumn<QString>("sourceUri"); // "{basic}" = the Basic-auth fixture root, "{port}" = Apache's port
        QTest::addColumn<QString>("login");     // "right", "wrong", "none", "store error"
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("line"); // the console line expected, "" for none; "*" stands for any text
        QTest::newRow("existing file") << "{basic}" << "right" << "/Little Cat.pdf" << true << "";
        QTest::newRow("chinese name") << "{basic}" << "right" << "/小猫 故事.pdf" << true << "";
        QTest::newRow("file in a sub-folder") << "{basic}" << "right" << "/sub/Deep Book.pdf" << true << "";
        QTest::newRow("missing file") << "{basic}" << "right" << "/nope.pdf" << false
                                      << "SourceFileHelper.checkRemoteFileExists: status=404, url={basic}nope.pdf";
        QTest::newRow("wrong password") << "{basic}" << "wrong" << "/Little Cat.pdf" << false
                                        << "SourceFileHelper.checkRemoteFileExists: status=401, url={basic}Little Cat.pdf";
        QTest::newRow("no user name sends no credentials") << "{basic}" << "none" << "/Little Cat.pdf" << false
                                                           << "SourceFileHelper.checkRemoteFileExists: status=401, url={basic}Little Cat.pdf";
        QTest::newRow("user info in the URI is not logged")
            << "http://someone:hunter2@127.0.0.1:{port}/basic/" << "none" << "/Little Cat.pdf" << false
            << "SourceFileHelper.checkRemoteFileExists: status=401, url={basic}Little Cat.pdf";
        QTest::newRow("password store unreadable") << "{basic}" << "store error" << "/Little Cat.pdf" << false
                                                   << "SourceFileHelper.checkRemoteFileExists error: CredentialStoreException: keyring locked, url={basic}Little Cat.pdf";
        QTest::newRow("nothing listens on 127.0.0.2") << "http://127.0.0.2:{port}/basic/" << "right" << "/x.pdf" << false
                                                      << "SourceFileHelper.checkRemoteFileExists error: *, url=http://127.0.0.2:{port}/basic/x.pdf";
        QTest::newRow("not HTTP") << "ftp://127.0.0.1:{port}/basic/" << "right" << "/x.pdf" << false
                                  << "SourceFileHelper.checkRemoteFileExists error: FormatException: *, url=ftp://127.0.0.1:{port}/basic/x.pdf";
        QTest::newRow("not a URL") << "not a url" << "right" << "/x.pdf" << false
                                   << "SourceFileHelper.checkRemoteFileExists error: FormatException: *";
    }

    void davExistenceCheck()
    {
        QFETCH(QString, sourceUri);
        QFETCH(QString, login);
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QFETCH(QString, line);
        ZV_REQUIRE_ENV(basic, "ZV_TEST_DAV_BASIC_URL");
        ZV_REQUIRE_ENV(port, "ZV_TEST_DAV_PORT");
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        const auto fill = [&](QString text) { return text.replace("{basic}", basic).replace("{port}", port); };
        SourceEntity source;
        source.id = 21;
        source.type = QStringLiteral("webdav");
        source.uri = fill(sourceUri);
        if (login != QLatin1String("none"))
            source.username = user;
        source.password = login == QLatin1String("wrong") ? password + QStringLiteral("x") : password;
        if (login == QLatin1String("store error"))
            source.credentialError = QStringLiteral("keyring locked");

        zvtest::ConsoleCapture console;
        QCOMPARE(zvtest::await(SourceBackends::make(source)->exists(path)), exists);
        const QStringList lines = console.lines();
        if (line.isEmpty()) {
            QCOMPARE(lines, QStringList());
        } else {
            QCOMPARE(lines.size(), 1);
            const QStringList parts = fill(line).split(QLatin1Char('*'));
            QVERIFY2(lines.first().startsWith(parts.first()) && lines.first().endsWith(parts.last()),
                     qPrintable(lines.first()));
        }
        const QByteArray credential = (user + QLatin1Char(':') + password).toUtf8().toBase64();
        QVERIFY(!console.contains(password) && !console.contains(QString::fromLatin1(credential)));
        QVERIFY(!console.contains(QStringLiteral("hunter2")) && !console.contains(QStringLiteral("someone")));
    }

    // A silent server: the existence check gives up after its time limit, never hangs, and
    // says so on the console.
    void silentServerGivesUp()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        SourceEntity source;
        source.id = 22;
        source.type = QStringLiteral("webdav");
        source.uri = QStringLiteral("http://127.0.0.1:%1/dav").arg(silent.serverPort());
        zvtest::ConsoleCapture console;
        QVERIFY(!zvtest::await(SourceBackends::make(source)->exists(QStringLiteral("/book.pdf"))));
        QCOMPARE(console.lines(), QStringList{QStringLiteral("SourceFileHelper.checkRemoteFileExists error: no answer "
                                                             "within 8 seconds, url=%1/book.pdf").arg(source.uri)});
    }
};

ZV_TEST_MAIN(TestSourceBackends)
#include "test_source_backends.moc"
