/*
 * Settles which platform the toolkit will load, works out the display name, then proves that
 * display by opening and closing a connection of its own. The platform comes first, because a
 * choice other than X11 makes the display test meaningless and returns at once. The environment
 * change outlasts the call, and the toolkit reads it when the application object is built.
 */
#include "platform/forms/display_access.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string_view>

namespace {

// The window's ways with the desktop (off the taskbar, found by a second start) are X11's; on a
// Wayland desktop X11 programs run through XWayland.
constexpr const char *platformVariable = "QT_QPA_PLATFORM";
constexpr const char *x11Platform = "xcb";

const char *DisplayArgument(int argc, char *argv[]) {
    // Stops one short of the end, so argv[i + 1] is a real argument; an option in last place, with
    // no value after it, is passed over.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-display" || argument == "--display")
            return argv[i + 1];
    }
    return nullptr;
}

// An unset variable and one set to nothing both come back as an empty string, so callers need a
// single test.
std::string Nonempty(const char *variable) {
    const char *value = std::getenv(variable);
    return value != nullptr ? value : "";
}

} // namespace

std::string DisplayProblem(int argc, char *argv[]) {
    const std::string platform = Nonempty(platformVariable);
    if (platform.empty())
        ::setenv(platformVariable, x11Platform, 1);
    else if (!platform.starts_with(x11Platform))
        return {}; // the user's choice (offscreen, vnc, ...): the toolkit answers for it
    const char *argument = DisplayArgument(argc, argv);
    const std::string display = argument != nullptr ? argument : Nonempty("DISPLAY");
    if (display.empty()) {
        return "tinglan-recorder needs a graphical desktop, and this session has none (DISPLAY "
               "is not set).\n汀岚音频录音软件需要图形桌面才能显示窗口。\nRun it from a terminal "
               "inside your desktop session, or over \"ssh -X\" from one; for a screen without a "
               "monitor, start \"Xvfb :1 &\" and run it with DISPLAY=:1.\n";
    }
    // xcb_connect returns an object even when it fails, so the outcome is read with
    // xcb_connection_has_error, and the object must be disconnected in both cases, after the error
    // has been read.
    xcb_connection_t *connection = xcb_connect(display.c_str(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0)
        return {};
    return "tinglan-recorder needs a graphical desktop, and the display \"" + display +
           "\" can't be reached (no X server answers there, or it refuses this user).\n"
           "汀岚音频录音软件无法连接到显示器 " +
           display +
           "。\nCheck DISPLAY, or start the X server (for a screen without a monitor: \"Xvfb "
           ":1 &\" and DISPLAY=:1).\n";
}
