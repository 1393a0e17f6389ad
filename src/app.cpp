#include "app.h"

#include "controllers/library_controller.h"
#include "controllers/player_controller.h"
#include "controllers/reader_controller.h"
#include "core/app_routes.h"
#include "core/app_theme.h"
#include "core/shared_models.h"
#include "data/services/database_service.h"
#include "data/services/library_repository.h"
#include "platform/audio_backend.h"
#include "platform/credential_store.h"
#include "platform/window_manager.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

ZorviaApp::ZorviaApp(QWidget *parent) : QWidget(parent)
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
    _navigator = new Navigator(_stack, AppRoutes::routes(), &AppRoutes::routeObserver, this);
    QCoro::Task<QVariant> initial = _navigator->push(AppRoutes::home);
    Q_UNUSED(initial);
}

ZorviaApp::~ZorviaApp() = default;

void ZorviaApp::configureApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("pelloro_zorvia"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZV_VERSION));
    // The window's class and Wayland app id name the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("pelloro-zorvia"));
}

static bool isBackKey(int key)
{
    return key == Qt::Key_Escape || key == Qt::Key_Back;
}

void ZorviaApp::keyPressEvent(QKeyEvent *event)
{
    // Reaches here only when no screen took the key itself.
    if (isBackKey(event->key())) {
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
    // 7. Shared models: the repository as a value, the models created on first read.
    SharedModels::registerValue<LibraryRepository>(repository);
    SharedModels::registerLazy<LibraryController>([repository] {
        auto controller = std::make_shared<LibraryController>(repository);
        QCoro::Task<void> init = controller->init();
        Q_UNUSED(init);
        return controller;
    });
    SharedModels::registerLazy<ReaderController>([] { return std::make_shared<ReaderController>(); });
    SharedModels::registerLazy<PlayerController>([] { return std::make_shared<PlayerController>(); });
    // 8. The root application.
    wm.runApp(new ZorviaApp, title);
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
    source.type = QStringLiteral("local_custom");
    source.name = QFileInfo(localPath).absolutePath();
    source.uri = QUrl::fromLocalFile(QStringLiteral("/")).toString();
    const ReaderPageArgs args{source, localPath, QFileInfo(localPath).completeBaseName()};
    // Not awaited: nothing takes the reader's result.
    QCoro::Task<QVariant> reader = root->_navigator->push(AppRoutes::reader, QVariant::fromValue(args));
    Q_UNUSED(reader);
}

void ZorviaApp::shutDownForTests()
{
    WindowManager::instance().reset();
    SharedModels::clear();
    DatabaseService::resetForTests();
}
