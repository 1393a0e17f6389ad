#pragma once

#include "controllers/library_controller.h"
#include "data/models/source_entity.h"
#include "pages/library_home_page.h"
#include "widgets/navigator.h"

#include <QSize>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace zvtest {

// Empty files "Book 00000.pdf", "Book 00001.pdf", ... in folder: a listing sees books, nothing
// opens them. False when a file could not be made.
bool writeEmptyBooks(const QString &folder, int count);

// A window of the given size with a navigator whose home route is the library screen over a
// controller of its own (a database in a temporary folder, passwords kept in memory), shown
// and exposed. A blank page stands for the reader route.
class HomeWindow {
public:
    // beforeScreens runs with the controller before any screen exists (a listener connected
    // there hears the controller's notifications before the screens do).
    explicit HomeWindow(QSize size, const std::function<void(LibraryController *)> &beforeScreens = {});
    ~HomeWindow();
    HomeWindow(const HomeWindow &) = delete;
    HomeWindow &operator=(const HomeWindow &) = delete;

    bool exposed() const { return _exposed; }
    Navigator *navigator() const { return _navigator; }
    LibraryController *controller() const { return _controller.get(); }
    LibraryHomePage *home() const { return _home; }
    QStackedWidget &stack() { return _stack; }

    // Selects a local folder source and waits until its listing has ended (false when not in
    // time).
    bool showFolder(const QString &folder, int timeoutMs = 60000);

private:
    QTemporaryDir _dir;
    std::unique_ptr<LibraryController> _controller;
    // Declared first, destroyed after the screens that subscribed to it.
    RouteObserver _observer;
    QStackedWidget _stack;
    Navigator *_navigator = nullptr;
    LibraryHomePage *_home = nullptr;
    bool _exposed = false;
};

} // namespace zvtest
