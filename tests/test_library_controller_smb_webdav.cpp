// The library model over real remote sources: the private Samba and Apache WebDAV servers.
// (The file name puts this test under the smbd and apache locks of the test run.)
#include "support/test_support.h"

#include "controllers/library_controller.h"
#include "data/services/library_repository.h"
#include "data/services/smb_client.h"
#include "data/services/webdav_client.h"
#include "data/services/thumbnail_helper.h"
#include "platform/credential_store.h"
#include "platform/sql_database.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>

#include <memory>

namespace {

// Flattens a listing into strings that one QCOMPARE can check, order included: a folder becomes
// "[Kids]", a book with an extra text "a story|PDF", and an entry without one stays a bare title
// with no bar.
QStringList titles(const QList<LibraryEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << (e.isDir ? QStringLiteral("[") + e.title + QStringLiteral("]") : e.title)
                + (e.extra ? QStringLiteral("|") + *e.extra : QString());
    return out;
}

// A folder of our own on a server's disk, readable by the server, removed afterwards.
class ServerFolder {
public:
    ServerFolder(const QString &serverDir, const QStringList &names)
    {
        // A random 64-bit number in base 36 keeps folders of separate tests apart, as they share
        // one server directory.
        _name = QStringLiteral("lc-%1").arg(QRandomGenerator::global()->generate64(), 0, 36);
        _path = QDir(serverDir).filePath(_name);
        for (const QString &n : names) {
            const QString full = _path + QLatin1Char('/') + n;
            // A trailing slash asks for an empty folder; any other name becomes a one-byte file,
            // its parent folders made first.
            if (n.endsWith(QLatin1Char('/'))) {
                QDir().mkpath(full);
                continue;
            }
            QDir().mkpath(QFileInfo(full).path());
            QFile f(full);
            if (f.open(QIODevice::WriteOnly))
                f.write("x");
        }
        // Needed when the list of names is empty: the loop then creates nothing, and chmod and the
        // server still need the folder.
        QDir().mkpath(_path);
        // World-readable, so smbd's and Apache's users can list it.
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), _path});
    }
    ~ServerFolder() { QDir(_path).removeRecursively(); }
    const QString &name() const { return _name; }

private:
    QString _name;
    QString _path;
};

// Eight files that list as four root entries: Kids is a folder, the three Zoo Book files fold into
// one entry, a story and clip stand alone, and readme.txt is left out. Tests compare against exact
// titles and counts, so a change here must be matched there.
const QStringList remoteTree{QStringLiteral("Kids/Lion.pdf"), QStringLiteral("Kids/Lion.mp3"),
                             QStringLiteral("Zoo Book.pdf"), QStringLiteral("Zoo Book.mp3"),
                             QStringLiteral("Zoo Book.sync.json"), QStringLiteral("a story.pdf"),
                             QStringLiteral("clip.mkv"), QStringLiteral("readme.txt")};

} // namespace

class TestLibraryControllerSmbWebdav : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Shared with the controller, so a test can store a source behind the controller's back.
    std::shared_ptr<LibraryRepository> _repo;
    std::unique_ptr<LibraryController> _c;

    // Two views of the same place: uri is how the client reaches it over the network, dir is where
    // the server keeps it on this machine's disk.
    struct Remote {
        QString type, uri, user, password, dir;
    };

    // The server's folder, its URI for a sub-folder, user and password, by kind of server.
    Remote remote(const QString &kind, const QString &folder)
    {
        if (kind == QLatin1String("smb"))
            return {QStringLiteral("smb"),
                    QStringLiteral("smb://%1/%2/%3").arg(qEnvironmentVariable("ZV_TEST_SMB_HOST"),
                                                         qEnvironmentVariable("ZV_TEST_SMB_SHARE"), folder),
                    qEnvironmentVariable("ZV_TEST_SMB_DOMAIN") + QLatin1Char('\\') + qEnvironmentVariable("ZV_TEST_SMB_USER"),
                    qEnvironmentVariable("ZV_TEST_SMB_PASSWORD"), qEnvironmentVariable("ZV_TEST_SMB_DIR")};
        // Any kind other than "smb" and "dav digest" gets the basic URL. The folder is appended
        // without a separator, so the URL in the environment has to end in a slash.
        const QString base = qEnvironmentVariable(kind == QLatin1String("dav digest") ? "ZV_TEST_DAV_DIGEST_URL"
                                                                                       : "ZV_TEST_DAV_BASIC_URL");
        return {QStringLiteral("webdav"), base + folder + QLatin1Char('/'), qEnvironmentVariable("ZV_TEST_DAV_USER"),
                qEnvironmentVariable("ZV_TEST_DAV_PASSWORD"), qEnvironmentVariable("ZV_TEST_DAV_DIR")};
    }

private slots:
    void initTestCase()
    {
        // remote() reads these variables with qEnvironmentVariable, which turns an unset one into
        // an empty string, so they are required here before any URI is built from them.
        ZV_REQUIRE_ENV(keyring, "ZV_TEST_KEYRING");
        ZV_REQUIRE_ENV(smbHost, "ZV_TEST_SMB_HOST");
        ZV_REQUIRE_ENV(smbShare, "ZV_TEST_SMB_SHARE");
        ZV_REQUIRE_ENV(smbUser, "ZV_TEST_SMB_USER");
        ZV_REQUIRE_ENV(smbDomain, "ZV_TEST_SMB_DOMAIN");
        ZV_REQUIRE_ENV(smbPassword, "ZV_TEST_SMB_PASSWORD");
        ZV_REQUIRE_ENV(smbDir, "ZV_TEST_SMB_DIR");
        ZV_REQUIRE_ENV(smbPid, "ZV_TEST_SMBD_PID");
        ZV_REQUIRE_ENV(davBasic, "ZV_TEST_DAV_BASIC_URL");
        ZV_REQUIRE_ENV(davDigest, "ZV_TEST_DAV_DIGEST_URL");
        ZV_REQUIRE_ENV(davUser, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(davPassword, "ZV_TEST_DAV_PASSWORD");
        ZV_REQUIRE_ENV(davDir, "ZV_TEST_DAV_DIR");
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // A new database file for each test and data row, so sources added by one are not counted
        // by the next.
        auto db = SqlDatabase::open(_dir->filePath(QStringLiteral("library.sqlite")));
        _repo = std::make_shared<LibraryRepository>(db, std::make_shared<KeychainCredentialStore>());
        _c = std::make_unique<LibraryController>(_repo);
        zvtest::await(_c->init());
    }

    void cleanup()
    {
        // Reverse order of creation: the controller shares the repository, and the repository's
        // database file lies in the folder, which therefore goes last.
        _c.reset();
        _repo.reset();
        _dir.reset();
    }

    void addedSourceListsItsRoot_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("smb") << "smb";
        QTest::newRow("webdav basic") << "dav basic";
        QTest::newRow("webdav digest") << "dav digest";
    }

    void addedSourceListsItsRoot()
    {
        QFETCH(QString, kind);
        // remote() runs twice because the folder needs the server's directory before its random
        // name exists, and the URI needs that name.
        const Remote probe = remote(kind, QString());
        ServerFolder folder(probe.dir, remoteTree);
        const Remote r = remote(kind, folder.name());

        zvtest::await(_c->addSource(QStringLiteral("书房"), sourceKindOf(r.type), r.uri, r.user, r.password));
        QCOMPARE(_c->currentSource()->name, QStringLiteral("书房"));
        // The password came back from the keyring, not from the database.
        QCOMPARE(_c->currentSource()->password, std::optional<QString>(r.password));
        QCOMPARE(_c->currentPath(), QStringLiteral("/"));
        // Folders come first, then books without regard to case: "a story" and "clip" stand before
        // "Zoo Book".
        QCOMPARE(titles(_c->books()), (QStringList{"[Kids]", "a story|PDF", "clip|Video", "Zoo Book|PDF + MP3 + Sync"}));
        for (const LibraryEntry &e : _c->books())
            if (!e.isDir)
                QCOMPARE(e.coverPath, ThumbnailHelper::getBookThumbPath(*_c->currentSource(), e.path));

        // The first entry is the Kids folder, as the comparison above has shown.
        zvtest::await(_c->enterDirectory(_c->books().first()));
        QCOMPARE(_c->currentPath(), QStringLiteral("/Kids"));
        // Lion.pdf and Lion.mp3 count as one book.
        QCOMPARE(_c->books().size(), 1);
        QCOMPARE(_c->books().first().title, QStringLiteral("Lion"));
        zvtest::await(_c->goUpDirectory());
        QCOMPARE(_c->books().size(), 4);

        // Deleting the selected remote source goes back to the first source's root.
        zvtest::await(_c->deleteSource(*_c->currentSource()));
        QCOMPARE(_c->currentSource()->name, QStringLiteral("最近阅读"));
        QCOMPARE(_c->currentPath(), QStringLiteral("/"));
        QVERIFY(_c->books().isEmpty());
        // The three sources a new database starts with; only the added one is gone.
        QCOMPARE(_c->sources().size(), 3);
    }

    void wrongPasswordListsTheErrorEntry_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("smb") << "smb";
        QTest::newRow("webdav") << "dav basic";
    }

    void wrongPasswordListsTheErrorEntry()
    {
        QFETCH(QString, kind);
        const Remote r = remote(kind, QString());
        // Connected before the source is added, because adding it already runs the first listing,
        // which fails.
        QSignalSpy failures(_c.get(), &LibraryController::listingFailed);
        zvtest::await(_c->addSource(QStringLiteral("坏"), sourceKindOf(r.type), r.uri, r.user, QStringLiteral("wrong-password")));
        // A failed listing leaves one error entry in place of the books, not an empty list.
        QCOMPARE(_c->books().size(), 1);
        const LibraryEntry error = _c->books().first();
        QVERIFY(error.isError());
        // Error entries are listed like any entry, thumbnail path included.
        QCOMPARE(error.coverPath, ThumbnailHelper::getBookThumbPath(*_c->currentSource(), error.path));
        QVERIFY(!_c->isLoading());
        // The notice goes to the screen through the model.
        QCOMPARE(failures.size(), 1);
        // The outer first() is the first emission, the inner one its first argument. Only the
        // prefix is compared below.
        const QString notice = failures.first().first().toString();
        QVERIFY(notice.startsWith(kind == QLatin1String("smb") ? SmbClient::otherErrorNoticePrefix
                                                               : WebDavClient::otherErrorNoticePrefix));

        // Every listing the user asks for tells its failure again.
        zvtest::await(_c->selectSource(*_c->currentSource()));
        QCOMPARE(failures.size(), 2);
    }

    // A listing overtaken by a newer one never shows its entries: here the NAS is frozen
    // while the user moves on to the local library.
    void overtakenListingIsDropped()
    {
        // The local library lists this folder, and the checks below expect Local Book as its sole
        // entry.
        const QString local = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(QStringLiteral("Zorvia"));
        QVERIFY(QDir().mkpath(local));
        QFile book(local + QStringLiteral("/Local Book.pdf"));
        QVERIFY(book.open(QIODevice::WriteOnly));
        book.close();
        const auto removeLocal = qScopeGuard([local] { QDir(local).removeRecursively(); });

        const Remote probe = remote(QStringLiteral("smb"), QString());
        ServerFolder folder(probe.dir, remoteTree);
        const Remote r = remote(QStringLiteral("smb"), folder.name());
        // Stored without listing, so no connection to the server exists before the freeze.
        zvtest::await(_repo->addSource(QStringLiteral("NAS"), r.type, r.uri, r.user, r.password));
        // The repository was changed directly, so the controller has to reload its sources before
        // the new one appears, at the end of the list.
        zvtest::await(_c->refreshSources());
        const SourceEntity nas = _c->sources().last();
        const SourceEntity localSource = _c->sources().at(1);

        const pid_t pid = pid_t(qEnvironmentVariable("ZV_TEST_SMBD_PID").toLongLong());
        // toLongLong gives 0 for a missing or malformed value, and kill() with 0 would stop the
        // test's own process group; -1 would reach every process it may signal.
        QVERIFY(pid > 1);
        // Set up before the freeze, since a failing check returns from the function early and
        // would leave smbd stopped. A second SIGCONT to a running process does no harm.
        const auto thaw = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        QCOMPARE(::kill(pid, SIGSTOP), 0);

        QStringList shown;
        // Records each state the model announces, so remote entries that showed only for a moment
        // are caught too, not just those left at the end.
        connect(_c.get(), &LibraryController::changed, this, [&] {
            shown << (_c->currentSource()->name + QLatin1Char(':') + titles(_c->books()).join(QLatin1Char(',')));
        });
        // A QCoro task starts at once and runs to its first suspension, so loading is already on.
        // Awaiting it here would wait on the frozen server.
        QCoro::Task<void> slow = _c->selectSource(nas);
        QVERIFY(_c->isLoading());
        zvtest::await(_c->selectSource(localSource));
        QCOMPARE(_c->currentSource()->name, QStringLiteral("本地书库"));
        QCOMPARE(titles(_c->books()), QStringList{"Local Book|PDF"});
        // Loading is off although the older listing is still pending: the flag follows the newest
        // request.
        QVERIFY(!_c->isLoading());

        QCOMPARE(::kill(pid, SIGCONT), 0);
        // Lets the overtaken listing run to its end; source, books and loading flag must stay as
        // the newer one left them.
        zvtest::await(std::move(slow));
        QCOMPARE(_c->currentSource()->name, QStringLiteral("本地书库"));
        QCOMPARE(titles(_c->books()), QStringList{"Local Book|PDF"});
        QVERIFY(!_c->isLoading());
        // Zoo Book exists only on the remote side, so its title in any recorded state would mean
        // the old listing got through.
        for (const QString &s : shown)
            QVERIFY2(!s.contains(QStringLiteral("Zoo Book")), qPrintable(s));
    }
};

ZV_TEST_MAIN(TestLibraryControllerSmbWebdav)
#include "test_library_controller_smb_webdav.moc"
