#include "gui/window_activation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <xcb/xcb.h>

namespace tessoral {

namespace {

void restore(QWidget* window) {
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

xcb_window_t rootOf(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The time of the user's action that started the second copy, which a launcher puts at the
// end of the startup id ("..._TIME12345"); 0 when it is not there.
xcb_timestamp_t startupTime(const QByteArray& startupId) {
    const qsizetype at = startupId.lastIndexOf("_TIME");
    bool ok = false;
    const uint time = at < 0 ? 0 : startupId.mid(at + 5).toUInt(&ok);
    return ok ? time : 0;
}

// Tells the launcher that the start it shows as busy is over: a "remove" message in pieces of
// 20 bytes, its closing NUL included.
void endLaunch(xcb_connection_t* connection, xcb_window_t window, const QByteArray& startupId) {
    QByteArray quoted = startupId;
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    const QByteArray text = "remove: ID=\"" + quoted + "\"";
    const qsizetype length = text.size() + 1;
    constexpr qsizetype kPiece = 20;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = window;
    event.type = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    for (qsizetype sent = 0; sent < length; sent += kPiece) {
        std::memset(event.data.data8, 0, kPiece);
        std::memcpy(event.data.data8, text.constData() + sent,
                    size_t(std::min(kPiece, length - sent)));
        xcb_send_event(connection, 0, rootOf(connection), XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
        event.type = more;
    }
}

// Asks the window manager to activate `window` as of the user's action at `time`, so that its
// guard against windows taking the focus lets it.
void activateAsOf(xcb_connection_t* connection, xcb_window_t window, xcb_timestamp_t time) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1;  // asked by an application
    event.data.data32[1] = time;
    xcb_send_event(connection, 0, rootOf(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

}  // namespace

void bringForward(QWidget* mainWindow, const QByteArray& activationToken,
                  const QByteArray& startupId) {
    // The Minimize button sends every window away at once; all of them come back.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != mainWindow && window->isVisible() && window->isMinimized())
            restore(window);
    }
    // The main window is hidden on purpose while an exit offer is up: the offer comes forward.
    if (mainWindow->isVisible() || !QApplication::activeModalWidget())
        restore(mainWindow);
    QWidget* target = QApplication::activeModalWidget();
    if (!target)
        target = mainWindow;
    target->raise();

    // Qt's Wayland plugin takes the token from the environment when the window asks to be
    // activated, and clears it then. A compositor without xdg-activation leaves it there, where
    // the programs this one starts would find it.
    const bool wayland = QGuiApplication::platformName().startsWith(u"wayland");
    if (wayland && !activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    target->activateWindow();
    if (wayland)
        qunsetenv("XDG_ACTIVATION_TOKEN");

    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || startupId.isEmpty())
        return;
    const auto window = xcb_window_t(target->winId());
    if (const xcb_timestamp_t time = startupTime(startupId))
        activateAsOf(connection, window, time);
    endLaunch(connection, window, startupId);
    xcb_flush(connection);
}

}  // namespace tessoral
