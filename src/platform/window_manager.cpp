#include "platform/window_manager.h"

#include "platform/window_close_requests.h"

#include <QCoreApplication>
#include <QTimer>
#include <QVBoxLayout>

WindowManager &WindowManager::instance()
{
    static WindowManager wm;
    return wm;
}

void WindowManager::ensureInitialized()
{
    if (_window)
        return;
    _window = new QWidget;
    _window->setObjectName(QStringLiteral("zvWindow"));
    _window->setAttribute(Qt::WA_DeleteOnClose, true);
    _window->setMinimumSize(640, 480);
    auto *layout = new QVBoxLayout(_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Closing the window ends the program, also while a dialog is open over it.
    WindowCloseRequests::install(_window, [] {
        // The dialog would refuse a quit request: the loop ends as when the last window closes.
        QCoreApplication::exit(0);
    });
}

void WindowManager::waitUntilReadyToShow(std::function<void()> callback)
{
    QTimer::singleShot(0, _window, std::move(callback));
}

void WindowManager::maximize()
{
    if (_window)
        _window->setWindowState(_window->windowState() | Qt::WindowMaximized);
}

void WindowManager::show()
{
    if (_window)
        _window->showMaximized();
}

void WindowManager::focus()
{
    if (!_window)
        return;
    _window->raise();
    _window->activateWindow();
}

void WindowManager::runApp(QWidget *app, const QString &title)
{
    ensureInitialized();
    _window->setWindowTitle(title);
    _window->layout()->addWidget(app);
    app->setFocus(Qt::OtherFocusReason);
}

void WindowManager::reset()
{
    if (_window) {
        _window->close();
        delete _window;
    }
}
