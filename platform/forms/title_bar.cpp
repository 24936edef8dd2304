/*
 * Replaces the window's _MOTIF_WM_HINTS property with five fixed words and sends it at once;
 * without an X11 window it does nothing.
 */
#include "platform/forms/title_bar.h"

#include "platform/forms/x11_properties.h"

#include <array>
#include <cstdint>

namespace {

// The Motif window manager hints, as window managers still read them.
constexpr std::uint32_t hintsFunctions = 1u << 0;
constexpr std::uint32_t hintsDecorations = 1u << 1;
constexpr std::uint32_t functionMove = 1u << 2;
constexpr std::uint32_t functionClose = 1u << 5;
constexpr std::uint32_t decorationBorder = 1u << 1;
constexpr std::uint32_t decorationTitle = 1u << 3;
constexpr std::uint32_t decorationMenu = 1u << 4;

} // namespace

void AskForCloseButtonOnly(QWidget &window) {
    const auto x = x11::OnX11(window);
    if (!x)
        return;
    // flags, functions, decorations, input mode, status
    const std::array<std::uint32_t, 5> hints{
        hintsFunctions | hintsDecorations, functionMove | functionClose,
        decorationBorder | decorationTitle | decorationMenu, 0, 0};
    const xcb_atom_t atom = x11::Atom(x->connection, "_MOTIF_WM_HINTS");
    // The atom serves as both the property's name and its type. Functions come to 4 + 32 = 36,
    // decorations to 2 + 8 + 16 = 26. The length counts 32-bit items, not bytes.
    xcb_change_property(x->connection, XCB_PROP_MODE_REPLACE, x->window, atom, atom, 32,
                        hints.size(), hints.data());
    // xcb only queues the request; the flush sends it.
    xcb_flush(x->connection);
}
