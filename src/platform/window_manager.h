#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

// The one top-level window: maximised, shown and focused once it is ready.
class WindowManager {
public:
    static WindowManager &instance();

    void ensureInitialized();
    // Runs callback on the UI loop once the window can be shown (not awaited by the caller).
    void waitUntilReadyToShow(std::function<void()> callback);
    void maximize();
    void show();
    void focus();
    // Puts the root application into the window.
    void runApp(QWidget *app, const QString &title);

    QWidget *window() const { return _window; }
    // Closes and forgets the window (tests start the program again).
    void reset();

private:
    QPointer<QWidget> _window;
};
