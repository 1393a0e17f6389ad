#include "support/dav_access_log.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "data/services/audio_analysis_service.h"
#include "data/services/book_opener.h"
#include "data/services/cache_copy.h"
#include "data/services/remote_transfer.h"
#include "data/services/source_file_helper.h"
#include "data/services/source_reachability.h"
#include "data/services/sync_editor_files.h"
#include "data/services/sync_file.h"
#include "utils/json_io.h"
#include "data/sources/source_backend.h"
#include "data/sources/source_backends.h"
#include "utils/app_error.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

// Cache copies of SMB and WebDAV files against their files on the real servers: a changed file
// is fetched again and what was made from the old copy goes; an unreachable server leaves the
// copy in use with a notice; a file the server no longer holds is never used from the cache.
class TestCacheFreshness : public QObject {
    Q_OBJECT

    qint64 _nextId = 7000;

    static QByteArray bytesOf(qsizetype size, char fill)
    {
        return QByteArray(size, fill);
    }

    static bool writeServed(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return false;
        f.close();
        return ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
    }

    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Moves the file's time of change by seconds.
    static bool shiftTime(const QString &path, int seconds)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return false;
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        times[1].tv_sec += seconds;
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    }

    struct Served {
        QString name;
        QString local;
        explicit Served(const QString &root)
            : name(QStringLiteral("fresh-") + QUuid::createUuid().toString(QUuid::Id128).left(10)),
              local(root + QLatin1Char('/') + name)
        {
            QDir().mkpath(local);
            ::chmod(QFile::encodeName(local).constData(), 0777);
        }
        ~Served() { QDir(local).removeRecursively(); }
        QString file(const QString &rel) const { return local + QLatin1Char('/') + rel; }
    };

    SourceEntity sourceOn(const QString &server, const QString &folder)
    {
        SourceEntity s;
        s.id = _nextId++;
        s.name = server;
        if (server == QLatin1String("smb")) {
            s.type = QStringLiteral("smb");
            s.uri = QStringLiteral("smb://%1/%2/%3")
                        .arg(qEnvironmentVariable("ZV_TEST_SMB_HOST"), qEnvironmentVariable("ZV_TEST_SMB_SHARE"), folder);
            s.username = qEnvironmentVariable("ZV_TEST_SMB_DOMAIN") + QLatin1Char('\\')
                + qEnvironmentVariable("ZV_TEST_SMB_USER");
            s.password = qEnvironmentVariable("ZV_TEST_SMB_PASSWORD");
        } else {
            s.type = QStringLiteral("webdav");
            s.uri = qEnvironmentVariable("ZV_TEST_DAV_BASIC_URL") + folder;
            s.username = qEnvironmentVariable("ZV_TEST_DAV_USER");
            s.password = qEnvironmentVariable("ZV_TEST_DAV_PASSWORD");
        }
        return s;
    }

    QString servedRoot(const QString &server) const
    {
        return qEnvironmentVariable(server == QLatin1String("smb") ? "ZV_TEST_SMB_DIR" : "ZV_TEST_DAV_DIR");
    }

    // The same source (same id, so the same cache) on a server that no longer listens.
    static SourceEntity stopped(SourceEntity source)
    {
        if (source.kind() == SourceKind::smb)
            source.uri = QStringLiteral("smb://127.0.0.2/") + source.uri.section(QLatin1Char('/'), 3);
        else
            source.uri = QStringLiteral("http://127.0.0.1:9/") + source.uri.section(QLatin1Char('/'), 3);
        return source;
    }

    static void writeAnalysisBeside(const QString &copy)
    {
        QVERIFY(writeServed(AudioAnalysisService::sentencesFilePath(copy), "{\"sentences\": []}"));
        QVERIFY(writeServed(AudioAnalysisService::waveFilePath(copy), "{\"peaks\": []}"));
    }

    static std::optional<QString> fetch(const std::shared_ptr<SourceBackend> &backend, const QString &path)
    {
        return zvtest::await(backend->fetch(path, TransferOptions::reader(true)));
    }

    static QByteArray syncDocument(int pages, qint64 durationMs)
    {
        return JsonIo::encode(SyncFile::buildDocument(SyncFile::buildDefaultMarkers(pages, durationMs), durationMs));
    }

private slots:
    void init()
    {
        ZV_REQUIRE_ENV(smbDir, "ZV_TEST_SMB_DIR");
        ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
        SourceReachability::reset();
    }

    void changesOnTheServer_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("forgetRecord");
        // What the next fetch gives: "old" copy, "new" file, or "none".
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("name");
        for (const QString server : {QStringLiteral("smb"), QStringLiteral("webdav")}) {
            const auto row = [&server](const char *what) -> QTestData & { return QTest::newRow(qPrintable(server + QLatin1String(what))); };
            row(", unchanged") << server << "none" << false << "old" << QStringLiteral("小猫 story.mp3");
            row(", same size, newer time") << server << "same size" << false << "new" << QStringLiteral("小猫 story.mp3");
            row(", other size") << server << "other size" << false << "new" << QStringLiteral("小猫 story.mp3");
            row(", deleted") << server << "deleted" << false << "none" << QStringLiteral("小猫 story.mp3");
            // A copy of an older version has no record: adopted when the size matches.
            row(", old copy, size matches") << server << "none" << true << "old" << QStringLiteral("小猫 story.mp3");
            row(", old copy, other size") << server << "other size" << true << "new" << QStringLiteral("小猫 story.mp3");
            row(", old copy, deleted") << server << "deleted" << true << "none" << QStringLiteral("小猫 story.mp3");
            // A sync file edited on the server keeps its size: an old copy of one is never
            // taken for it.
            row(", old sync copy, size matches") << server << "same size" << true << "new" << QStringLiteral("小猫 story.sync.json");
            // The analysis beside a book is its audio's, which has not changed.
            row(", book, other size") << server << "other size" << false << "new" << QStringLiteral("小猫 story.pdf");
        }
    }
    void changesOnTheServer()
    {
        QFETCH(QString, server);
        QFETCH(QString, change);
        QFETCH(bool, forgetRecord);
        QFETCH(QString, expected);
        QFETCH(QString, name);
        const bool book = !name.endsWith(QLatin1String(".mp3"));
        Served folder(servedRoot(server));
        const QString path = QLatin1Char('/') + name;
        const QString served = folder.file(name);
        const QByteArray first = bytesOf(40000, 'a');
        QVERIFY(writeServed(served, first));
        QVERIFY(shiftTime(served, -100));
        const SourceEntity source = sourceOn(server, folder.name);
        const std::shared_ptr<SourceBackend> backend = SourceBackends::make(source);

        const zvtest::DavAccessLog firstFetch;
        const std::optional<QString> copy = fetch(backend, path);
        QVERIFY(copy);
        QCOMPARE(readAll(*copy), first);
        // Apache writes a line just after its answer: the first download's line is in before
        // the second fetch's are counted.
        if (server == QLatin1String("webdav"))
            QTRY_VERIFY(firstFetch.lines(folder.name).filter(QStringLiteral("\" 200 ")).size() == 1);
        QVERIFY(CacheCopy::readOrigin(*copy));
        QCOMPARE(CacheCopy::readOrigin(*copy)->size, qint64(first.size()));
        ZV_CHECKED(writeAnalysisBeside(*copy));
        if (forgetRecord)
            QVERIFY(QFile::remove(CacheCopy::originFileFor(*copy)));

        QByteArray now = first;
        if (change == QLatin1String("same size")) {
            now = bytesOf(first.size(), 'b');
            QVERIFY(writeServed(served, now));
        } else if (change == QLatin1String("other size")) {
            now = bytesOf(first.size() + 1234, 'c');
            QVERIFY(writeServed(served, now));
        } else if (change == QLatin1String("deleted")) {
            QVERIFY(QFile::remove(served));
        }

        zvtest::DavAccessLog log;
        const std::optional<QString> again = fetch(backend, path);
        const bool analysisKept = QFile::exists(AudioAnalysisService::sentencesFilePath(*copy))
            && QFile::exists(AudioAnalysisService::waveFilePath(*copy));
        if (expected == QLatin1String("none")) {
            QVERIFY(!again || !QFile::exists(*again));
            QVERIFY(!QFile::exists(*copy));
            QVERIFY(!QFile::exists(CacheCopy::originFileFor(*copy)));
            QVERIFY(!analysisKept);
            return;
        }
        QCOMPARE(again, copy);
        QCOMPARE(readAll(*copy), expected == QLatin1String("old") ? first : now);
        QCOMPARE(analysisKept, book || expected == QLatin1String("old"));
        // The record now describes what the copy is of.
        QVERIFY(CacheCopy::readOrigin(*copy));
        QCOMPARE(CacheCopy::readOrigin(*copy)->size, qint64(readAll(*copy).size()));

        if (server == QLatin1String("webdav") && !forgetRecord) {
            // One conditional GET: 304 when unchanged, the new file in the same answer otherwise.
            // Apache writes its line just after the answer.
            QTRY_COMPARE(log.lines(folder.name).size(), 1);
            const QStringList lines = log.lines(folder.name);
            QVERIFY2(lines[0].contains(QStringLiteral("\"GET ")), qPrintable(lines[0]));
            QCOMPARE(zvtest::DavAccessLog::status(lines[0]), expected == QLatin1String("old") ? 304 : 200);
        }
    }

    void unreachableServer_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("smb") << "smb";
        QTest::newRow("webdav") << "webdav";
    }
    // The copy is used as it is, counted as an offline copy; a file without a copy cannot be
    // had and is counted as unreached.
    void unreachableServer()
    {
        QFETCH(QString, server);
        Served folder(servedRoot(server));
        QVERIFY(writeServed(folder.file(QStringLiteral("a.mp3")), bytesOf(3000, 'a')));
        const SourceEntity source = sourceOn(server, folder.name);
        const std::optional<QString> copy = fetch(SourceBackends::make(source), QStringLiteral("/a.mp3"));
        QVERIFY(copy);
        ZV_CHECKED(writeAnalysisBeside(*copy));

        const std::shared_ptr<SourceBackend> away = SourceBackends::make(stopped(source));
        const SourceReachability::Marks before = SourceReachability::marks(source.id);
        QCOMPARE(fetch(away, QStringLiteral("/a.mp3")), copy);
        QCOMPARE(readAll(*copy), bytesOf(3000, 'a'));
        QVERIFY(QFile::exists(AudioAnalysisService::sentencesFilePath(*copy)));
        QCOMPARE(SourceReachability::marks(source.id).offlineCopies, before.offlineCopies + 1);

        // A file without a copy cannot be had: the share gives none, the server's fetch fails.
        bool none = false;
        try {
            none = !fetch(away, QStringLiteral("/b.mp3"));
        } catch (const AppError &e) {
            none = e.kind() == ErrorKind::socket;
        }
        QVERIFY(none);
        QCOMPARE(SourceReachability::marks(source.id).unreached, before.unreached + 1);
    }

    void openingCachedBook_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("withCopies");
        // The server at the second opening: "up", "stopped", or "deleted" (the book is gone).
        QTest::addColumn<QString>("then");
        // The second opening's notice, or "fails".
        QTest::addColumn<QString>("expected");
        QTest::newRow("smb, up") << "smb" << false << "up" << QString();
        QTest::newRow("smb, stopped, copies in the cache") << "smb" << true << "stopped" << BookOpener::offlineNotice;
        QTest::newRow("smb, stopped, no copy of the audio") << "smb" << false << "stopped" << BookOpener::unreachedNotice;
        QTest::newRow("smb, book deleted") << "smb" << false << "deleted" << "fails";
        // The player streams a WebDAV audio: only the book has a copy.
        QTest::newRow("webdav, up") << "webdav" << false << "up" << QString();
        QTest::newRow("webdav, stopped") << "webdav" << false << "stopped" << BookOpener::offlineNotice;
        QTest::newRow("webdav, book deleted") << "webdav" << false << "deleted" << "fails";
    }
    // The reader's second opening of a book it has a copy of: the server says whether the copy
    // is still the book; while the server is away the copy opens, with its audio and sync
    // copies when they are there, and a notice says which; a book the server no longer holds
    // does not open.
    void openingCachedBook()
    {
        QFETCH(QString, server);
        QFETCH(bool, withCopies);
        QFETCH(QString, then);
        QFETCH(QString, expected);
        Served folder(servedRoot(server));
        const QString served = folder.file(QStringLiteral("Book.pdf"));
        zvtest::writePictureBook(served, 2);
        ::chmod(QFile::encodeName(served).constData(), 0666);
        if (withCopies) {
            QVERIFY(writeServed(folder.file(QStringLiteral("Book.mp3")), bytesOf(5000, 'm')));
            QVERIFY(writeServed(folder.file(QStringLiteral("Book.sync.json")), syncDocument(2, 5000)));
        }
        const SourceEntity source = sourceOn(server, folder.name);
        auto backends = std::make_shared<SourceBackends>();
        BookOpener opener(backends);
        const zvtest::DavAccessLog firstOpening;
        const OpenedBook first = zvtest::await(opener.open(source, QStringLiteral("/Book.pdf")));
        if (server == QLatin1String("webdav")) // its line in the log before the second's are counted
            QTRY_VERIFY(firstOpening.lines(folder.name + QStringLiteral("/Book.pdf")).filter(QStringLiteral("\" 200 ")).size() == 1);
        QCOMPARE(first.notice, QString());
        QCOMPARE(bool(first.companions.audio), withCopies);
        QCOMPARE(first.book.localPath, SourceFileHelper::cacheFileFor(source, QStringLiteral("/Book.pdf")));
        QCOMPARE(readAll(first.book.localPath), readAll(served));

        if (then == QLatin1String("deleted"))
            QVERIFY(QFile::remove(served));
        auto awayBackends = std::make_shared<SourceBackends>();
        BookOpener again(then == QLatin1String("stopped") ? awayBackends : backends);
        const SourceEntity second = then == QLatin1String("stopped") ? stopped(source) : source;
        zvtest::DavAccessLog log;
        std::optional<OpenedBook> opened;
        QString failure;
        try {
            opened = zvtest::await(again.open(second, QStringLiteral("/Book.pdf")));
        } catch (const AppError &e) {
            failure = e.message();
        }
        if (expected == QLatin1String("fails")) {
            QVERIFY(!opened);
            QVERIFY2(!failure.isEmpty(), "the opening of a deleted book must fail");
            QVERIFY(!QFile::exists(first.book.localPath));
            return;
        }
        QVERIFY2(opened, qPrintable(failure));
        QCOMPARE(opened->book.localPath, first.book.localPath);
        QCOMPARE(bool(opened->companions.audio), withCopies);
        QCOMPARE(bool(opened->companions.sync), withCopies);
        QCOMPARE(opened->notice, expected);
        if (server == QLatin1String("webdav") && then == QLatin1String("up")) {
            // The copy is kept on the server's word: one conditional GET answered 304.
            QTRY_VERIFY(!log.lines(folder.name + QStringLiteral("/Book.pdf")).isEmpty());
            const QStringList lines = log.lines(folder.name + QStringLiteral("/Book.pdf"));
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].contains(QStringLiteral("\"GET ")), qPrintable(lines[0]));
            QCOMPARE(zvtest::DavAccessLog::status(lines[0]), 304);
        }
    }

    // A share that stops answering costs one time-out: the lookups after the first that timed
    // out do not wait again, and the copies are used.
    void silentServerOneTimeOut()
    {
        ZV_REQUIRE_ENV(pidText, "ZV_TEST_SMBD_PID");
        const pid_t smbd = pid_t(pidText.toLongLong());
        QVERIFY(smbd > 1);
        Served folder(servedRoot(QStringLiteral("smb")));
        for (const QString &name : {QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")})
            QVERIFY(writeServed(folder.file(name), bytesOf(2000, 'x')));
        const SourceEntity source = sourceOn(QStringLiteral("smb"), folder.name);
        const std::shared_ptr<SourceBackend> backend = SourceBackends::make(source);
        for (const QString &name : {QStringLiteral("/a.mp3"), QStringLiteral("/b.mp3"), QStringLiteral("/c.mp3")})
            QVERIFY(fetch(backend, name));

        const auto thaw = qScopeGuard([smbd] { ::kill(smbd, SIGCONT); });
        QCOMPARE(::kill(smbd, SIGSTOP), 0);
        QElapsedTimer clock;
        clock.start();
        int offline = 0;
        for (const QString &name :
             {QStringLiteral("/a.mp3"), QStringLiteral("/b.mp3"), QStringLiteral("/c.mp3"), QStringLiteral("/d.mp3")}) {
            if (fetch(backend, name))
                ++offline;
        }
        const qint64 spent = clock.elapsed();
        ::kill(smbd, SIGCONT);
        QCOMPARE(offline, 3);
        // One time-out (about 10 s), not four.
        QVERIFY2(spent < 2 * 10000, qPrintable(QString::number(spent)));

        // The server answers again once the quiet time is over.
        SourceReachability::reset();
        QVERIFY(writeServed(folder.file(QStringLiteral("a.mp3")), bytesOf(2500, 'y')));
        const std::optional<QString> fresh = fetch(backend, QStringLiteral("/a.mp3"));
        QVERIFY(fresh);
        QCOMPARE(readAll(*fresh), bytesOf(2500, 'y'));
    }


    void saveConflict_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("choice");
        for (const QString server : {QStringLiteral("smb"), QStringLiteral("webdav")}) {
            for (const QString choice : {QStringLiteral("overwrite"), QStringLiteral("reload"), QStringLiteral("cancel")})
                QTest::newRow(qPrintable(server + QStringLiteral(", ") + choice)) << server << choice;
        }
    }
    // The editor read the sync file, then it changed on the server: a save stores nothing and
    // says so; each way out keeps the version it replaces as NAME.sync.json.bak.
    void saveConflict()
    {
        QFETCH(QString, server);
        QFETCH(QString, choice);
        Served folder(servedRoot(server));
        const QString served = folder.file(QStringLiteral("Book.sync.json"));
        const QString backup = folder.file(QStringLiteral("Book.sync.json.bak"));
        const QByteArray read = syncDocument(2, 4000);
        QVERIFY(writeServed(served, read));
        QVERIFY(shiftTime(served, -100));
        const std::shared_ptr<SourceBackend> backend = SourceBackends::make(sourceOn(server, folder.name));
        const QString logical = QStringLiteral("/Book.sync.json");
        const QString local = zvtest::await(SyncEditorFiles::prepareSyncLocalFile(backend, logical));
        QCOMPARE(readAll(local), read);

        const QByteArray theirs = syncDocument(3, 5000);
        QVERIFY(writeServed(served, theirs));
        const QList<PageMarker> mine = SyncFile::buildDefaultMarkers(2, 2200);
        const QByteArray mineText = JsonIo::encode(SyncFile::buildDocument(mine, 2200));
        bool conflict = false;
        try {
            zvtest::await(SyncEditorFiles::save(backend, mine, 2200, local, logical));
        } catch (const StoreConflictError &) {
            conflict = true;
        }
        QVERIFY(conflict);
        QCOMPARE(readAll(served), theirs);

        if (choice == QLatin1String("overwrite")) {
            zvtest::await(SyncEditorFiles::save(backend, mine, 2200, local, logical,
                                                SyncEditorFiles::SaveChoice::overwrite));
            QCOMPARE(readAll(served), mineText);
            QCOMPARE(readAll(backup), theirs);
        } else if (choice == QLatin1String("reload")) {
            zvtest::await(SyncEditorFiles::reloadFromSource(backend, local, logical));
            QCOMPARE(readAll(local), theirs);
            QCOMPARE(readAll(served), theirs);
            QCOMPARE(readAll(backup), mineText);
        } else {
            QCOMPARE(readAll(served), theirs);
            QVERIFY(!QFile::exists(backup));
            return;
        }
        // The editor's copy now stands for the server's file: the next save goes through.
        const QList<PageMarker> later = SyncFile::buildDefaultMarkers(2, 3000);
        zvtest::await(SyncEditorFiles::save(backend, later, 3000, local, logical));
        QCOMPARE(readAll(served), JsonIo::encode(SyncFile::buildDocument(later, 3000)));
    }

    void unreadableSyncKept_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("smb") << "smb";
        QTest::newRow("webdav") << "webdav";
    }
    // A sync file that does not read is reported and kept as NAME.sync.json.bak when a save
    // replaces it.
    void unreadableSyncKept()
    {
        QFETCH(QString, server);
        Served folder(servedRoot(server));
        const QByteArray broken = "{\"pages\": [1, 2";
        QVERIFY(writeServed(folder.file(QStringLiteral("Book.sync.json")), broken));
        const std::shared_ptr<SourceBackend> backend = SourceBackends::make(sourceOn(server, folder.name));
        const QString logical = QStringLiteral("/Book.sync.json");
        const QString local = zvtest::await(SyncEditorFiles::prepareSyncLocalFile(backend, logical));
        QVERIFY(SyncEditorFiles::isUnreadableSync(local));
        const QList<PageMarker> mine = SyncFile::buildDefaultMarkers(2, 2000);
        zvtest::await(SyncEditorFiles::save(backend, mine, 2000, local, logical));
        QCOMPARE(readAll(folder.file(QStringLiteral("Book.sync.json"))),
                 JsonIo::encode(SyncFile::buildDocument(mine, 2000)));
        QCOMPARE(readAll(folder.file(QStringLiteral("Book.sync.json.bak"))), broken);
        QVERIFY(!SyncEditorFiles::isUnreadableSync(local));
    }

    void cacheLimit_data()
    {
        QTest::addColumn<QString>("first"); // what holds the least recently used copy: "", "open", "companion"
        QTest::newRow("least recently used first") << "";
        QTest::newRow("a copy in use is kept") << "open";
        // The audio of the book being opened is kept while its sync file arrives.
        QTest::newRow("the last fetch's companion is kept") << "companion";
    }
    // After a fetch the cache is cut down to its limit, least recently used copies first, each
    // with its record and analysis files; a copy this process has open stays.
    void cacheLimit()
    {
        QFETCH(QString, first);
        const bool firstInUse = first == QLatin1String("open");
        QDir(SourceFileHelper::cacheRootPath()).removeRecursively();
        const qint64 before = CacheCopy::limitBytes();
        const auto restore = qScopeGuard([before] { CacheCopy::setLimitBytes(before); });
        Served folder(servedRoot(QStringLiteral("smb")));
        const QStringList names{QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3"),
                                QStringLiteral("d.mp3")};
        for (const QString &name : names)
            QVERIFY(writeServed(folder.file(name), bytesOf(40000, name[0].toLatin1())));
        QVERIFY(writeServed(folder.file(QStringLiteral("a.sync.json")), "{}"));
        const SourceEntity source = sourceOn(QStringLiteral("smb"), folder.name);
        const std::shared_ptr<SourceBackend> backend = SourceBackends::make(source);
        QStringList copies;
        for (int i = 0; i < 3; ++i) {
            const std::optional<QString> copy = fetch(backend, QLatin1Char('/') + names[i]);
            QVERIFY(copy);
            copies << *copy;
            ZV_CHECKED(writeAnalysisBeside(*copy));
            // Used in this order, a minute apart.
            QVERIFY(shiftTime(CacheCopy::originFileFor(*copy), -60 * (3 - i)));
        }
        QFile held(copies[0]);
        if (firstInUse)
            QVERIFY(held.open(QIODevice::ReadOnly));
        CacheCopy::setLimitBytes(100000);
        const std::optional<QString> last = fetch(
            backend, first == QLatin1String("companion") ? QStringLiteral("/a.sync.json") : QStringLiteral("/d.mp3"));
        QVERIFY(last);
        const QList<bool> expected = first == QLatin1String("open")        ? QList<bool>{true, false, false}
                                     : first == QLatin1String("companion") ? QList<bool>{true, false, true}
                                                                            : QList<bool>{false, false, true};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(QFile::exists(copies[i]), expected[i]);
            QCOMPARE(QFile::exists(CacheCopy::originFileFor(copies[i])), expected[i]);
            QCOMPARE(QFile::exists(AudioAnalysisService::sentencesFilePath(copies[i])), expected[i]);
        }
        QVERIFY(QFile::exists(*last));

        // A deleted source takes its cache along.
        CacheCopy::removeSourceCache(source);
        QVERIFY(!QFile::exists(*last));
        QVERIFY(!QFileInfo::exists(SourceFileHelper::cacheFileFor(source, QString())));
    }

    // A local audio whose analysis files are older than it is analysed again.
    void localAnalysisOlderThanAudio()
    {
        const QString folder = QDir(zvtest::homeDir()).filePath(QStringLiteral("local-analysis"));
        QDir().mkpath(folder);
        const QString audio = QDir(folder).filePath(QStringLiteral("a.mp3"));
        QVERIFY(writeServed(audio, bytesOf(100, 'a')));
        ZV_CHECKED(writeAnalysisBeside(audio));
        QVERIFY(AudioAnalysisService::analysisCurrent(audio));
        QVERIFY(shiftTime(AudioAnalysisService::waveFilePath(audio), -60));
        QVERIFY(!AudioAnalysisService::analysisCurrent(audio));
        QVERIFY(QFile::remove(AudioAnalysisService::sentencesFilePath(audio)));
        QVERIFY(shiftTime(AudioAnalysisService::waveFilePath(audio), 120));
        QVERIFY(!AudioAnalysisService::analysisCurrent(audio));
    }
};

ZV_TEST_MAIN(TestCacheFreshness)
#include "test_cache_freshness.moc"
