/*
 * Runs LibraryController against a real database file, the system keyring and a real folder tree
 * under the user's documents. Each test gets a new database, repository, controller and tree from
 * init, and cleanup takes them away again. The tests await the controller's coroutines, then
 * compare its source, path and entries, and often the exact series of change notifications
 * gathered by Recorder. The time and sorting tests near the end call static functions on entries
 * made by hand instead.
 */
#include "support/test_support.h"

#include "controllers/library_controller.h"
#include "data/services/library_repository.h"
#include "data/services/thumbnail_helper.h"
#include "platform/credential_store.h"
#include "platform/sql_database.h"
#include "utils/app_error.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <memory>

namespace {

// The folder behind the built-in local source. init and cleanup delete it with its contents, so
// nothing worth keeping may live there while the tests run.
QString localRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Zorvia"));
}

// Creates names under root; a trailing "/" makes a folder.
void makeTree(const QString &root, const QStringList &names)
{
    // A failed QVERIFY in a helper marks the test as failed but returns from the helper only; the
    // calling test goes on.
    QVERIFY(QDir().mkpath(root));
    for (const QString &name : names) {
        const QString full = root + QLatin1Char('/') + name;
        if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY2(QDir().mkpath(full), qPrintable(name));
        } else {
            // Parent folders come from the file's own path, so "Kids/Animals/Lion.pdf" needs no
            // entries for its two folders.
            QVERIFY(QDir().mkpath(QFileInfo(full).path()));
            QFile f(full);
            QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(name));
            // One byte is enough, because the listing tests look at names and kinds, not at the
            // contents of a book.
            f.write("x");
        }
    }
}

// Folders appear in brackets, so comparing one list checks kind, title and order together: a
// folder Kids gives "[Kids]", a book Apple gives "Apple".
QStringList titles(const QList<LibraryEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << (e.isDir ? QStringLiteral("[") + e.title + QStringLiteral("]") : e.title);
    return out;
}

QStringList names(const QList<SourceEntity> &sources)
{
    QStringList out;
    for (const auto &s : sources)
        out << s.name;
    return out;
}

// A folder entry made by hand lets a test enter a path directly, without listing the folders above
// it. The title is the last part of the path, so "/Kids/Animals" gives "Animals".
LibraryEntry folderAt(const QString &path)
{
    LibraryEntry e;
    e.isDir = true;
    e.path = path;
    e.title = QFileInfo(path).fileName();
    return e;
}

// What a listener sees at each notification: "loading|path|source|entry count".
class Recorder {
public:
    // The state is read inside the signal handler, so each line shows what a listener would see at
    // that moment and not the final state. The connection lasts as long as the controller, so the
    // controller must not notify after the recorder is gone.
    explicit Recorder(LibraryController *c) : _c(c)
    {
        QObject::connect(c, &LibraryController::changed, c, [this] {
            _seen << QStringLiteral("%1|%2|%3|%4")
                         .arg(_c->isLoading() ? QStringLiteral("loading") : QStringLiteral("idle"), _c->currentPath(),
                              _c->currentSource() ? _c->currentSource()->name : QStringLiteral("-"))
                         .arg(_c->books().size());
        });
    }
    // Hands over the lines and empties the list, so the next comparison covers only what happened
    // since this one.
    QStringList take() { return std::exchange(_seen, {}); }

private:
    LibraryController *_c;
    QStringList _seen;
};

// These three must match, letter for letter, the names under which the built-in sources are
// created on a new database.
const QString kRecent = QStringLiteral("最近阅读");
const QString kLocal = QStringLiteral("本地书库");
const QString kDav = QStringLiteral("WebDAV书库");

} // namespace

class TestLibraryController : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Shared, because the controller holds it as well and one test puts a second controller on the
    // same repository.
    std::shared_ptr<LibraryRepository> _repo;
    std::unique_ptr<LibraryController> _c;

    // Gives the first source of that name, or an empty entity when there is none. Sources may
    // share a name, so tests with twins go by id instead.
    SourceEntity sourceNamed(const QString &name)
    {
        for (const auto &s : _c->sources())
            if (s.name == name)
                return s;
        return {};
    }

private slots:
    void initTestCase()
    {
        // Qt runs this once before the first test. The repositories below keep credentials in the
        // real keyring, so the whole class depends on it.
        ZV_REQUIRE_ENV(keyring, "ZV_TEST_KEYRING");
    }

    // Qt calls this before each test and each data row, so nothing that one row changes reaches
    // the next.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        auto db = SqlDatabase::open(_dir->filePath(QStringLiteral("library.sqlite")));
        _repo = std::make_shared<LibraryRepository>(db, std::make_shared<KeychainCredentialStore>());
        _c = std::make_unique<LibraryController>(_repo);
        // Removed before it is filled: leftovers of a run that broke off would appear as extra
        // entries.
        QDir(localRoot()).removeRecursively();
        // The root should list seven entries: three folders and Apple, banana, cherry and clip.
        // Apple.sync.json belongs to no entry of its own, and the mixed upper and lower case puts
        // the name order to the test.
        makeTree(localRoot(), {QStringLiteral("Kids/Animals/Lion.pdf"), QStringLiteral("Kids/Animals/Lion.mp3"),
                               QStringLiteral("Kids/b Book.pdf"), QStringLiteral("Kids/Empty/"),
                               QStringLiteral("Zed/"), QStringLiteral("alpha/"), QStringLiteral("banana.pdf"),
                               QStringLiteral("Apple.pdf"), QStringLiteral("Apple.sync.json"),
                               QStringLiteral("cherry.mp3"), QStringLiteral("clip.mp4")});
    }

    void cleanup()
    {
        // Users go before what they use: the controller before its repository, and both before the
        // folder that holds the database file.
        _c.reset();
        _repo.reset();
        _dir.reset();
        QDir(localRoot()).removeRecursively();
    }

    void initOnFreshDatabase()
    {
        // Connected before init, so that the notifications of the first listing are caught as
        // well.
        Recorder rec(_c.get());
        QVERIFY(!_c->isInitialized());
        zvtest::await(_c->init());
        QVERIFY(_c->isInitialized());
        QCOMPARE(names(_c->sources()), (QStringList{kRecent, kLocal, kDav}));
        QCOMPARE(_c->currentSource()->name, kRecent);
        QCOMPARE(_c->currentPath(), QStringLiteral("/"));
        QVERIFY(_c->books().isEmpty());
        QVERIFY(!_c->isLoading());
        QVERIFY(!_c->canGoUp());
        QCOMPARE(_c->sortType(), SortType::name);
        // The listing's start and end, then init's own.
        QCOMPARE(rec.take(), (QStringList{QStringLiteral("loading|/|最近阅读|0"), QStringLiteral("idle|/|最近阅读|0"),
                                          QStringLiteral("idle|/|最近阅读|0")}));

        // A second init changes and lists nothing; nor does a second model on the same data
        // create the built-ins again.
        zvtest::await(_c->init());
        // The recorder listens to the first controller only, so this shows that its second init
        // stayed silent.
        QVERIFY(rec.take().isEmpty());
        LibraryController again(_repo);
        zvtest::await(again.init());
        QCOMPARE(names(again.sources()), (QStringList{kRecent, kLocal, kDav}));
    }

    // The window can close while an operation waits for the database or a listing: the
    // operation then ends quietly and touches nothing of the destroyed model.
    void operationsOutliveTheirModel_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("init") << QStringLiteral("init");
        QTest::newRow("listing") << QStringLiteral("list");
        QTest::newRow("select source") << QStringLiteral("select");
        QTest::newRow("add source") << QStringLiteral("add");
        QTest::newRow("delete source") << QStringLiteral("delete");
        QTest::newRow("refresh sources") << QStringLiteral("refresh");
    }

    void operationsOutliveTheirModel()
    {
        QFETCH(QString, operation);
        // The other operations need the sources that init loads, while init itself is tested on an
        // untouched model.
        if (operation != QLatin1String("init"))
            zvtest::await(_c->init());
        // A QCoro task starts running at once, so when this call returns the operation has begun
        // and may be waiting halfway. The lambda is no coroutine itself, it only passes the task
        // on, so its captures need not outlive the call.
        QCoro::Task<void> task = [&]() {
            if (operation == QLatin1String("init"))
                return _c->init();
            if (operation == QLatin1String("list"))
                return _c->loadBooks();
            if (operation == QLatin1String("select"))
                return _c->selectSource(sourceNamed(kLocal));
            if (operation == QLatin1String("add"))
                return _c->addSource(QStringLiteral("Shelf"), SourceKind::local, localRoot(), std::nullopt, std::nullopt);
            if (operation == QLatin1String("delete"))
                return _c->deleteSource(sourceNamed(kDav));
            return _c->refreshSources();
        }();
        // The pointer turns null when the controller is destroyed, which proves that the
        // unfinished task does not keep the model alive.
        QPointer<LibraryController> watched(_c.get());
        _c.reset();
        // The test gives up its own share too, so from here on the task must hold for itself
        // whatever it still needs.
        _repo.reset();
        QVERIFY(!watched);
        zvtest::await(std::move(task)); // ends without a failure and without a crash
    }

    void listsLocalFolderWithThumbnailPaths()
    {
        zvtest::await(_c->init());
        Recorder rec(_c.get());
        zvtest::await(_c->selectSource(sourceNamed(kLocal)));
        // Loading starts with the 0 entries of the source before, the listing ends with 7, and
        // selectSource adds a notification of its own at the end.
        QCOMPARE(rec.take(), (QStringList{QStringLiteral("loading|/|本地书库|0"), QStringLiteral("idle|/|本地书库|7"),
                                          QStringLiteral("idle|/|本地书库|7")}));
        QCOMPARE(titles(_c->books()), (QStringList{"[alpha]", "[Kids]", "[Zed]", "Apple", "banana", "cherry", "clip"}));
        const SourceEntity local = *_c->currentSource();
        for (const LibraryEntry &e : _c->books()) {
            // Only books get a cover path; a folder's stays an empty optional.
            if (e.isDir) {
                QVERIFY2(!e.coverPath, qPrintable(e.title));
            } else {
                // Named after the book whether or not the picture exists yet.
                QCOMPARE(e.coverPath, ThumbnailHelper::getBookThumbPath(local, e.path));
                // Listing works out where the picture belongs but does not create it.
                QVERIFY(!QFileInfo::exists(*e.coverPath));
            }
        }
        // No lister sets a time: time order is name order, folders still first.
        const QStringList byName = titles(_c->books());
        _c->changeSort(SortType::time);
        // One notification without a loading line: changing the order sorts the entries at hand
        // and does not list the folder again.
        QCOMPARE(rec.take(), QStringList{QStringLiteral("idle|/|本地书库|7")});
        QCOMPARE(titles(_c->books()), byName);
        QCOMPARE(_c->sortType(), SortType::time);

        // Listing again notifies at its start and its end.
        zvtest::await(_c->loadBooks());
        // The count is already 7 while loading, because the old entries stay visible until the new
        // ones replace them.
        QCOMPARE(rec.take(), (QStringList{QStringLiteral("loading|/|本地书库|7"), QStringLiteral("idle|/|本地书库|7")}));
    }

    // init is left out on purpose here, so there are no sources and none is selected. The calls
    // must return without a notification or an error.
    void loadWithoutSourceDoesNothing()
    {
        QSignalSpy spy(_c.get(), &LibraryController::changed);
        zvtest::await(_c->loadBooks());
        zvtest::await(_c->goUpDirectory());
        zvtest::await(_c->enterDirectory(folderAt(QStringLiteral("/Kids"))));
        QCOMPARE(spy.count(), 0);
        QVERIFY(!_c->isLoading());
        QCOMPARE(_c->currentPath(), QStringLiteral("/"));
    }

    void enterAndGoUp_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QStringList>("parentTitles");
        // The test enters "/Kids/Animals" straight from the root, yet going up leads to "/Kids":
        // the parent comes from the path, not from the folders visited before.
        QTest::newRow("two levels") << "/Kids/Animals" << "/Kids" << QStringList{"[Animals]", "[Empty]", "b Book"};
        // A slash at the end is no level of its own. "/Kids/" must lead to "/" and not to "/Kids",
        // which would list the same folder again.
        QTest::newRow("trailing slash") << "/Kids/" << "/" << QStringList{"[alpha]", "[Kids]", "[Zed]", "Apple", "banana", "cherry", "clip"};
        QTest::newRow("one level") << "/Kids" << "/" << QStringList{"[alpha]", "[Kids]", "[Zed]", "Apple", "banana", "cherry", "clip"};
    }

    void enterAndGoUp()
    {
        QFETCH(QString, start);
        QFETCH(QString, parent);
        QFETCH(QStringList, parentTitles);
        zvtest::await(_c->init());
        zvtest::await(_c->selectSource(sourceNamed(kLocal)));
        zvtest::await(_c->enterDirectory(folderAt(start)));
        // The path is kept as the entry gave it, with a slash at the end if there was one.
        QCOMPARE(_c->currentPath(), start);
        QVERIFY(_c->canGoUp());

        Recorder rec(_c.get());
        zvtest::await(_c->goUpDirectory());
        QCOMPARE(_c->currentPath(), parent);
        QCOMPARE(titles(_c->books()), parentTitles);
        // The start and the end of one listing; going up adds no notification of its own.
        QCOMPARE(rec.take().size(), 2);
    }

    void goUpAtRootAndEnteringFilesChangeNothing()
    {
        zvtest::await(_c->init());
        zvtest::await(_c->selectSource(sourceNamed(kLocal)));
        // A copy, since the controller's own list may be replaced by the calls that follow.
        const QList<LibraryEntry> before = _c->books();
        Recorder rec(_c.get());
        zvtest::await(_c->goUpDirectory());
        for (const LibraryEntry &e : before)
            if (!e.isDir)
                zvtest::await(_c->enterDirectory(e));
        // Files are ignored without a listing, and going up at the root does not reload it either.
        QVERIFY(rec.take().isEmpty());
        QCOMPARE(_c->currentPath(), QStringLiteral("/"));
        QCOMPARE(_c->books(), before);

        // A real folder entry from the listing leads into it, and back up again.
        zvtest::await(_c->enterDirectory(before.at(1)));
        // Entry 1 is Kids, because [alpha] sorts before it.
        QCOMPARE(_c->currentPath(), QStringLiteral("/Kids"));
        QCOMPARE(titles(_c->books()), (QStringList{"[Animals]", "[Empty]", "b Book"}));
        // Entry 1 of Kids is the folder Empty, after Animals.
        zvtest::await(_c->enterDirectory(_c->books().at(1)));
        QCOMPARE(_c->currentPath(), QStringLiteral("/Kids/Empty"));
        QVERIFY(_c->books().isEmpty());
        // Twice, from "/Kids/Empty" to "/Kids" and from there to "/".
        zvtest::await(_c->goUpDirectory());
        zvtest::await(_c->goUpDirectory());
        QCOMPARE(_c->currentPath(), QStringLiteral("/"));
        QVERIFY(!_c->canGoUp());
    }

    void recentSourceIsUntouchable()
    {
        zvtest::await(_c->init());
        const SourceEntity recent = sourceNamed(kRecent);
        Recorder rec(_c.get());
        // Deleting and renaming the recent source return quietly, so a caller gets no error to
        // handle.
        zvtest::await(_c->deleteSource(recent));
        zvtest::await(_c->updateSource(recent, QStringLiteral("renamed"), QStringLiteral("x://")));
        QVERIFY(rec.take().isEmpty());
        // Asks the repository and not the controller, so a change that reached only the database
        // would be found as well.
        QCOMPARE(names(zvtest::await(_repo->getSources())), (QStringList{kRecent, kLocal, kDav}));
    }

    void deleteSelectedAndUnselected()
    {
        zvtest::await(_c->init());
        const QString otherRoot = _dir->filePath(QStringLiteral("other"));
        makeTree(otherRoot, {QStringLiteral("Other Book.pdf")});
        zvtest::await(_c->addSource(QStringLiteral("Shelf"), SourceKind::localCustom, otherRoot));
        // Adding a source selects it and lists its root at once.
        QCOMPARE(_c->currentSource()->name, QStringLiteral("Shelf"));
        QCOMPARE(titles(_c->books()), QStringList{"Other Book"});

        // Deleting a source that is not selected keeps the selection and the folder.
        zvtest::await(_c->selectSource(sourceNamed(kLocal)));
        zvtest::await(_c->enterDirectory(folderAt(QStringLiteral("/Kids"))));
        Recorder rec(_c.get());
        zvtest::await(_c->deleteSource(sourceNamed(QStringLiteral("Shelf"))));
        QCOMPARE(names(_c->sources()), (QStringList{kRecent, kLocal, kDav}));
        QCOMPARE(_c->currentSource()->name, kLocal);
        QCOMPARE(_c->currentPath(), QStringLiteral("/Kids"));
        // Only the list of sources changed, so there is one notification, still with the 3 entries
        // of Kids.
        QCOMPARE(rec.take(), QStringList{QStringLiteral("idle|/Kids|本地书库|3")}); // no new listing

        // Deleting the selected one goes to the first source's root.
        zvtest::await(_c->deleteSource(sourceNamed(kLocal)));
        // The built-in local source can be deleted, unlike the recent one.
        QCOMPARE(names(_c->sources()), (QStringList{kRecent, kDav}));
        QCOMPARE(_c->currentSource()->name, kRecent);
        QCOMPARE(_c->currentPath(), QStringLiteral("/"));
        QVERIFY(_c->books().isEmpty());
        // Three steps: the list of sources has changed while the deleted source still counts as
        // current, then the first source loads with the 3 old entries still showing, then it ends
        // with its own 0.
        QCOMPARE(rec.take(), (QStringList{QStringLiteral("idle|/Kids|本地书库|3"), QStringLiteral("loading|/|最近阅读|3"),
                                          QStringLiteral("idle|/|最近阅读|0")}));
    }

    void addAndUpdateSelect()
    {
        zvtest::await(_c->init());
        const QString root = _dir->filePath(QStringLiteral("shelf"));
        makeTree(root, {QStringLiteral("One.pdf"), QStringLiteral("Inner/")});
        zvtest::await(_c->addSource(QStringLiteral("Shelf"), SourceKind::localCustom, root));
        // Two sources will soon share name, address and type, so the id is the only way to tell
        // them apart.
        const qint64 first = _c->currentSource()->id;
        zvtest::await(_c->enterDirectory(folderAt(QStringLiteral("/Inner"))));

        // The same name, URI and type again: the newer one is selected, at its root.
        zvtest::await(_c->addSource(QStringLiteral("Shelf"), SourceKind::localCustom, root));
        // The three built-in sources and two shelves: the second was added beside the first, not
        // merged with it.
        QCOMPARE(_c->sources().size(), 5);
        QVERIFY(_c->currentSource()->id > first);
        // Ids grow and the list ends with the newest source, so the selection must be the last
        // one.
        QCOMPARE(_c->currentSource()->id, _c->sources().last().id);
        QCOMPARE(_c->currentPath(), QStringLiteral("/"));
        QCOMPARE(titles(_c->books()), (QStringList{"[Inner]", "One"}));

        // Editing a source that is not selected selects it, with its new values.
        SourceEntity older;
        // Picks the older twin by id. sourceNamed would return whichever "Shelf" comes first and
        // so tie the test to the order of the list.
        for (const auto &s : _c->sources())
            if (s.id == first)
                older = s;
        const QString moved = _dir->filePath(QStringLiteral("moved"));
        makeTree(moved, {QStringLiteral("Two.pdf")});
        zvtest::await(_c->updateSource(older, QStringLiteral("Moved"), moved));
        // The id stays the same through the edit, so the source was changed in place and not
        // created anew.
        QCOMPARE(_c->currentSource()->id, first);
        QCOMPARE(_c->currentSource()->name, QStringLiteral("Moved"));
        QCOMPARE(_c->currentSource()->uri, moved);
        QCOMPARE(titles(_c->books()), QStringList{"Two"});
        // The renamed source keeps its fourth place, ahead of the newer shelf: a new name does not
        // move it.
        QCOMPARE(names(_c->sources()), (QStringList{kRecent, kLocal, kDav, "Moved", "Shelf"}));
    }

    void failedListingKeepsPlaceAndEntries()
    {
        zvtest::await(_c->init());
        zvtest::await(_c->selectSource(sourceNamed(kLocal)));
        const QList<LibraryEntry> before = _c->books();

        // A file where the thumbnail folder belongs (in the user's cache folder) makes the
        // thumbnail step fail.
        QTemporaryDir tmp;
        // On Linux Qt takes the cache folder from this variable, so the test can move it away from
        // the user's own.
        const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(tmp.path()));
        // Runs on each way out of the test, early returns of failed checks included, so later
        // tests do not inherit the temporary cache folder.
        auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", oldCache); });
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        // Makes sure that the variable took effect before the blocking file is created; otherwise
        // it would land in the real cache folder.
        QVERIFY(cache.startsWith(tmp.path()));
        QVERIFY(QDir().mkpath(cache));
        // With a plain file of this name in place, a folder of the same name cannot be created.
        QFile blocker(QDir(cache).filePath(QStringLiteral("thumbs")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        try {
            zvtest::await(_c->enterDirectory(folderAt(QStringLiteral("/Kids"))));
            QFAIL("the listing should have failed");
        } catch (const AppError &e) {
            QCOMPARE(e.kindName(), QStringLiteral("FileSystemException"));
        }
        // The loading state ends after a failure too, or the model would look busy forever.
        QVERIFY(!_c->isLoading());
        // Path and entries must still belong together: showing "/Kids" above the entries of the
        // root would lead to wrong paths.
        QCOMPARE(_c->currentPath(), QStringLiteral("/"));
        QCOMPARE(_c->books(), before);

        // With the obstacle gone the same call succeeds, so the failure left nothing behind that
        // blocks later listings.
        QFile::remove(blocker.fileName());
        zvtest::await(_c->enterDirectory(folderAt(QStringLiteral("/Kids"))));
        QCOMPARE(_c->currentPath(), QStringLiteral("/Kids"));
        // Entry 2 is "b Book", the first entry after the two folders. Its cover path can be read
        // without a check because it is a book.
        QVERIFY(_c->books().at(2).coverPath->startsWith(tmp.path()));
    }

    void extractModifiedTime_data()
    {
        QTest::addColumn<QVariantMap>("more");
        QTest::addColumn<QDateTime>("expected"); // invalid = none

        // The same moment as 2023-11-14T22:13:20Z, which the text rows below spell in several
        // ways.
        const QDateTime instant = QDateTime::fromSecsSinceEpoch(1700000000);
        const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
        };
        QTest::newRow("seconds") << QVariantMap{{"mtime", qint64(1700000000)}} << instant;
        QTest::newRow("milliseconds") << QVariantMap{{"mtime", qint64(1700000000000)}} << instant;
        QTest::newRow("int seconds") << QVariantMap{{"time", int(1700000000)}} << instant;
        // The border between the two units: 1000000000000 still counts as seconds, and one more
        // counts as milliseconds, which is a moment in September 2001.
        QTest::newRow("10^12 is seconds") << QVariantMap{{"mtime", qint64(1000000000000)}}
                                          << QDateTime::fromSecsSinceEpoch(1000000000000LL);
        QTest::newRow("just above is ms") << QVariantMap{{"mtime", qint64(1000000000001)}}
                                          << QDateTime::fromMSecsSinceEpoch(1000000000001LL);
        QTest::newRow("date-time value") << QVariantMap{{"modified", instant}} << instant;
        // Both keys hold usable values, so the result of 5 and not 6 shows that "modified" is
        // asked first.
        QTest::newRow("modified wins") << QVariantMap{{"modified", qint64(5)}, {"mtime", qint64(6)}}
                                       << QDateTime::fromSecsSinceEpoch(5);
        // A key with a null value does not end the search; the next key is tried.
        QTest::newRow("null skipped") << QVariantMap{{"modified", QVariant()}, {"time", qint64(7)}}
                                      << QDateTime::fromSecsSinceEpoch(7);
        QTest::newRow("iso Z") << QVariantMap{{"mtime", "2023-11-14T22:13:20Z"}} << instant;
        // Two hours ahead of UTC, so 00:13:20.250 on the 15th is 22:13:20.250 on the 14th, and the
        // fraction is kept.
        QTest::newRow("iso offset, blank, fraction")
            << QVariantMap{{"mtime", "2023-11-15 00:13:20.250+02:00"}} << utc(2023, 11, 14, 22, 13, 20, 250);
        // Five hours behind UTC: 17:13:20 becomes 22:13:20. The offset is accepted without its
        // colon.
        QTest::newRow("iso compact offset") << QVariantMap{{"mtime", "2023-11-14T17:13:20-0500"}} << instant;
        // A text without an offset is taken as local time, so the expected value depends on the
        // machine's time zone in the same way.
        QTest::newRow("iso local") << QVariantMap{{"mtime", "2024-02-29T08:30"}}
                                   << QDateTime(QDate(2024, 2, 29), QTime(8, 30), Qt::LocalTime);
        QTest::newRow("iso date") << QVariantMap{{"mtime", "2024-02-29"}}
                                  << QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::LocalTime);
        QTest::newRow("unreadable text") << QVariantMap{{"mtime", "yesterday"}} << QDateTime();
        // February 30 gives no time at all; it is not carried over into March.
        QTest::newRow("impossible date") << QVariantMap{{"mtime", "2023-02-30"}} << QDateTime();
        // Only whole numbers count as times. A real number is refused and not rounded, and the
        // bool in the next row is not read as 1.
        QTest::newRow("real number") << QVariantMap{{"mtime", 1700000000.5}} << QDateTime();
        QTest::newRow("bool") << QVariantMap{{"mtime", true}} << QDateTime();
        QTest::newRow("absent") << QVariantMap{{"size", 12}} << QDateTime();
    }

    void extractModifiedTime()
    {
        QFETCH(QVariantMap, more);
        QFETCH(QDateTime, expected);
        LibraryEntry e;
        e.more = more;
        const auto got = LibraryController::_extractModifiedTime(e);
        if (!expected.isValid()) {
            // The message shows the time that was found, and the condition avoids reading an empty
            // optional while the message is built.
            QVERIFY2(!got, qPrintable(got ? got->toString(Qt::ISODateWithMs) : QString()));
            return;
        }
        QVERIFY(got);
        // Compared as moments in milliseconds, so a result in another time zone still matches.
        QCOMPARE(got->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    }

    void sortOrder_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("expected");
        // Entries: "title[:mtime]", "/" prefix for folders; listed in this order.
        QTest::newRow("name") << int(SortType::name)
                              << QStringList{"[b]", "[Z]", "apple", "Banana", "equal1", "equal2", "same-ms", "same-s", "zeta"};
        // Later first; the seconds and milliseconds forms of one instant are equal and keep
        // their order; untimed entries follow by title.
        QTest::newRow("time") << int(SortType::time)
                              << QStringList{"[Z]", "[b]", "zeta", "equal2", "equal1", "same-s", "same-ms", "apple", "Banana"};
    }

    void sortOrder()
    {
        QFETCH(int, type);
        QFETCH(QStringList, expected);
        // Empty braces give an invalid QVariant, which here means no time. The order matters:
        // equal2 stands before equal1, and same-s before same-ms.
        const QList<std::pair<QString, QVariant>> raw = {
            {"zeta", qint64(2000000000)},        {"Banana", {}},
            {"/b", {}},                          {"equal2", "2020-01-01T00:00:00Z"},
            {"same-s", qint64(1500000000)},      {"equal1", "2020-01-01T00:00:00Z"},
            {"same-ms", qint64(1500000000000)},  {"/Z", qint64(100)},
            {"apple", {}},
        };
        QList<LibraryEntry> entries;
        for (const auto &[name, time] : raw) {
            LibraryEntry e;
            // The slash only marks a folder and is cut from the title: "/b" becomes a folder
            // called b.
            e.isDir = name.startsWith(QLatin1Char('/'));
            e.title = e.isDir ? name.mid(1) : name;
            // Without a time the key is left out entirely, as in an entry whose lister sets none.
            if (time.isValid())
                e.more.insert(QStringLiteral("mtime"), time);
            entries << e;
        }
        LibraryController::sortEntries(entries, SortType(type));
        QCOMPARE(titles(entries), expected);
    }
};

ZV_TEST_MAIN(TestLibraryController)
#include "test_library_controller.moc"
