/*
 * Writes a five-word Motif hints property that asks the window manager for a title bar with moving
 * and closing only. The window must already have its platform window, since internalWinId() does
 * not create one and a 0 ends the call early.
 */
#include "platform/forms/title_bar.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

// The Motif window manager hints, as window managers still read them.
constexpr std::uint32_t hintsFunctions = 1u << 0;
constexpr std::uint32_t hintsDecorations = 1u << 1;
// The bits name what is wanted, so resizing, minimising and maximising are refused by being left
// out. Functions come to 4 + 32 = 36 and decorations to 2 + 8 + 16 = 26; flags of 1 + 2 = 3 make
// both words count.
constexpr std::uint32_t functionMove = 1u << 2;
constexpr std::uint32_t functionClose = 1u << 5;
constexpr std::uint32_t decorationBorder = 1u << 1;
constexpr std::uint32_t decorationTitle = 1u << 3;
constexpr std::uint32_t decorationMenu = 1u << 4;

xcb_atom_t Atom(xcb_connection_t *connection, std::string_view name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

void AskForCloseButtonOnly(QWidget &window) {
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || window.internalWinId() == 0)
        return;
    xcb_connection_t *connection = x11->connection();
    // flags, functions, decorations, input mode, status
    const std::array<std::uint32_t, 5> hints{
        hintsFunctions | hintsDecorations, functionMove | functionClose,
        decorationBorder | decorationTitle | decorationMenu, 0, 0};
    // The same atom serves as the property's name and its type.
    const xcb_atom_t atom = Atom(connection, "_MOTIF_WM_HINTS");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window.internalWinId()), atom, atom, 32,
                        hints.size(), hints.data());
    // Requests wait in xcb's buffer until flushed.
    xcb_flush(connection);
}
