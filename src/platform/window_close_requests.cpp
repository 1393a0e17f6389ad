#include "platform/window_close_requests.h"

#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

quint32 internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, uint16_t(qstrlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : 0;
}

} // namespace

void WindowCloseRequests::install(QWidget *window, std::function<void()> onClose)
{
    if (!qGuiApp || !window)
        return;
    // Lives as long as the application, like every native event filter.
    auto *filter = new WindowCloseRequests(window, std::move(onClose));
    qGuiApp->installNativeEventFilter(filter);
    QObject::connect(qGuiApp, &QObject::destroyed, [filter] { delete filter; });
}

WindowCloseRequests::WindowCloseRequests(QWidget *window, std::function<void()> onClose)
    : _window(window), _onClose(std::move(onClose))
{
}

bool WindowCloseRequests::_resolveAtoms()
{
    if (!_atomsTried) {
        _atomsTried = true;
        // Atoms are the X server's: a short connection of our own names them as Qt's does.
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(connection)) {
            _protocolsAtom = internAtom(connection, "WM_PROTOCOLS");
            _deleteAtom = internAtom(connection, "WM_DELETE_WINDOW");
        }
        xcb_disconnect(connection);
    }
    return _protocolsAtom && _deleteAtom;
}

bool WindowCloseRequests::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !_window)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    if (client->format != 32 || !_window->internalWinId() || client->window != xcb_window_t(_window->internalWinId()))
        return false;
    if (!_resolveAtoms() || client->type != _protocolsAtom || client->data.data32[0] != _deleteAtom)
        return false;
    // Not blocked, Qt delivers the close itself.
    if (!QGuiApplication::modalWindow())
        return false;
    // Not on the window: Qt may still close (and delete) it for a dialog that only blocks it.
    QTimer::singleShot(0, qGuiApp, [callback = _onClose] {
        if (callback)
            callback();
    });
    return false;
}
