/*
 * Tests the repository of library sources, which keeps its rows in SQLite and its passwords in the
 * system credential store. Before each test, init builds a new folder, database, store object and
 * repository; the tests drive the repository through await and look beneath it, into the database
 * or the store, to see what was really saved. The program also has a second role: started with
 * --child-without-store, main runs childWithoutCredentialStore instead of the tests. The last test
 * starts that child without a session bus and searches its output, so the wording printed there
 * and the wording expected must stay the same.
 */
#include "support/test_support.h"

#include "data/services/library_repository.h"
#include "platform/credential_store.h"
#include "platform/sql_database.h"
#include "utils/app_error.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>

namespace {

// The 64 random bits in base 36 make a chance match in the database bytes practically impossible.
// The Chinese characters also check that text outside ASCII survives the store.
QString randomSecret()
{
    return QStringLiteral("pw-%1-秘密").arg(QRandomGenerator::global()->generate64(), 0, 36);
}

QStringList names(const QList<SourceEntity> &sources)
{
    QStringList out;
    for (const auto &s : sources)
        out << s.name;
    return out;
}

// Joins the contents of all files below the folder, hidden ones included, so that side files of
// the database are searched too. Files that cannot be opened are skipped, and the order of the
// files is not defined.
QByteArray folderBytes(const QString &folder)
{
    QByteArray all;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

// Runs in a child process whose session bus does not exist: the credential store is
// unavailable there. Prints what it saw; the parent checks it.
int childWithoutCredentialStore(const QString &folder)
{
    // Uses a file of its own because the parent has default.sqlite open, but in the same folder,
    // so that the parent's search for the password covers it.
    auto db = SqlDatabase::open(QDir(folder).filePath(QStringLiteral("child.sqlite")));
    LibraryRepository repo(db, std::make_shared<KeychainCredentialStore>());
    QTextStream out(stdout);
    try {
        zvtest::await(repo.addSource(QStringLiteral("NAS"), QStringLiteral("smb"), QStringLiteral("smb://h/s"),
                                     QStringLiteral("u"), QStringLiteral("never-stored")));
        out << "ADD-SUCCEEDED\n";
    } catch (const AppError &e) {
        out << "ADD-FAILED " << e.kindName() << "\n";
    }
    // The count shows whether the failed add left a row behind; the parent expects 0.
    const auto afterFailedAdd = zvtest::await(repo.getSources());
    out << "COUNT " << afterFailedAdd.size() << "\n";
    // A source without a user name needs no store: it can be added and deleted.
    auto local = zvtest::await(repo.addSource(QStringLiteral("Books"), QStringLiteral("local_custom"),
                                              QStringLiteral("/srv/books")));
    zvtest::await(repo.deleteSource(local.id));
    out << "LOCAL-DELETED " << zvtest::await(repo.getSources()).size() << "\n";
    // Nor does a password typed without a user name: it is not kept.
    try {
        auto guest = zvtest::await(repo.addSource(QStringLiteral("Guest"), QStringLiteral("smb"),
                                                  QStringLiteral("smb://h/s"), std::nullopt,
                                                  QStringLiteral("never-stored")));
        zvtest::await(repo.updateSource(guest.id, QStringLiteral("Guest"), QStringLiteral("smb://h/s"),
                                        QString(), QStringLiteral("never-stored")));
        const auto listed = zvtest::await(repo.getSources());
        // value(0) gives a default source when the list is empty, so a missing row shows up as
        // "GUEST 0" and does not stop the child.
        out << "GUEST " << listed.size() << (listed.value(0).password ? " with" : " without") << " password\n";
        zvtest::await(repo.deleteSource(guest.id));
    } catch (const AppError &e) {
        out << "GUEST-FAILED " << e.kindName() << "\n";
    }
    // A stored source that signs in shows why its password is missing.
    zvtest::await(db->run([](QSqlDatabase &sql) {
        // Written with SQL because adding a source with a user name and password fails in this
        // process. The password column stays NULL, so listing the row has to turn to the store.
        QSqlQuery q(sql);
        q.exec(QStringLiteral("INSERT INTO SourceEntity (createdAt, isBuiltin, name, type, uri, username) "
                              "VALUES (1, 0, 'Old', 'webdav', 'http://h/', 'bob')"));
    }));
    const auto listed = zvtest::await(repo.getSources());
    // The earlier sources are deleted by now, so the list must hold just this row. Its
    // credentialError has to be filled while getSources itself still succeeds.
    out << "CREDENTIAL-ERROR " << (listed.size() == 1 && !listed[0].credentialError.isEmpty() ? "yes" : "no") << "\n";
    out.flush();
    // The exit code carries no result; the parent judges by the printed lines alone.
    return 0;
}

} // namespace

class TestLibraryRepository : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Shared with the repository, so that tests can run SQL on the same database, for instance to
    // plant old records or to read a column.
    std::shared_ptr<SqlDatabase> _db;
    // Kept beside the repository so that tests can read and write entries directly, under the keys
    // that credentialKey gives.
    std::shared_ptr<KeychainCredentialStore> _store;
    std::unique_ptr<LibraryRepository> _repo;

private slots:
    void initTestCase()
    {
        // The tests write to a real credential store, so the whole class depends on this
        // environment variable.
        ZV_REQUIRE_ENV(keyring, "ZV_TEST_KEYRING");
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _db = SqlDatabase::open(_dir->filePath(QStringLiteral("default.sqlite")));
        // Keys are made from source ids, and ids can repeat because each test starts with a new
        // database. An entry left behind could therefore turn up in a later test, which is why
        // tests that store a password delete their source at the end.
        _store = std::make_shared<KeychainCredentialStore>(QStringLiteral("Pelloro Zorvia tests"));
        _repo = std::make_unique<LibraryRepository>(_db, _store);
    }

    void cleanup()
    {
        // Users go before what they use: first the repository, then the database, and last the
        // folder that holds the database file.
        _repo.reset();
        _db.reset();
        _dir.reset();
    }

    void builtinsOnAnEmptyDatabase()
    {
        zvtest::await(_repo->ensureBuiltinSources());
        auto sources = zvtest::await(_repo->getSources());
        QCOMPARE(names(sources), (QStringList{"最近阅读", "本地书库", "WebDAV书库"}));
        QCOMPARE(sources[0].type, QStringLiteral("recent"));
        QCOMPARE(sources[0].uri, QStringLiteral("recent://"));
        QCOMPARE(sources[1].type, QStringLiteral("local"));
        QCOMPARE(sources[1].uri, QStringLiteral("local://"));
        QCOMPARE(sources[2].type, QStringLiteral("webdav"));
        QCOMPARE(sources[2].uri, QStringLiteral("webdav://"));
        for (const auto &s : sources) {
            // autoIncrement marks an entity that has no id yet, so a listed source must not carry
            // it.
            QVERIFY(s.id != SourceEntity::autoIncrement);
            QVERIFY(!s.username);
            QVERIFY(!s.password);
            // All three sources are created by ensureBuiltinSources, but only the one of type
            // "recent" counts as built in.
            QCOMPARE(s.isBuiltin(), s.type == QLatin1String("recent"));
        }
        // A second call adds nothing.
        zvtest::await(_repo->ensureBuiltinSources());
        QCOMPARE(zvtest::await(_repo->getSources()).size(), 3);
    }

    // A default source is restored only if no source of its type is left. Cloud has the type
    // webdav and blocks the default one; NAS is smb and does not stand in for the local one.
    void deletedBuiltinsComeBackOnlyWithoutAnotherOfTheirType()
    {
        zvtest::await(_repo->ensureBuiltinSources());
        auto sources = zvtest::await(_repo->getSources());
        const SourceEntity local = sources[1], webdav = sources[2];
        QTest::qWait(5); // a later creation time than the first start
        zvtest::await(_repo->addSource(QStringLiteral("NAS"), QStringLiteral("smb"), QStringLiteral("smb://nas/Books")));
        zvtest::await(_repo->addSource(QStringLiteral("Cloud"), QStringLiteral("webdav"), QStringLiteral("http://dav/books")));
        zvtest::await(_repo->deleteSource(webdav.id));
        zvtest::await(_repo->deleteSource(local.id));
        // Gives the restored source a later creation time than NAS and Cloud; it is expected last
        // in the list and newer than the one it replaces.
        QTest::qWait(5);

        zvtest::await(_repo->ensureBuiltinSources());
        sources = zvtest::await(_repo->getSources());
        // WebDAV书库 stays deleted (another webdav source exists); 本地书库 is back, new id, last.
        QCOMPARE(names(sources), (QStringList{"最近阅读", "NAS", "Cloud", "本地书库"}));
        QVERIFY(sources.last().id != local.id);
        QVERIFY(sources.last().createdAt > local.createdAt);
        // Deleting what is gone is no error.
        zvtest::await(_repo->deleteSource(local.id));
    }

    void isBuiltinIsDerivedFromTheType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("builtin");
        QTest::newRow("recent") << "recent" << true;
        QTest::newRow("local") << "local" << false;
        QTest::newRow("webdav") << "webdav" << false;
        QTest::newRow("smb") << "smb" << false;
        QTest::newRow("local_custom") << "local_custom" << false;
        // The type is compared with its case, so "Recent" is an ordinary source.
        QTest::newRow("case differs") << "Recent" << false;
    }
    void isBuiltinIsDerivedFromTheType()
    {
        QFETCH(QString, type);
        QFETCH(bool, builtin);
        auto added = zvtest::await(_repo->addSource(QStringLiteral("x"), type, QStringLiteral("u")));
        QCOMPARE(added.isBuiltin(), builtin);
        const auto listed = zvtest::await(_repo->getSources());
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].isBuiltin(), builtin);
        // The stored flag is written on every store, but never trusted when read.
        zvtest::await(_db->run([](QSqlDatabase &db) { QSqlQuery(db).exec(QStringLiteral("UPDATE SourceEntity SET isBuiltin = 1 - isBuiltin")); }));
        // The update swapped 0 and 1 in the column, so an answer taken from it would now be wrong
        // for each row of the table.
        QCOMPARE(zvtest::await(_repo->getSources())[0].isBuiltin(), builtin);
    }

    void updateKeepsTypeAndCreationAndIgnoresMissingIds()
    {
        auto added = zvtest::await(_repo->addSource(QStringLiteral("NAS"), QStringLiteral("smb"), QStringLiteral("smb://a/B"),
                                                    QStringLiteral("HOME\\reader")));
        // An absent user name clears the stored one and does not mean "leave as it is"; the checks
        // below show it gone, while type and creation time stay.
        zvtest::await(_repo->updateSource(added.id, QStringLiteral("NAS 2"), QStringLiteral("smb://b/C"), std::nullopt, std::nullopt));
        auto listed = zvtest::await(_repo->getSources());
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].name, QStringLiteral("NAS 2"));
        QCOMPARE(listed[0].uri, QStringLiteral("smb://b/C"));
        QVERIFY(!listed[0].username);
        QCOMPARE(listed[0].type, QStringLiteral("smb"));
        QCOMPARE(listed[0].createdAt, added.createdAt);
        // An id that no longer exists changes nothing and reports nothing.
        zvtest::await(_repo->updateSource(added.id + 100, QStringLiteral("ghost"), QStringLiteral("x")));
        // Compares whole entities, so a change to any compared field of the existing source would
        // show, as would an added row.
        QCOMPARE(zvtest::await(_repo->getSources()), listed);
    }

    void passwordsLiveInTheCredentialStoreOnly()
    {
        // Must exist before the first call that handles the password, so that output from the
        // adding is caught as well.
        zvtest::ConsoleCapture console;
        const QString secret = randomSecret();
        auto added = zvtest::await(_repo->addSource(QStringLiteral("NAS"), QStringLiteral("smb"), QStringLiteral("smb://127.0.0.1/Books"),
                                                    QStringLiteral("zvtest"), secret));
        QCOMPARE(added.password, std::optional<QString>(secret));
        auto listed = zvtest::await(_repo->getSources());
        QCOMPARE(listed[0].password, std::optional<QString>(secret));
        // Reads the store directly, because the list alone does not show where its password came
        // from.
        QCOMPARE(zvtest::await(_store->read(LibraryRepository::credentialKey(added.id))), std::optional<QString>(secret));

        // Changing it replaces the stored entry.
        const QString changed = randomSecret();
        zvtest::await(_repo->updateSource(added.id, QStringLiteral("NAS"), QStringLiteral("smb://127.0.0.1/Books"),
                                          QStringLiteral("zvtest"), changed));
        QCOMPARE(zvtest::await(_repo->getSources())[0].password, std::optional<QString>(changed));

        // Neither password is anywhere in the database files (the WAL included) or the console.
        const QByteArray bytes = folderBytes(_dir->path());
        // Without this check, an empty read would let the search below pass without having looked
        // at anything.
        QVERIFY(!bytes.isEmpty());
        for (const QString &s : {secret, changed}) {
            QVERIFY(!bytes.contains(s.toUtf8()));
            QVERIFY(!console.contains(s));
        }

        // Clearing it removes the entry; deleting the source removes it too.
        zvtest::await(_repo->updateSource(added.id, QStringLiteral("NAS"), QStringLiteral("smb://127.0.0.1/Books"),
                                          QStringLiteral("zvtest"), std::nullopt));
        // An update without a password removes the stored one. Code that edits only the name must
        // therefore pass the current password along.
        QVERIFY(!zvtest::await(_repo->getSources())[0].password);
        QVERIFY(!zvtest::await(_store->read(LibraryRepository::credentialKey(added.id))));
        // Stores the password again, so that the deletion that follows has an entry to remove.
        zvtest::await(_repo->updateSource(added.id, QStringLiteral("NAS"), QStringLiteral("smb://127.0.0.1/Books"),
                                          QStringLiteral("zvtest"), changed));
        zvtest::await(_repo->deleteSource(added.id));
        QVERIFY(!zvtest::await(_store->read(LibraryRepository::credentialKey(added.id))));
        QVERIFY(zvtest::await(_repo->getSources()).isEmpty());
    }

    // A password is kept only with a user name, so whatever is kept is also read back; one
    // given without a user name is not kept anywhere (nothing would ever send it).
    void passwordWithoutUserNameIsNeverKept_data()
    {
        QTest::addColumn<QString>("username"); // "<none>" = absent
        QTest::newRow("no user name") << "<none>";
        QTest::newRow("empty user name") << "";
    }
    void passwordWithoutUserNameIsNeverKept()
    {
        QFETCH(QString, username);
        // The marker stands for an absent user name, which a table of plain strings could not tell
        // from an empty one. Both must be treated alike.
        const std::optional<QString> noUser =
            username == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(username);
        const QString uri = QStringLiteral("smb://127.0.0.1/Books");
        const QString secret = randomSecret();
        // Asks the store itself, so an entry that getSources merely ignores would still be found.
        const auto entry = [this](qint64 id) { return zvtest::await(_store->read(LibraryRepository::credentialKey(id))); };

        auto added = zvtest::await(_repo->addSource(QStringLiteral("Guest"), QStringLiteral("smb"), uri, noUser, secret));
        QVERIFY(!added.password);
        QVERIFY(!entry(added.id));
        QVERIFY(!zvtest::await(_repo->getSources())[0].password);

        // A source that signed in and loses its user name loses its password with it.
        zvtest::await(_repo->updateSource(added.id, QStringLiteral("Guest"), uri, QStringLiteral("zvtest"), secret));
        QCOMPARE(zvtest::await(_repo->getSources())[0].password, std::optional<QString>(secret));
        zvtest::await(_repo->updateSource(added.id, QStringLiteral("Guest"), uri, noUser, secret));
        QVERIFY(!zvtest::await(_repo->getSources())[0].password);
        QVERIFY(!entry(added.id));

        // An entry stored for such a source by an earlier version goes with the next save.
        zvtest::await(_store->write(LibraryRepository::credentialKey(added.id), secret));
        // The password is passed in again, yet it must be neither kept nor allowed to save the old
        // entry: without a user name, the entry goes.
        zvtest::await(_repo->updateSource(added.id, QStringLiteral("Guest 2"), uri, noUser, secret));
        QVERIFY(!entry(added.id));
        QVERIFY(!zvtest::await(_repo->getSources())[0].password);
        zvtest::await(_repo->deleteSource(added.id));
        QVERIFY(!folderBytes(_dir->path()).contains(secret.toUtf8()));
    }

    // Older records hold the password in the database row. It must still be readable from there,
    // and the first save has to move it.
    void legacyRecordPasswordStillWorks()
    {
        const QString legacy = randomSecret();
        auto insertLegacy = [legacy](QSqlDatabase &db) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO SourceEntity (createdAt, isBuiltin, name, password, type, uri, username) "
                                     "VALUES (?, 0, 'Old NAS', ?, 'webdav', 'http://h/dav', 'bob')"));
            // Milliseconds times 1000 store the creation time in microseconds.
            q.addBindValue(QDateTime::currentMSecsSinceEpoch() * 1000);
            q.addBindValue(legacy);
            // Inside the lambda, QVERIFY returns only from the lambda. A failure is recorded, but
            // the test itself runs on to the checks below.
            QVERIFY(q.exec());
        };
        zvtest::await(_db->run(insertLegacy));
        auto listed = zvtest::await(_repo->getSources());
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].password, std::optional<QString>(legacy));
        QVERIFY(listed[0].credentialError.isEmpty());
        // Editing it (the dialog hands the same password back) moves it to the store.
        zvtest::await(_repo->updateSource(listed[0].id, QStringLiteral("Old NAS"), QStringLiteral("http://h/dav"),
                                          QStringLiteral("bob"), legacy));
        QCOMPARE(zvtest::await(_repo->getSources())[0].password, std::optional<QString>(legacy));
        const QVariant column = zvtest::await(_db->run([](QSqlDatabase &db) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT password FROM SourceEntity"));
            // A query starts before its first row, so next() is needed before value() can read
            // anything.
            q.next();
            return q.value(0);
        }));
        // The column must be cleared and not merely ignored; otherwise the password would stay
        // readable in the database file.
        QVERIFY(column.isNull());
        // Removes the store entry as well. Deleting the temporary folder in cleanup would clear
        // only the database.
        zvtest::await(_repo->deleteSource(listed[0].id));
    }

    void recentEntityCollection()
    {
        // Registered with a unique, case-sensitive bookKey: storing an existing key replaces.
        const int rows = zvtest::await(_db->run([](QSqlDatabase &db) {
            QSqlQuery q(db);
            // Three inserts with two different keys: the second replaces the first, and the one
            // with "A.pdf" stays apart, which leaves 2 rows. A key without regard to case would
            // leave 1, a key that is not unique 3.
            for (const char *key : {"smb:1:/a.pdf", "smb:1:/a.pdf", "smb:1:/A.pdf"})
                q.exec(QStringLiteral("INSERT OR REPLACE INTO RecentEntity (bookKey, lastOpenedAt, path, title) "
                                      "VALUES ('%1', 1, '/a.pdf', 'a')").arg(QLatin1String(key)));
            q.exec(QStringLiteral("SELECT COUNT(*) FROM RecentEntity"));
            q.next();
            return q.value(0).toInt();
        }));
        QCOMPARE(rows, 2);
    }

    void unavailableCredentialStoreIsAClearErrorNeverAFallback()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the environment of the child changes; this process keeps its own session bus and
        // its store.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/zorvia-bus"));
        child.setProcessEnvironment(env);
        // Starts this same program. With its own name, the flag and the folder, main sees the
        // three arguments it checks for.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-without-store"), _dir->path()});
        // Waits up to two minutes, as the default of 30 seconds may be short for a child whose
        // store cannot be reached. The result is also false if the child never started.
        QVERIFY(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        // Each check prints the whole output when it fails, since the child's own view of the
        // error appears nowhere else.
        QVERIFY2(out.contains(QStringLiteral("ADD-FAILED CredentialStoreException")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("COUNT 0")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("LOCAL-DELETED 0")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("GUEST 1 without password")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("CREDENTIAL-ERROR yes")), qPrintable(out));
        // The child passed this password in several calls, so no file in the shared folder may
        // contain it, child.sqlite included.
        QVERIFY(!folderBytes(_dir->path()).contains("never-stored"));
    }
};

int main(int argc, char **argv)
{
    zvtest::prepareProcess();
    QApplication app(argc, argv);
    // Has to come before qExec, which does not know this option. The check for three arguments
    // also makes sure that argv[2] exists.
    if (argc == 3 && QByteArray(argv[1]) == "--child-without-store")
        return childWithoutCredentialStore(QString::fromLocal8Bit(argv[2]));
    TestLibraryRepository tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_library_repository.moc"
