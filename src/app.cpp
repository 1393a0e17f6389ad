#include "app.h"

#include "app_routes.h"
#include "app_services.h"
#include "core/reader_page_args.h"
#include "core/route_names.h"
#include "core/app_theme.h"
#include "data/services/database_service.h"
#include "data/services/library_repository.h"
#include "platform/audio_backend.h"
#include "platform/credential_store.h"
#include "platform/process_exit.h"
#include "platform/window_manager.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "widgets/dialog_back_key.h"
#include "widgets/reported_task.h"
#include "widgets/screen_task.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

ZorviaApp::ZorviaApp(std::shared_ptr<AppServices> services, QWidget *parent)
    : QWidget(parent), _services(std::move(services))
{
    setObjectName(QStringLiteral("zvScaffold"));
    setAttribute(Qt::WA_StyledBackground, true);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        AppTheme::apply(*app);
    // The toolkit's own texts stay English (United States); the program's texts are its own.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    layout->addWidget(_stack);
    _navigator = new Navigator(_stack, AppRouteTable::routes(*_services), &_routeObserver, this);
    // The home route is never closed: its push ends only with the application.
    runReported(_navigator->push(AppRoutes::home), nullptr, QStringLiteral("Startup: "),
                QStringLiteral("首页未能打开"));
}

ZorviaApp::~ZorviaApp()
{
    // The screens go first: they unsubscribe from the observer and use the services until then.
    delete _stack;
    _stack = nullptr;
}

void ZorviaApp::configureApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("pelloro_zorvia"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZV_VERSION));
    // The window's class and Wayland app id name the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(ZV_APP_ID));
}

void ZorviaApp::keyPressEvent(QKeyEvent *event)
{
    // Reaches here only when no screen took the key itself.
    if (DialogBackKey::isBackKey(event->key())) {
        event->accept();
        _navigator->handleBackRequest();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ZorviaApp::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        event->accept();
        _navigator->handleBackRequest();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

QCoro::Task<bool> ZorviaApp::startUp()
{
    // 2. The database, opened once in the application-data folder.
    std::shared_ptr<SqlDatabase> db;
    std::exception_ptr failure;
    try {
        db = co_await DatabaseService::instance().db();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Diagnostics::logError(QStringLiteral("Startup: "), QStringLiteral("❌ 无法打开数据库: ") + describeError(failure), failure);
        co_return false;
    }
    // 3. The repository over it.
    auto repository = std::make_shared<LibraryRepository>(db, std::make_shared<KeychainCredentialStore>());
    // 4. The audio back end.
    AudioBackend::initialize();
    // 5. The window.
    WindowManager &wm = WindowManager::instance();
    wm.ensureInitialized();
    // 6. Maximise, show and focus once the window is ready; not awaited.
    wm.waitUntilReadyToShow([&wm] {
        wm.maximize();
        wm.show();
        wm.focus();
    });
    // 7. The services every screen is handed: the repository, the source back ends, and the
    // models, made on their first read.
    auto services = std::make_shared<AppServices>(repository);
    services->startMediaControls();
    // 8. The root application.
    wm.runApp(new ZorviaApp(services), title);
    co_return true;
}

void ZorviaApp::openBookAtStartUp(const QString &localPath)
{
    QWidget *window = WindowManager::instance().window();
    ZorviaApp *root = window ? window->findChild<ZorviaApp *>() : nullptr;
    if (!root)
        return;
    // The whole file system as a local source: the book's logical path is its absolute path, so
    // its companions are found beside it and its thumbnail key is its own.
    SourceEntity source;
    source.type = sourceTypeName(SourceKind::localCustom);
    source.name = QFileInfo(localPath).absolutePath();
    source.uri = QUrl::fromLocalFile(QStringLiteral("/")).toString();
    const ReaderPageArgs args{source, localPath, QFileInfo(localPath).completeBaseName()};
    // Nothing takes the reader's result; a failure to push it still reaches the console.
    ScreenTask::run(root, root->_navigator->push(AppRoutes::reader, QVariant::fromValue(args)),
                    [](const QVariant &) {}, ScreenTask::consoleLine(QStringLiteral("Startup: ❌ ")));
}

void ZorviaApp::finishProcess(int code)
{
    ProcessExit::finish(code, [] { WindowManager::instance().reset(); });
}

void ZorviaApp::shutDownForTests()
{
    WindowManager::instance().reset();
    DatabaseService::resetForTests();
}
