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
#include <QTimer>
#include <QDeadlineTimer>
#include <QTemporaryDir>

namespace {

ZorviaApp *rootApp();

LibraryController *waitForLibrary()
{
    ZorviaApp *app = rootApp();
    LibraryController *controller = app ? app->services().createdLibraryController() : nullptr;
    QDeadlineTimer deadline(20000);
    while (controller && !controller->isInitialized() && !deadline.hasExpired())
        QTest::qWait(10);
    return controller;
}

QStringList sourceNames(LibraryController *c)
{
    QStringList out;
    for (const auto &s : c->sources())
        out << s.name;
    return out;
}

ZorviaApp *rootApp()
{
    QWidget *w = WindowManager::instance().window();
    return w ? w->findChild<ZorviaApp *>() : nullptr;
}

// A screen that keeps Back for itself, for the back-request rule.
class KeepsBackPage : public RoutePage {
public:
    int backRequests = 0;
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

    void cleanup()
    {
        ZorviaApp::shutDownForTests();
    }

    void startsInOrderIntoAMaximisedDarkWindow()
    {
        QVERIFY(zvtest::await(ZorviaApp::startUp()));
        // The database lives in the application-data folder.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(folder.startsWith(zvtest::homeDir()));
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("default.sqlite"))));
        QVERIFY(AudioBackend::isInitialized());

        QWidget *window = WindowManager::instance().window();
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        QVERIFY(window->windowState() & Qt::WindowMaximized);
        QCOMPARE(window->windowTitle(), QStringLiteral("Pelloro Zorvia"));
        QCOMPARE(window->palette().color(QPalette::Window), QColor(0xFF050816u));

        ZorviaApp *app = rootApp();
        QVERIFY(app);
        PageRoute *route = app->navigator()->currentRoute();
        QVERIFY(route);
        QCOMPARE(route->name(), QStringLiteral("/"));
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
        auto db = SqlDatabase::open(dir.filePath(QStringLiteral("lazy.sqlite")));
        AppServices services(std::make_shared<LibraryRepository>(db, std::make_shared<KeychainCredentialStore>()));
        QVERIFY(!services.readerControllerCreated());
        auto *reader = services.readerController();
        QVERIFY(reader);
        QVERIFY(services.readerControllerCreated());
        QCOMPARE(services.readerController(), reader);
        QSignalSpy spy(reader, &ReaderController::changed);
        QTest::qWait(50);
        QCOMPARE(spy.count(), 0);
        QVERIFY(services.playerController());
        QVERIFY(!services.createdLibraryController());
        QVERIFY(zvtest::await(services.repository()->getSources()).isEmpty()); // no built-ins yet
        LibraryController *library = services.libraryController();
        QVERIFY(library);
        QCOMPARE(services.createdLibraryController(), library);
        QTRY_VERIFY_WITH_TIMEOUT(library->isInitialized(), 20000);
        QCOMPARE(library->sources().size(), 3);
    }

    void secondStartShowsWhatTheFirstStored()
    {
        QVERIFY(zvtest::await(ZorviaApp::startUp()));
        waitForLibrary();
        const std::shared_ptr<LibraryRepository> repo = rootApp()->services().repository();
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

        QCoro::Task<QVariant> pushed = nav->push(AppRoutes::reader, QVariant::fromValue(args));
        PageRoute *route = nav->currentRoute();
        QCOMPARE(route->name(), QStringLiteral("/reader"));
        QVERIFY(qobject_cast<ReaderPage *>(route->page()));
        QCOMPARE(route->argument().value<ReaderPageArgs>().path, QStringLiteral("/Kids/Little Cat.pdf"));
        QCOMPARE(route->argument().value<ReaderPageArgs>().source.id, 7);
        QVERIFY(!nav->routes().first()->isCurrent());

        // Closing the route hands its result to whoever pushed it.
        QTimer::singleShot(0, nav, [nav] { nav->pop(QStringLiteral("saved")); });
        QCOMPARE(zvtest::await(std::move(pushed)).toString(), QStringLiteral("saved"));
        QCOMPARE(nav->currentRoute()->name(), QStringLiteral("/"));

        // A push without an argument, or with an unexpected one, is never rejected.
        for (const QString &name : {AppRoutes::reader, AppRoutes::audioSentence, AppRoutes::videoSentence, AppRoutes::syncManager}) {
            QCoro::Task<QVariant> bare = nav->push(name);
            QCOMPARE(nav->currentRoute()->name(), name);
            nav->pop();
            QVERIFY(!zvtest::await(std::move(bare)).isValid());
            QCoro::Task<QVariant> odd = nav->push(name, 42);
            QCOMPARE(nav->currentRoute()->argument().toInt(), 42);
            nav->pop();
            zvtest::await(std::move(odd));
        }
        // The first route is never closed.
        nav->pop();
        QCOMPARE(nav->routes().size(), 1);
    }

    void backKeysCloseTheTopRouteUnlessItKeepsBack_data()
    {
        QTest::addColumn<int>("key");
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
        QCOMPARE(nav->routes().size(), 1);
        zvtest::await(std::move(pushed));

        // A route whose screen handles Back itself stays.
        QStackedWidget *stackOwner = rootApp()->findChild<QStackedWidget *>();
        QVERIFY(stackOwner);
        Navigator custom(stackOwner, {{QStringLiteral("/"), [] { return new KeepsBackPage; }},
                                      {QStringLiteral("/x"), [] { return new KeepsBackPage; }}},
                         nullptr);
        QCoro::Task<QVariant> root = custom.push(QStringLiteral("/"));
        QCoro::Task<QVariant> top = custom.push(QStringLiteral("/x"));
        auto *keeper = static_cast<KeepsBackPage *>(custom.currentRoute()->page());
        custom.handleBackRequest();
        QCOMPARE(keeper->backRequests, 1);
        QCOMPARE(custom.routes().size(), 2);
    }

    void databaseIsOpenedOncePerProcess()
    {
        auto &service = DatabaseService::instance();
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
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        zvtest::ConsoleCapture console;
        const bool started = zvtest::await(ZorviaApp::startUp());
        QFile::remove(folder);
        QVERIFY(!started);
        QVERIFY(!WindowManager::instance().window());
        QVERIFY(!rootApp());
        QVERIFY(console.contains(QStringLiteral("Startup: ❌ 无法打开数据库")));
    }
};

ZV_TEST_MAIN(TestAppStartup)
#include "test_app_startup.moc"
