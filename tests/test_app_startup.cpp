/*
 * Runs the whole application inside the test process and inspects it through its window, navigator
 * and services. startUp() brings up the window and the home route, rootApp() finds the application
 * below that window, and cleanup() takes it down again after each test. Stored data outlives that
 * shutdown, so tests share one database folder and their order matters: the check for exactly
 * three sources precedes the test that adds one, and the test that deletes the folder comes last.
 * Work that finishes later is awaited or polled with the event loop running.
 */
#include "support/test_books.h"
#include "support/test_support.h"

#include "app.h"
#include "app_routes.h"
#include "app_services.h"
#include "controllers/library_controller.h"
#include "controllers/player_controller.h"
#include "controllers/reader_controller.h"
#include "core/reader_page_args.h"
#include "core/route_names.h"
#include "data/services/database_service.h"
#include "data/services/library_repository.h"
#include "pages/library_home_page.h"
#include "pages/reader/reader_page.h"
#include "platform/audio_backend.h"
#include "platform/credential_store.h"
#include "platform/sql_database.h"
#include "platform/window_manager.h"
#include "widgets/navigator.h"
#include "widgets/source_selector_bar.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QDeadlineTimer>
#include <QTemporaryDir>

namespace {

// Declared ahead because waitForLibrary() uses it before its definition.
ZorviaApp *rootApp();

// Returns null if there is no application or nobody has read the library model yet; asking does
// not create it. After 20 seconds it returns the model even if it is still uninitialised, so a
// non-null result alone doesn't prove that loading finished. qWait() keeps events running, which
// loading needs to progress.
LibraryController *waitForLibrary()
{
    ZorviaApp *app = rootApp();
    LibraryController *controller = app ? app->services().createdLibraryController() : nullptr;
    QDeadlineTimer deadline(20000);
    while (controller && !controller->isInitialized() && !deadline.hasExpired())
        QTest::qWait(10);
    return controller;
}

// Keeps the model's order, so comparing the lists also checks the order of the sources. The
// controller must not be null.
QStringList sourceNames(LibraryController *c)
{
    QStringList out;
    for (const auto &s : c->sources())
        out << s.name;
    return out;
}

// Null when there is no window, which is how the failed start at the end is recognised.
ZorviaApp *rootApp()
{
    QWidget *w = WindowManager::instance().window();
    return w ? w->findChild<ZorviaApp *>() : nullptr;
}

// A screen that keeps Back for itself, for the back-request rule.
class KeepsBackPage : public RoutePage {
public:
    int backRequests = 0;
    // Returning true tells the navigator that the page has dealt with Back, so the route stays
    // open.
    bool onBackRequested() override
    {
        ++backRequests;
        return true;
    }
};

} // namespace

class TestAppStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        ZV_REQUIRE_ENV(keyring, "ZV_TEST_KEYRING");
    }

    // Qt Test calls this after each test function and data row, even when a check failed halfway.
    // It therefore also runs after tests that never started the application or have already shut
    // it down.
    void cleanup()
    {
        ZorviaApp::shutDownForTests();
    }

    void startsInOrderIntoAMaximisedDarkWindow()
    {
        QVERIFY(zvtest::await(ZorviaApp::startUp()));
        // The database lives in the application-data folder.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // Checked before the files, so a run outside the test home folder stops here.
        QVERIFY(folder.startsWith(zvtest::homeDir()));
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("default.sqlite"))));
        QVERIFY(AudioBackend::isInitialized());

        QWidget *window = WindowManager::instance().window();
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        QVERIFY(window->windowState() & Qt::WindowMaximized);
        QCOMPARE(window->windowTitle(), QStringLiteral("Pelloro Zorvia"));
        // The literal reads as alpha, red, green, blue: opaque, 5, 8, 22. QColor ignores the alpha
        // byte in this constructor.
        QCOMPARE(window->palette().color(QPalette::Window), QColor(0xFF050816u));

        ZorviaApp *app = rootApp();
        QVERIFY(app);
        PageRoute *route = app->navigator()->currentRoute();
        QVERIFY(route);
        QCOMPARE(route->name(), QStringLiteral("/"));
        // This checked cast is what allows the static_casts to LibraryHomePage below.
        QVERIFY(qobject_cast<LibraryHomePage *>(route->page()));
        // The home screen subscribes to the route observer under its page route.
        QVERIFY(app->routeObserver().isSubscribed(static_cast<LibraryHomePage *>(route->page())));
        QVERIFY(route->isCurrent());

        // The home screen's first build created the library model, which made the built-ins.
        LibraryController *library = waitForLibrary();
        QVERIFY(library);
        QCOMPARE(sourceNames(library), (QStringList{"最近阅读", "本地书库", "WebDAV书库"}));
        QCOMPARE(library->currentSource()->name, QStringLiteral("最近阅读"));
        // The source bar shows a chip per source.
        auto *home = static_cast<LibraryHomePage *>(route->page());
        // Polled because the chips may follow the model only after further events; the checks
        // after it rely on all three being there.
        QTRY_COMPARE(home->sourceBar()->chips().size(), 3);
        QVERIFY(home->sourceBar()->chipFor(library->sources().at(1).id));
        QCOMPARE(home->sourceBar()->chips().at(1)->source().name, QStringLiteral("本地书库"));
        QVERIFY(app->services().repository());
    }

    void modelsAreMadeOnFirstRead()
    {
        // Services without a window: nothing is created until someone reads it, and the library
        // model does no work before then.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A database of its own, so the source list below is empty until this test's library model
        // fills it.
        auto db = SqlDatabase::open(dir.filePath(QStringLiteral("lazy.sqlite")));
        AppServices services(std::make_shared<LibraryRepository>(db, std::make_shared<KeychainCredentialStore>()));
        QVERIFY(!services.readerControllerCreated());
        auto *reader = services.readerController();
        QVERIFY(reader);
        QVERIFY(services.readerControllerCreated());
        QCOMPARE(services.readerController(), reader);
        QSignalSpy spy(reader, &ReaderController::changed);
        QTest::qWait(50);
        // The 50 ms wait runs the event loop, so a signal queued by creating the reader model
        // would have been counted.
        QCOMPARE(spy.count(), 0);
        QVERIFY(services.playerController());
        // Neither the reader nor the player model may bring the library model into being.
        QVERIFY(!services.createdLibraryController());
        QVERIFY(zvtest::await(services.repository()->getSources()).isEmpty()); // no built-ins yet
        LibraryController *library = services.libraryController();
        QVERIFY(library);
        QCOMPARE(services.createdLibraryController(), library);
        // Nobody calls an initialiser here: the first read both creates the model and sets off its
        // loading.
        QTRY_VERIFY_WITH_TIMEOUT(library->isInitialized(), 20000);
        QCOMPARE(library->sources().size(), 3);
    }

    void secondStartShowsWhatTheFirstStored()
    {
        QVERIFY(zvtest::await(ZorviaApp::startUp()));
        // The built-in sources must be in place before the list is taken, or the expected names
        // would be incomplete.
        waitForLibrary();
        const std::shared_ptr<LibraryRepository> repo = rootApp()->services().repository();
        // Added through the repository, behind the running model's back. The names taken next come
        // from the model and lack the new source, which is why it is appended once to the expected
        // list.
        zvtest::await(repo->addSource(QStringLiteral("客厅 NAS"), QStringLiteral("smb"), QStringLiteral("smb://nas/Books")));
        const QStringList before = sourceNames(rootApp()->services().createdLibraryController());
        ZorviaApp::shutDownForTests();

        QVERIFY(zvtest::await(ZorviaApp::startUp()));
        LibraryController *library = waitForLibrary();
        QStringList expected = before;
        expected << QStringLiteral("客厅 NAS");
        QCOMPARE(sourceNames(library), expected);
    }

    void routesCarryArgumentsAndResults()
    {
        QVERIFY(zvtest::await(ZorviaApp::startUp()));
        Navigator *nav = rootApp()->navigator();
        SourceEntity source;
        source.id = 7;
        source.type = QStringLiteral("smb");
        ReaderPageArgs args{source, QStringLiteral("/Kids/Little Cat.pdf"), QStringLiteral("Little Cat")};

        // push() makes the route current at once, while its task finishes only when that route
        // closes. The task is kept so the result can be collected later.
        QCoro::Task<QVariant> pushed = nav->push(AppRoutes::reader, QVariant::fromValue(args));
        PageRoute *route = nav->currentRoute();
        QCOMPARE(route->name(), QStringLiteral("/reader"));
        QVERIFY(qobject_cast<ReaderPage *>(route->page()));
        QCOMPARE(route->argument().value<ReaderPageArgs>().path, QStringLiteral("/Kids/Little Cat.pdf"));
        QCOMPARE(route->argument().value<ReaderPageArgs>().source.id, 7);
        QVERIFY(!nav->routes().first()->isCurrent());

        // Closing the route hands its result to whoever pushed it.
        QTimer::singleShot(0, nav, [nav] { nav->pop(QStringLiteral("saved")); });
        // The pop waits in the event loop and runs during this await; awaiting with no pop
        // scheduled would find nothing to finish the task.
        QCOMPARE(zvtest::await(std::move(pushed)).toString(), QStringLiteral("saved"));
        QCOMPARE(nav->currentRoute()->name(), QStringLiteral("/"));

        // A push without an argument, or with an unexpected one, is never rejected.
        for (const QString &name : {AppRoutes::reader, AppRoutes::audioSentence, AppRoutes::videoSentence, AppRoutes::syncManager}) {
            // The loop pops before awaiting, so the task can end. A pop without a value yields an
            // invalid QVariant.
            QCoro::Task<QVariant> bare = nav->push(name);
            QCOMPARE(nav->currentRoute()->name(), name);
            nav->pop();
            QVERIFY(!zvtest::await(std::move(bare)).isValid());
            // 42 is no ReaderPageArgs, yet the route opens and carries it unchanged.
            QCoro::Task<QVariant> odd = nav->push(name, 42);
            QCOMPARE(nav->currentRoute()->argument().toInt(), 42);
            nav->pop();
            zvtest::await(std::move(odd));
        }
        // The first route is never closed.
        nav->pop();
        // With one route left, pop() does nothing, so the window keeps a screen.
        QCOMPARE(nav->routes().size(), 1);
    }

    void backKeysCloseTheTopRouteUnlessItKeepsBack_data()
    {
        QTest::addColumn<int>("key");
        // Cast to int because QFETCH needs exactly the column's type; the test casts it back to
        // Qt::Key.
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Back / Browser Back") << int(Qt::Key_Back);
    }
    void backKeysCloseTheTopRouteUnlessItKeepsBack()
    {
        QFETCH(int, key);
        QVERIFY(zvtest::await(ZorviaApp::startUp()));
        QWidget *window = WindowManager::instance().window();
        QTRY_VERIFY(window->isVisible());
        Navigator *nav = rootApp()->navigator();

        QCoro::Task<QVariant> pushed = nav->push(AppRoutes::videoSentence);
        QCOMPARE(nav->routes().size(), 2);
        QTest::keyClick(nav->currentRoute()->page(), Qt::Key(key));
        // Compared without polling: the route has to be gone by the time keyClick() returns.
        QCOMPARE(nav->routes().size(), 1);
        zvtest::await(std::move(pushed));

        // A route whose screen handles Back itself stays.
        QStackedWidget *stackOwner = rootApp()->findChild<QStackedWidget *>();
        QVERIFY(stackOwner);
        // A second navigator on the application's own stack, with both routes made from
        // KeepsBackPage. It is local, so it is destroyed before cleanup() takes the application
        // down.
        Navigator custom(stackOwner, {{QStringLiteral("/"), [] { return new KeepsBackPage; }},
                                      {QStringLiteral("/x"), [] { return new KeepsBackPage; }}},
                         nullptr);
        QCoro::Task<QVariant> root = custom.push(QStringLiteral("/"));
        QCoro::Task<QVariant> top = custom.push(QStringLiteral("/x"));
        auto *keeper = static_cast<KeepsBackPage *>(custom.currentRoute()->page());
        custom.handleBackRequest();
        // One request reached the top page and both routes remain, so the navigator asked first
        // and respected the answer.
        QCOMPARE(keeper->backRequests, 1);
        QCOMPARE(custom.routes().size(), 2);
    }

    // A book named on the command line opens in the reader over the home screen; Back leads
    // to the library. What cannot be opened ends in the reader's failure view.
    void opensTheBookNamedOnTheCommandLine_data()
    {
        QTest::addColumn<QString>("name");   // in the test's folder
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("consoleLine"); // %1: the book's path
        // A line without %1 passes through arg() unchanged, so the rows can share one check.
        QTest::newRow("book with its audio and sync file")
            << QStringLiteral("Little Cat.pdf") << true << QStringLiteral("Reader: sync pages loaded, count=2");
        QTest::newRow("missing file") << QStringLiteral("gone/Missing Book.pdf") << false
                                      << QStringLiteral("Reader: PDF 文件不存在: %1");
        QTest::newRow("not a PDF") << QStringLiteral("notes.pdf") << false << QStringLiteral("Reader init error: ");
        // The path exists but is no file, so it gets the same message as a missing one.
        QTest::newRow("a folder") << QStringLiteral("folder.pdf") << false << QStringLiteral("Reader: PDF 文件不存在: %1");
    }
    void opensTheBookNamedOnTheCommandLine()
    {
        QFETCH(QString, name);
        QFETCH(bool, opens);
        QFETCH(QString, consoleLine);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDir folder(dir.path());
        // Every row gets the same folder contents; only the name to open differs.
        zvtest::writePictureBook(folder.filePath(QStringLiteral("Little Cat.pdf")), 2);
        // The returned text is an error message, and empty means the tone was written.
        const QString toneError = zvtest::makeTone(folder.filePath(QStringLiteral("Little Cat.mp3")), 3);
        QVERIFY2(toneError.isEmpty(), qPrintable(toneError));
        QFile sync(folder.filePath(QStringLiteral("Little Cat.sync.json")));
        QVERIFY(sync.open(QIODevice::WriteOnly));
        // Two adjoining spans, 0 to 1500 ms and 1500 to 3000 ms, one for each page of the book;
        // this is the count=2 expected on the console.
        sync.write(R"({"version":1,"sync":{"pages":[{"index":1,"startMs":0,"endMs":1500},)"
                   R"({"index":2,"startMs":1500,"endMs":3000}]}})");
        // Closed by hand because the QFile lives until the test ends, and buffered bytes might not
        // be on disk when the reader opens the file.
        sync.close();
        QFile notes(folder.filePath(QStringLiteral("notes.pdf")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("these are notes, not a PDF\n");
        notes.close();
        QVERIFY(folder.mkpath(QStringLiteral("folder.pdf")));
        const QString path = folder.filePath(name);

        zvtest::ConsoleCapture console;
        QVERIFY(zvtest::await(ZorviaApp::startUp()));
        // Called after startUp(), as the reader is pushed on top of the home route, giving two
        // routes.
        ZorviaApp::openBookAtStartUp(path);
        QWidget *window = WindowManager::instance().window();
        QTRY_VERIFY(window->isVisible());
        Navigator *nav = rootApp()->navigator();
        QCOMPARE(nav->routes().size(), 2);
        QCOMPARE(nav->routes().first()->name(), QStringLiteral("/"));
        PageRoute *route = nav->currentRoute();
        QCOMPARE(route->name(), QStringLiteral("/reader"));
        const auto args = route->argument().value<ReaderPageArgs>();
        QCOMPARE(args.path, path);
        // The title is the file name without its last suffix: "Little Cat.pdf" gives "Little Cat".
        // An absent title compares as an empty string and fails cleanly.
        QCOMPARE(args.title.value_or(QString()), QFileInfo(path).completeBaseName());
        QCOMPARE(args.source.type, QStringLiteral("local_custom"));
        auto *reader = qobject_cast<ReaderPage *>(route->page());
        QVERIFY(reader);
        // loadFailed() and the console line are judged only once loading has ended, whichever way
        // it went.
        QTRY_VERIFY_WITH_TIMEOUT(!reader->isLoading(), 30000);
        QCOMPARE(reader->loadFailed(), !opens);
        QVERIFY2(console.contains(consoleLine.arg(path)), qPrintable(console.text()));
        if (opens) {
            QCOMPARE(reader->pageCount(), 2);
            // Only the book was named; the audio is found beside it under the same base name. The
            // optional is spelled out because QCOMPARE wants both sides of one type.
            QCOMPARE(reader->audioUri(), std::optional<QUrl>(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Little Cat.mp3")))));
            QVERIFY(reader->hasSync());
            // Nothing here presses play, so playback has to start by itself.
            QTRY_VERIFY_WITH_TIMEOUT(reader->audioReady() && reader->player()->isPlaying(), 30000);
        } else {
            QVERIFY(reader->findChild<QLabel *>(QStringLiteral("zvReaderFailure"))->isVisible());
        }
        // The library below has started as usual, and the keys still go to the reader.
        QVERIFY(waitForLibrary());
        // The library finishes loading underneath and must not draw the focus away. The key press
        // below names no widget, so this has to hold first.
        QTRY_VERIFY(QApplication::focusWidget() && reader->isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(nav->currentRoute(), route);

        ZV_CHECKED(zvtest::press(Qt::Key_Escape));
        QTRY_COMPARE(nav->routes().size(), 1);
        QCOMPARE(nav->currentRoute()->name(), QStringLiteral("/"));
        QVERIFY(qobject_cast<LibraryHomePage *>(nav->currentRoute()->page()));
    }

    void databaseIsOpenedOncePerProcess()
    {
        auto &service = DatabaseService::instance();
        // Both requests are made before either is awaited, so overlapping callers must also
        // receive the same database object.
        QCoro::Task<std::shared_ptr<SqlDatabase>> first = service.db();
        QCoro::Task<std::shared_ptr<SqlDatabase>> second = service.db();
        auto a = zvtest::await(std::move(first));
        auto b = zvtest::await(std::move(second));
        QVERIFY(a);
        QCOMPARE(a.get(), b.get());
    }

    void unopenableDatabaseEndsStartUpWithoutAWindow()
    {
        // The application-data folder cannot be created (a file is in the way).
        const QString folder = DatabaseService::databaseFolder();
        QDir().mkpath(QFileInfo(folder).path());
        // Deletes the folder with everything the earlier tests stored, to free its name for a
        // plain file.
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        zvtest::ConsoleCapture console;
        const bool started = zvtest::await(ZorviaApp::startUp());
        // Removed before the checks, since a failing QVERIFY returns at once and would leave the
        // blocking file behind.
        QFile::remove(folder);
        QVERIFY(!started);
        QVERIFY(!WindowManager::instance().window());
        QVERIFY(!rootApp());
        QVERIFY(console.contains(QStringLiteral("Startup: ❌ 无法打开数据库")));
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc output is included at the end, after its
// declaration.
ZV_TEST_MAIN(TestAppStartup)
#include "test_app_startup.moc"
