#include "platform/forms/window_sight.h"

#include "platform/forms/x11_properties.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

WindowSight::WindowSight(QWidget &window)
    : QObject(&window)
    , m_window(window) {
    window.installEventFilter(this);
}

WindowSight::~WindowSight() {
    if (QCoreApplication *application = QCoreApplication::instance();
        application != nullptr && m_nativeWindow != 0)
        application->removeNativeEventFilter(this);
}

bool WindowSight::isSeen() const {
    const QWindow *window = m_window.windowHandle();
    return window == nullptr || (window->isExposed() && !m_covered);
}

// The platform window exists by the widget's first show: its exposure, and on X11 its
// visibility, are watched from then.
void WindowSight::watch() {
    m_watched = m_window.windowHandle();
    if (m_watched == nullptr)
        return;
    m_watched->installEventFilter(this);
    const std::optional<x11::ToolkitWindow> native = x11::OnX11(m_window);
    if (!native)
        return;
    // The window's event mask on this connection is the toolkit's: kept, with visibility added.
    const auto attributes = x11::Take(xcb_get_window_attributes_reply(
        native->connection, xcb_get_window_attributes(native->connection, native->window),
        nullptr));
    const std::uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_change_window_attributes(native->connection, native->window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(native->connection);
    m_nativeWindow = native->window;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

// Told once the toolkit has handled the events that changed it, and not from inside its reading
// of the X connection: the state then, against the state last told, so that a run of events (a
// first show's visibility before its exposure) tells one change or none.
void WindowSight::follow() {
    if (m_noticeDue)
        return;
    m_noticeDue = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_noticeDue = false;
            const bool seen = isSeen();
            if (seen == m_seen)
                return;
            m_seen = seen;
            emit seenChanged(seen);
        },
        Qt::QueuedConnection);
}

bool WindowSight::eventFilter(QObject *watched, QEvent *event) {
    if (watched == &m_window && event->type() == QEvent::Show && m_watched == nullptr)
        watch();
    // The toolkit sets the window's exposure before it sends the event.
    if (watched == m_watched && event->type() == QEvent::Expose)
        follow();
    return false;
}

bool WindowSight::nativeEventFilter(const QByteArray &type, void *message, qintptr *) {
    if (type != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY)
        return false;
    const auto *visibility = reinterpret_cast<const xcb_visibility_notify_event_t *>(event);
    if (visibility->window != m_nativeWindow)
        return false;
    m_covered = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
    follow();
    return false;
}
