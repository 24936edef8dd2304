// Small readers of X11 window properties over the toolkit's own xcb connection, for the pieces
// that ask the window manager what the toolkit does not tell.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace x11 {

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Owns a reply that xcb allocated with malloc.
template <class T> Reply<T> Take(T *reply) {
    return Reply<T>(reply, &std::free);
}

xcb_atom_t Atom(xcb_connection_t *connection, std::string_view name);

// The property's value, when it has the type asked for (XCB_ATOM_ANY for any).
std::optional<std::string> Property(xcb_connection_t *connection, xcb_window_t window,
                                    xcb_atom_t property, xcb_atom_t type);

// A property of 32-bit items (windows, atoms, cardinals) as its words.
std::vector<std::uint32_t> Words(const std::optional<std::string> &value);

// The window manager's own window, when one that follows the desktop conventions runs (a manager
// that has gone leaves the root's property behind, but not its own window's); else 0.
xcb_window_t ManagerWindow(xcb_connection_t *connection, xcb_window_t root);

} // namespace x11
