/*
 * Adds two atoms to the window's _NET_WM_STATE property over the toolkit's own X connection. Each
 * name costs a round trip to the server before the property can be written.
 */
#include "platform/forms/taskbar.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

// The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE comes back only when
// the request fails.
xcb_atom_t Atom(xcb_connection_t *connection, std::string_view name) {
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

void KeepOffTaskbar(QWidget &window) {
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || window.internalWinId() == 0)
        return;
    xcb_connection_t *connection = x11->connection();
    // Before the window is mapped the client writes its own state; the toolkit keeps these.
    const std::array<xcb_atom_t, 2> states{Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                           Atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    // Appending keeps states already in the property; replacing would drop them.
    xcb_change_property(
        connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window.internalWinId()),
        Atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, states.size(), states.data());
    xcb_flush(connection);
}
