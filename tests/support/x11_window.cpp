/*
 * Looks at and prods windows through the X server, whichever client owns them: finds them by
 * process, reads their properties, stacking and pixels, and sends them key presses and close
 * requests. The free functions share no connection: each call opens one, asks, and closes it,
 * which works because window ids and atoms hold across the whole server. A display that can't be
 * opened gives an empty, zero or false result. DecoyWindow instead keeps its connection, since its
 * window lives only as long as that. Errors about vanished windows are swallowed meanwhile, so a
 * failed query shows only in its return value.
 */
#include "tests/support/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <QRect>

#include <memory>
#include <optional>

#include <unistd.h>

namespace {

// Closes the connection on every early return; unique_ptr doesn't call it for the null of a failed
// XOpenDisplay.
struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Windows of other programs come and go while they are looked at: an error about one that has
// just gone is no reason to end the looking program, as Xlib's own handler would.
class IgnoredErrors {
public:
    // Xlib has one error handler for the whole process, so this replaces it for every connection
    // until the destructor puts the previous one back. Declare it before the DisplayHandle: locals
    // are destroyed in reverse, so errors that arrive while the connection closes still meet this
    // handler.
    IgnoredErrors()
        : m_previous(XSetErrorHandler([](Display *, XErrorEvent *) { return 0; })) {}
    ~IgnoredErrors() { XSetErrorHandler(m_previous); }
    IgnoredErrors(const IgnoredErrors &) = delete;
    IgnoredErrors &operator=(const IgnoredErrors &) = delete;

private:
    XErrorHandler m_previous;
};

// The bytes of a window property, empty when it has none of that type.
QByteArray Property(Display *display, Window window, const char *name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char *data = nullptr;
    QByteArray bytes;
    // Reads from the start of the property, at most 1024 units of 32 bits, that is 4096 bytes;
    // what lies beyond is not fetched.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                           &actualType, &format, &items, &left, &data) == Success &&
        data != nullptr) {
        // Xlib hands over format 32 items as C longs, whatever their width: on a 64-bit build 3
        // items are 24 bytes, not 12. Items of format 8 take 8 / 8 = 1 byte each.
        if (actualType == type)
            bytes = QByteArray(
                reinterpret_cast<const char *>(data),
                static_cast<qsizetype>(items * (format == 32 ? sizeof(long) : format / 8)));
        // Freed whether or not the type matched, since Xlib may allocate data in either case.
        XFree(data);
    }
    return bytes;
}

// Undoes the packing of a format 32 property, one long per item. Trailing bytes too few for a long
// are dropped.
QList<long> Longs(const QByteArray &bytes) {
    QList<long> values;
    for (qsizetype at = 0; at + qsizetype(sizeof(long)) <= bytes.size(); at += sizeof(long))
        values << *reinterpret_cast<const long *>(bytes.constData() + at);
    return values;
}

// Turns a property that lists atoms into their names. A missing property and a vanished window
// both give an empty list.
QStringList AtomNames(quintptr window, const char *property) {
    const IgnoredErrors ignored;
    QStringList names;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return names;
    const QByteArray atoms =
        Property(display.get(), static_cast<Window>(window), property, XA_ATOM);
    for (const long atom : Longs(atoms)) {
        if (char *name = XGetAtomName(display.get(), static_cast<Atom>(atom))) {
            names << QString::fromLatin1(name);
            XFree(name);
        }
    }
    return names;
}

// Keeps the server's stacking order, bottom first, which IsOnTop relies on. A window that has gone
// gives an empty list, the same as one without children.
QList<Window> Children(Display *display, Window window) {
    QList<Window> found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i)
        found << children[i];
    if (children != nullptr)
        XFree(children);
    return found;
}

// Gives 0 both for the root, which has no parent, and for a window that has gone; the loops that
// climb the tree stop on it.
Window ParentOf(Display *display, Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    if (children != nullptr)
        XFree(children);
    return parent;
}

// Windows managed by a window manager sit inside its frame, a few levels below the root.
constexpr int maxFrameDepth = 4;

// With no title, every window of the process.
void CollectWindows(Display *display, Window under, int depth, qint64 pid,
                    const std::optional<QString> &title, QList<quintptr> &found) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    for (const Window child : Children(display, under)) {
        XWindowAttributes attributes;
        // A window is viewable only when all its ancestors are mapped too, so skipping an
        // unviewable child loses nothing beneath it.
        if (!XGetWindowAttributes(display, child, &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        const QList<long> owner = Longs(Property(display, child, "_NET_WM_PID", XA_CARDINAL));
        // A match is taken whole: its own inner windows are not searched or listed. Anything else,
        // such as a frame or a window of the process with another title, is searched further down.
        // The root's children are depth 0 and the last level looked at is depth 4, five levels in
        // all.
        if (!owner.isEmpty() && owner.first() == pid &&
            (!title || QString::fromUtf8(Property(display, child, "_NET_WM_NAME", utf8)) == *title))
            found << child;
        else if (depth < maxFrameDepth)
            CollectWindows(display, child, depth + 1, pid, title, found);
    }
}

// The window as it stands among the root's children: its window manager's frame, or itself.
Window TopLevelOf(Display *display, Window window) {
    // Climbs until the parent is the root. If the window has gone, the first ParentOf gives 0 and
    // the window itself comes back, so callers must still check their next query.
    const Window root = DefaultRootWindow(display);
    for (Window parent = ParentOf(display, window); parent != 0 && parent != root;
         parent = ParentOf(display, window))
        window = parent;
    return window;
}

} // namespace

QList<quintptr> VisibleWindows(qint64 pid, const QString &title) {
    const IgnoredErrors ignored;
    QList<quintptr> found;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (display)
        CollectWindows(display.get(), DefaultRootWindow(display.get()), 0, pid, title, found);
    return found;
}

QList<quintptr> VisibleWindows(qint64 pid) {
    const IgnoredErrors ignored;
    QList<quintptr> found;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (display)
        CollectWindows(display.get(), DefaultRootWindow(display.get()), 0, pid, std::nullopt,
                       found);
    return found;
}

QStringList WindowStates(quintptr window) {
    return AtomNames(window, "_NET_WM_STATE");
}

QStringList AllowedActions(quintptr window) {
    return AtomNames(window, "_NET_WM_ALLOWED_ACTIONS");
}

QList<long> MotifHints(quintptr window) {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return {};
    // This property's type is an atom of the same name as the property, so one atom serves as the
    // type.
    const Atom hints = XInternAtom(display.get(), "_MOTIF_WM_HINTS", False);
    return Longs(Property(display.get(), static_cast<Window>(window), "_MOTIF_WM_HINTS", hints));
}

bool IsIconic(quintptr window) {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    const Atom state = XInternAtom(display.get(), "WM_STATE", False);
    const QList<long> values =
        Longs(Property(display.get(), static_cast<Window>(window), "WM_STATE", state));
    // The first long of WM_STATE is the state. Without the property, as where no window manager
    // has set it, the answer is false.
    return !values.isEmpty() && values.first() == IconicState;
}

bool Minimise(quintptr window) {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    // This only sends a request to the window manager: a true result means it was sent, not that
    // the window is minimised already. IsIconic tells when that has happened.
    const Status sent =
        XIconifyWindow(display.get(), static_cast<Window>(window), DefaultScreen(display.get()));
    XSync(display.get(), False);
    return sent != 0;
}

quintptr FocusedWindow() {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display.get(), &focus, &revert);
    return focus;
}

bool HasFocus(quintptr window) {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display.get(), &focus, &revert);
    const Window root = DefaultRootWindow(display.get());
    // Climbs from the focused window, since the focus may sit on an inner window of the one asked
    // about. PointerRoot is a marker and not a window, so it must not be passed to ParentOf.
    for (Window at = focus; at != 0 && at != root && at != PointerRoot;
         at = ParentOf(display.get(), at)) {
        if (at == static_cast<Window>(window))
            return true;
    }
    return false;
}

bool IsOnTop(quintptr window) {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    // Only children of the same parent are stacked against each other, so the frame is compared,
    // not the client window inside it.
    const Window top = TopLevelOf(display.get(), static_cast<Window>(window));
    // The root's children come bottom first.
    const QList<Window> stack = Children(display.get(), DefaultRootWindow(display.get()));
    const qsizetype at = stack.indexOf(top);
    XWindowAttributes own;
    if (at < 0 || !XGetWindowAttributes(display.get(), top, &own))
        return false;
    const QRect area(own.x, own.y, own.width, own.height);
    // Only what comes after the window in the list lies above it: in a stack of A, top, B, just B
    // is checked.
    for (qsizetype i = at + 1; i < stack.size(); ++i) {
        XWindowAttributes attributes;
        // InputOnly windows draw nothing and so can't cover anything. Windows that merely touch
        // don't count: an area 100 wide at x 0 covers columns 0 to 99, so one starting at x 100
        // doesn't intersect it.
        if (XGetWindowAttributes(display.get(), stack[i], &attributes) &&
            attributes.map_state == IsViewable && attributes.c_class == InputOutput &&
            area.intersects(QRect(attributes.x, attributes.y, attributes.width, attributes.height)))
            return false;
    }
    return true;
}

QPoint ScreenPosition(quintptr window) {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return {};
    int x = 0, y = 0;
    Window child = 0;
    // Translated to the root because a window's own x and y are relative to its parent, which may
    // be a frame.
    XTranslateCoordinates(display.get(), static_cast<Window>(window),
                          DefaultRootWindow(display.get()), 0, 0, &x, &y, &child);
    return {x, y};
}

QRect FrameGeometry(quintptr window) {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return {};
    const Window top = TopLevelOf(display.get(), static_cast<Window>(window));
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display.get(), top, &attributes))
        return {};
    // The top level's parent is the root, so these coordinates are already screen coordinates.
    return {attributes.x, attributes.y, attributes.width, attributes.height};
}

QString WindowTitle(quintptr window) {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return {};
    return QString::fromUtf8(Property(display.get(), static_cast<Window>(window), "_NET_WM_NAME",
                                      XInternAtom(display.get(), "UTF8_STRING", False)));
}

QImage ScreenShot(quintptr window) {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return {};
    const Window top = TopLevelOf(display.get(), static_cast<Window>(window));
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display.get(), top, &attributes))
        return {};
    // From the root: what is on screen there, frame and all.
    XImage *image = XGetImage(display.get(), DefaultRootWindow(display.get()), attributes.x,
                              attributes.y, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    // The server refuses an area that reaches outside the root, so a frame partly off the screen
    // gives a null image.
    if (image == nullptr)
        return {};
    QImage shot(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(shot.scanLine(y));
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, so the
            // screen's visual must use that layout: 0x123456 becomes 18, 52, 86.
            line[x] = qRgb(int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff));
        }
    }
    XDestroyImage(image);
    return shot;
}

DecoyWindow::DecoyWindow() {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    // Kept open for the object's life, as the server destroys the window when its connection
    // closes. When the display can't be opened this stays null, id() is 0 and takeFocus does
    // nothing.
    m_display = display;
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                            static_cast<unsigned>(DisplayWidth(display, screen)),
                            static_cast<unsigned>(DisplayHeight(display, screen)), 0,
                            BlackPixel(display, screen), WhitePixel(display, screen));
    // Where it asks to be, not where a window manager would place it.
    XSizeHints place{};
    place.flags = USPosition | USSize;
    place.width = DisplayWidth(display, screen);
    place.height = DisplayHeight(display, screen);
    XSetWMNormalHints(display, window, &place);
    XStoreName(display, window, "decoy");
    XMapRaised(display, window);
    XSync(display, False);
    // Must be set before takeFocus, which works on m_window.
    m_window = window;
    takeFocus();
}

DecoyWindow::~DecoyWindow() {
    if (m_display != nullptr)
        XCloseDisplay(static_cast<Display *>(m_display));
}

void DecoyWindow::takeFocus() {
    auto *display = static_cast<Display *>(m_display);
    if (display == nullptr)
        return;
    const IgnoredErrors ignored;
    // Once it is viewable: focus can't go to an unmapped window.
    for (int tries = 0; tries < 200; ++tries) {
        // Waits up to 200 times 10 ms, about 2 seconds, then goes on regardless; the server's
        // refusal to focus an unviewable window is then ignored.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, static_cast<Window>(m_window), &attributes) &&
            attributes.map_state == IsViewable)
            break;
        usleep(10000);
    }
    XRaiseWindow(display, static_cast<Window>(m_window));
    XSetInputFocus(display, static_cast<Window>(m_window), RevertToParent, CurrentTime);
    // Makes the server answer while the errors are still being ignored; otherwise a refusal could
    // reach the restored handler later.
    XSync(display, False);
}

QColor WindowPixel(quintptr window, int x, int y) {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return {};
    XImage *image =
        XGetImage(display.get(), static_cast<Window>(window), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // Asks the server for the colour through the default colormap, so no bit layout is assumed
    // here, unlike in ScreenShot.
    XColor colour{};
    colour.pixel = pixel;
    XQueryColor(display.get(), DefaultColormap(display.get(), DefaultScreen(display.get())),
                &colour);
    // X gives 16 bits a channel and QColor takes 8: 0xffff becomes 255.
    return QColor(colour.red >> 8, colour.green >> 8, colour.blue >> 8);
}

bool RequestWindowClose(quintptr window) {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window. That client
    // decides what to do, so true means only that the request was sent.
    XSendEvent(display.get(), static_cast<Window>(window), False, NoEventMask, &event);
    XSync(display.get(), False);
    return true;
}

bool SendKeyPress(quintptr window, const char *key) {
    const IgnoredErrors ignored;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    XEvent event{};
    event.xkey.type = KeyPress;
    event.xkey.display = display.get();
    event.xkey.window = static_cast<Window>(window);
    event.xkey.root = DefaultRootWindow(display.get());
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    // An unknown key name, or a key the server's keyboard lacks, gives keycode 0, and the function
    // then returns false. The modifier state stays zero, so the key arrives as if pressed alone.
    event.xkey.keycode = XKeysymToKeycode(display.get(), XStringToKeysym(key));
    XSendEvent(display.get(), static_cast<Window>(window), True, KeyPressMask, &event);
    XSync(display.get(), False);
    return event.xkey.keycode != 0;
}
