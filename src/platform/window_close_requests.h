#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <functional>

// The window manager's request to close the main window (its close button, Alt+F4, a panel's
// "close"). Qt drops that request while a modal dialog blocks the window, so the program
// would go on after the user closed it; this filter catches it on X11 and runs `onClose`
// (on the UI loop, once per request). Elsewhere it does nothing.
class WindowCloseRequests : public QAbstractNativeEventFilter {
public:
    // Watches `window` for the rest of the run (the filter is the application's).
    static void install(QWidget *window, std::function<void()> onClose);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    WindowCloseRequests(QWidget *window, std::function<void()> onClose);
    bool _resolveAtoms();

    QPointer<QWidget> _window;
    std::function<void()> _onClose;
    quint32 _protocolsAtom = 0;
    quint32 _deleteAtom = 0;
    bool _atomsTried = false;
};
