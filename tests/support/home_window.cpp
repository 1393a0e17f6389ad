/*
 * Builds a working library window for tests, backed by a database in a temporary folder and
 * secrets held in memory. The constructor creates the repository, then the controller, then the
 * navigator, whose push of the home route makes the page. showFolder then drives the controller
 * and runs the event loop until books appear.
 */
#include "support/home_window.h"

#include "support/reader_window.h"
#include "support/test_support.h"

#include "core/route_names.h"
#include "data/services/library_repository.h"
#include "platform/credential_store.h"
#include "platform/sql_database.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTest>

namespace zvtest {

namespace {

// Local folders need no passwords; the keyring is not asked.
class MemoryCredentialStore : public CredentialStore {
public:
    // Finishes without suspending. A missing key gives nullopt, which stays distinct from a stored
    // empty secret.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto it = _secrets.constFind(key);
        co_return it == _secrets.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<void> write(QString key, QString secret) override
    {
        _secrets.insert(key, secret);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override
    {
        _secrets.remove(key);
        co_return;
    }

private:
    QHash<QString, QString> _secrets;
};

} // namespace

bool writeEmptyBooks(const QString &folder, int count)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        // Zero padding to five digits makes the order by name match the order by number. An
        // existing file of that name is emptied.
        QFile file(QDir(folder).filePath(QStringLiteral("Book %1.pdf").arg(i, 5, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

HomeWindow::HomeWindow(QSize size, const std::function<void(LibraryController *)> &beforeScreens)
{
    auto repository = std::make_shared<LibraryRepository>(
        SqlDatabase::open(_dir.filePath(QStringLiteral("library.sqlite"))), std::make_shared<MemoryCredentialStore>());
    _controller = std::make_unique<LibraryController>(repository);
    // Must run before the push below, which creates the page and with it the first listeners on
    // the screen side.
    if (beforeScreens)
        beforeScreens(_controller.get());
    QHash<QString, RouteFactory> routes{
        {AppRoutes::home, [this] { return _home = new LibraryHomePage(_controller.get()); }},
        {AppRoutes::reader, [] { return new RoutePage; }},
        {AppRoutes::settings, [] { return new RoutePage; }},
    };
    _navigator = new Navigator(&_stack, routes, &_observer, &_stack);
    // QCoro tasks start when called, so the push is under way without being awaited.
    QCoro::Task<QVariant> home = _navigator->push(AppRoutes::home);
    Q_UNUSED(home);
    _stack.resize(size);
    _stack.show();
    _stack.activateWindow();
    _exposed = QTest::qWaitForWindowExposed(&_stack) && QTest::qWaitForWindowActive(&_stack);
}

HomeWindow::~HomeWindow() = default;

bool HomeWindow::showFolder(const QString &folder, int timeoutMs)
{
    QCoro::Task<void> selected = _controller->selectSource(localFolderSource(folder, 1));
    Q_UNUSED(selected);
    // Needs at least one book: an empty folder waits out timeoutMs and returns false.
    return QTest::qWaitFor([&] { return !_controller->isLoading() && _controller->books().size() > 0; }, timeoutMs);
}

} // namespace zvtest
