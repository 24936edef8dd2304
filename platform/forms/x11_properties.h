// What the pieces that speak X11 beside the toolkit share: the window they write to over the
// toolkit's own xcb connection, atoms, and small readers of window properties for asking the
// window manager what the toolkit does not tell.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace x11 {

// A window of ours on the toolkit's own connection.
struct ToolkitWindow {
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = 0;
};

// The toolkit's connection, when the program runs on X11; else null. Window thread only.
xcb_connection_t *ToolkitConnection();

// The window's X11 side, when the program runs on X11 and the window's platform window exists;
// otherwise nothing. Window thread only.
std::optional<ToolkitWindow> OnX11(const QWidget &window);

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Owns a reply that xcb allocated with malloc.
template <class T> Reply<T> Take(T *reply) {
    return Reply<T>(reply, &std::free);
}

// The atom of that name, interned if new; XCB_ATOM_NONE when the server does not answer.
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
