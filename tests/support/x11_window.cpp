#include "tests/support/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace {

struct DisplayCloser {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Windows of other programs come and go while they are looked at: an error about one that has
// just gone is no reason to end the looking program, as Xlib's own handler would.
class IgnoredErrors {
public:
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
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                           &actualType, &format, &items, &left, &data) == Success &&
        data != nullptr) {
        if (actualType == type)
            bytes = QByteArray(
                reinterpret_cast<const char *>(data),
                static_cast<qsizetype>(items * (format == 32 ? sizeof(long) : format / 8)));
        XFree(data);
    }
    return bytes;
}

} // namespace

QList<quintptr> VisibleWindows(qint64 pid, const QString &title) {
    const IgnoredErrors ignored;
    QList<quintptr> found;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children,
                    &count))
        return found;
    const Atom utf8 = XInternAtom(display.get(), "UTF8_STRING", False);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display.get(), children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        const QByteArray owner = Property(display.get(), children[i], "_NET_WM_PID", XA_CARDINAL);
        if (owner.size() < qsizetype(sizeof(long)) ||
            *reinterpret_cast<const long *>(owner.constData()) != pid)
            continue;
        if (QString::fromUtf8(Property(display.get(), children[i], "_NET_WM_NAME", utf8)) == title)
            found << children[i];
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

QStringList WindowStates(quintptr window) {
    const IgnoredErrors ignored;
    QStringList names;
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display)
        return names;
    const QByteArray atoms =
        Property(display.get(), static_cast<Window>(window), "_NET_WM_STATE", XA_ATOM);
    for (qsizetype at = 0; at + qsizetype(sizeof(long)) <= atoms.size(); at += sizeof(long)) {
        const auto atom =
            static_cast<Atom>(*reinterpret_cast<const long *>(atoms.constData() + at));
        if (char *name = XGetAtomName(display.get(), atom)) {
            names << QString::fromLatin1(name);
            XFree(name);
        }
    }
    return names;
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
    XColor colour{};
    colour.pixel = pixel;
    XQueryColor(display.get(), DefaultColormap(display.get(), DefaultScreen(display.get())),
                &colour);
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
    event.xkey.keycode = XKeysymToKeycode(display.get(), XStringToKeysym(key));
    XSendEvent(display.get(), static_cast<Window>(window), True, KeyPressMask, &event);
    XSync(display.get(), False);
    return event.xkey.keycode != 0;
}
