#include "platform/forms/taskbar.h"

#include "platform/forms/x11_properties.h"

#include <array>

void KeepOffTaskbar(QWidget &window) {
    const auto x = x11::OnX11(window);
    if (!x)
        return;
    // Before the window is mapped the client writes its own state; the toolkit keeps these.
    const std::array<xcb_atom_t, 2> states{x11::Atom(x->connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                           x11::Atom(x->connection, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(x->connection, XCB_PROP_MODE_APPEND, x->window,
                        x11::Atom(x->connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, states.size(),
                        states.data());
    xcb_flush(x->connection);
}
