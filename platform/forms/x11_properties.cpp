/*
 * Queries the X server over Qt's own xcb connection, waiting for a reply to each atom or property
 * request. Take owns the replies, so early returns leak nothing. A failed request becomes an empty
 * result, which Words passes on, so ManagerWindow need only test for empty vectors.
 */
#include "platform/forms/x11_properties.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstring>

namespace x11 {

xcb_connection_t *ToolkitConnection() {
    const auto *native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return native != nullptr ? native->connection() : nullptr;
}

std::optional<ToolkitWindow> OnX11(const QWidget &window) {
    xcb_connection_t *connection = ToolkitConnection();
    // internalWinId only reports the id, 0 before the native window exists; winId would create
    // one.
    if (connection == nullptr || window.internalWinId() == 0)
        return std::nullopt;
    return ToolkitWindow{connection, static_cast<xcb_window_t>(window.internalWinId())};
}

xcb_atom_t Atom(xcb_connection_t *connection, std::string_view name) {
    const auto reply = Take(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<std::string> Property(xcb_connection_t *connection, xcb_window_t window,
                                    xcb_atom_t property, xcb_atom_t type) {
    // The limit counts 32-bit units: at most 16384 bytes come back, and a longer value is cut
    // there.
    const auto reply = Take(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 4096), nullptr));
    // Only a missing property has no type; one of another type than asked for yields an empty
    // string.
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    const auto *bytes = static_cast<const char *>(xcb_get_property_value(reply.get()));
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<std::uint32_t> Words(const std::optional<std::string> &value) {
    std::vector<std::uint32_t> words;
    if (!value)
        return words;
    // Rounds down: 10 bytes give 2 words, the last 2 bytes dropped.
    words.resize(value->size() / sizeof(std::uint32_t));
    std::memcpy(words.data(), value->data(), words.size() * sizeof(std::uint32_t));
    return words;
}

xcb_window_t ManagerWindow(xcb_connection_t *connection, xcb_window_t root) {
    const xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const auto onRoot = Words(Property(connection, root, check, XCB_ATOM_WINDOW));
    if (onRoot.empty())
        return 0;
    const auto onItself = Words(Property(connection, onRoot.front(), check, XCB_ATOM_WINDOW));
    // The id may since belong to another client's window, so it must name itself.
    if (onItself.empty() || onItself.front() != onRoot.front())
        return 0;
    return onRoot.front();
}

} // namespace x11
