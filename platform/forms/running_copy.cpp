// Another copy's window through a connection of our own to the X server, since that copy's
// toolkit is in another process.
#include "platform/forms/running_copy.h"

#include "platform/forms/x11_properties.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

constexpr std::string_view mainWindowRole = "main-window";
// A window manager's frame holds the window a few levels below the root.
constexpr int maxFrameDepth = 3;
// _NET_ACTIVE_WINDOW from a pager or taskbar: the user asked for the window.
constexpr std::uint32_t sourceIsUser = 2;
constexpr std::uint32_t iconicState = 3; // WM_STATE

using x11::Atom;
using x11::Property;
using x11::Take;
using x11::Words;

std::vector<xcb_window_t> Children(xcb_connection_t *connection, xcb_window_t window) {
    const auto reply =
        Take(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!reply)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(reply.get());
    return {children, children + xcb_query_tree_children_length(reply.get())};
}

std::string HostName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

class Finder {
public:
    Finder(xcb_connection_t *connection, const std::vector<std::uint32_t> &processIds)
        : m_connection(connection)
        , m_processIds(processIds)
        , m_host(HostName())
        , m_role(Atom(connection, "WM_WINDOW_ROLE"))
        , m_pid(Atom(connection, "_NET_WM_PID"))
        , m_machine(Atom(connection, "WM_CLIENT_MACHINE")) {}

    bool IsWanted(xcb_window_t window) const {
        const auto role = Property(m_connection, window, m_role, XCB_ATOM_STRING);
        if (!role || std::string_view(*role) != mainWindowRole)
            return false;
        const auto pid = Words(Property(m_connection, window, m_pid, XCB_ATOM_CARDINAL));
        if (pid.empty() ||
            std::find(m_processIds.begin(), m_processIds.end(), pid.front()) == m_processIds.end())
            return false;
        // The same process id on another machine, shown here over the network, is another program.
        const auto machine = Property(m_connection, window, m_machine, XCB_ATOM_STRING);
        return !machine || machine->c_str() == m_host;
    }

    // Without a window manager's list: the root's children and what lies in their frames.
    void Search(xcb_window_t under, int depth, std::vector<xcb_window_t> &found) const {
        for (const xcb_window_t child : Children(m_connection, under)) {
            if (IsWanted(child))
                found.push_back(child);
            else if (depth < maxFrameDepth)
                Search(child, depth + 1, found);
        }
    }

private:
    xcb_connection_t *m_connection;
    const std::vector<std::uint32_t> &m_processIds;
    std::string m_host;
    xcb_atom_t m_role;
    xcb_atom_t m_pid;
    xcb_atom_t m_machine;
};

// True when a window manager that follows the desktop conventions runs and takes activation
// requests.
bool ManagerActivates(xcb_connection_t *connection, xcb_window_t root) {
    if (x11::ManagerWindow(connection, root) == 0)
        return false;
    const auto supported =
        Words(Property(connection, root, Atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM));
    const xcb_atom_t active = Atom(connection, "_NET_ACTIVE_WINDOW");
    return std::find(supported.begin(), supported.end(), active) != supported.end();
}

// The X server's time now, from the notice of a property change on a window of our own: the
// time stamp that says the request comes from what the user just did.
xcb_timestamp_t ServerTime(xcb_connection_t *connection, xcb_window_t root) {
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, 0, nullptr);
    xcb_flush(connection);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (auto event = Take(xcb_wait_for_event(connection))) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            time = reinterpret_cast<const xcb_property_notify_event_t *>(event.get())->time;
            break;
        }
    }
    xcb_destroy_window(connection, window);
    return time;
}

void AskManagerToActivate(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window,
                          xcb_timestamp_t time) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom(connection, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = sourceIsUser;
    message.data.data32[1] = time;
    message.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
}

bool IsIconic(xcb_connection_t *connection, xcb_window_t window) {
    const xcb_atom_t state = Atom(connection, "WM_STATE");
    const auto words = Words(Property(connection, window, state, state));
    return !words.empty() && words.front() == iconicState;
}

} // namespace

void MarkAsMainWindow(QWidget &window) {
    const auto x = x11::OnX11(window);
    if (!x)
        return;
    xcb_change_property(x->connection, XCB_PROP_MODE_REPLACE, x->window,
                        Atom(x->connection, "WM_WINDOW_ROLE"), XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(mainWindowRole.size()), mainWindowRole.data());
    xcb_flush(x->connection);
}

int BringMainWindowsToFront(const std::vector<std::uint32_t> &processIds) {
    if (processIds.empty())
        return 0;
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(nullptr, &screenNumber), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0)
        return 0;
    xcb_connection_t *x = connection.get();
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return 0;
    const xcb_window_t root = screens.data->root;

    const Finder finder(x, processIds);
    std::vector<xcb_window_t> windows;
    const auto managed = Words(Property(x, root, Atom(x, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW));
    const bool manager = ManagerActivates(x, root);
    if (manager && !managed.empty()) {
        for (const xcb_window_t window : managed) {
            if (finder.IsWanted(window))
                windows.push_back(window);
        }
    } else {
        finder.Search(root, 0, windows);
    }
    if (windows.empty())
        return 0;

    const xcb_timestamp_t time = ServerTime(x, root);
    for (const xcb_window_t window : windows) {
        if (manager) {
            AskManagerToActivate(x, root, window, time);
            continue;
        }
        // A manager that does not take activation requests restores a minimised window when
        // asked to map it; with none, mapping is not ours to do (the copy hid its own window).
        if (IsIconic(x, window))
            xcb_map_window(x, window);
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(x, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(x, XCB_INPUT_FOCUS_PARENT, window, time);
    }
    xcb_flush(x);
    // Wait until the server has taken every request before the connection goes.
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    return static_cast<int>(windows.size());
}
