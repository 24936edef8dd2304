#include "platform/forms/focus_return.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include "platform/forms/x11_properties.h"

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

bool IsDialog(const QObject *object) {
    const auto *dialog = qobject_cast<const QDialog *>(object);
    return dialog != nullptr && dialog->isWindow();
}

QWidget *WindowToReturnTo(const QWidget *dialog) {
    if (QWidget *active = QApplication::activeWindow(); active != nullptr && active != dialog)
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window != dialog && window->isVisible() && !IsDialog(window) &&
            !window->windowFlags().testFlag(Qt::Popup) && !window->isMinimized())
            return window;
    }
    return nullptr;
}

using namespace std::chrono_literals;

const QString watcherName = QStringLiteral("dialogFocusWatcher");
// How long after a dialog went the window manager's handling of it may still move the focus.
constexpr auto settleTime = 2000ms;

// True when no program's window holds the keyboard: the focus is on nothing, on the root, or on
// the window manager's own window, where a manager leaves it when it gives it to no client. The
// toolkit may still take its window for the active one then.
bool FocusIsNowhere() {
    xcb_connection_t *connection = x11::ToolkitConnection();
    if (connection == nullptr)
        return false;
    const auto reply =
        x11::Take(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!reply)
        return false;
    const xcb_window_t focus = reply->focus;
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return true;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    return focus == root || focus == x11::ManagerWindow(connection, root);
}

// The window manager handles the dialog's going in its own time, and may hand the focus to no
// window after our request (openbox now and then does, after the save dialog). For a while after
// the dialog went, each change of the focus is looked at as it comes, and the focus asked for
// again while nothing has it: the window's own focus leaving it (FocusOut), and the window
// manager's word on the active window (the root's _NET_ACTIVE_WINDOW). Nothing is looked at when
// nothing changes.
class FocusKeeper : public QObject, public QAbstractNativeEventFilter {
public:
    explicit FocusKeeper(QObject *parent)
        : QObject(parent) {
        m_settling.setSingleShot(true);
        m_settling.setInterval(settleTime);
        // One last look as the watch ends: a manager that gave the focus to no window without a
        // word of it (a loaded machine's openbox may) leaves nothing to look at before.
        connect(&m_settling, &QTimer::timeout, this, [this] {
            look();
            m_window = nullptr;
        });
        // The toolkit's own word that none of our windows has the focus, which it gives a while
        // after the X server's.
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focused) {
            if (focused == nullptr)
                lookSoon();
        });
        xcb_connection_t *connection = x11::ToolkitConnection();
        if (connection == nullptr)
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        m_activeWindow = x11::Atom(connection, "_NET_ACTIVE_WINDOW");
        // The root's property changes reach us only if our connection asked for them; the mask
        // is this connection's own, so the toolkit's choice is kept beside ours.
        const auto attributes = x11::Take(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, m_root), nullptr));
        const std::uint32_t mask =
            (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~FocusKeeper() override {
        if (QCoreApplication *application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }

    // Another dialog came: it has the focus now, and gives it back in its turn.
    void stop() {
        m_window = nullptr;
        m_settling.stop();
    }

    // The dialog went: the window asks for the focus, and keeps it while the manager settles.
    void keep(QWidget *window) {
        m_window = window;
        m_windowId = xcb_window_t(window->internalWinId());
        m_settling.start();
        TakeFocus(*window);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
        if (m_window == nullptr || type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        bool changed = false;
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            changed = property->window == m_root && property->atom == m_activeWindow;
            break;
        }
        case XCB_FOCUS_OUT: {
            // A grab's (a menu's, the keyboard's) takes the focus only for a while.
            const auto *focus = reinterpret_cast<const xcb_focus_out_event_t *>(event);
            changed = focus->mode != XCB_NOTIFY_MODE_GRAB &&
                      focus->mode != XCB_NOTIFY_MODE_UNGRAB && focus->event == m_windowId;
            break;
        }
        default:
            break;
        }
        if (changed)
            lookSoon();
        return false;
    }

private:
    // Looked at once the toolkit has handled the event too, and not from inside its reading.
    void lookSoon() {
        if (m_window == nullptr || m_lookDue)
            return;
        m_lookDue = true;
        QMetaObject::invokeMethod(this, &FocusKeeper::look, Qt::QueuedConnection);
    }

    void look() {
        m_lookDue = false;
        QWidget *const window = m_window.data();
        if (window == nullptr || !window->isVisible())
            return;
        // Another window of ours with the focus (the next dialog) keeps it.
        if (QApplication::activeWindow() == nullptr || FocusIsNowhere())
            TakeFocus(*window);
    }

    QPointer<QWidget> m_window; // kept focused until the manager has settled
    xcb_window_t m_windowId = 0;
    QTimer m_settling;
    bool m_lookDue = false;
    xcb_window_t m_root = 0;
    xcb_atom_t m_activeWindow = XCB_ATOM_NONE;
};

// Watches every object's show and hide events from the application.
class DialogFocusWatcher : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && IsDialog(watched))
            Shown(static_cast<QWidget *>(watched));
        else if (event->type() == QEvent::Hide && IsDialog(watched))
            Hidden(static_cast<QWidget *>(watched));
        return false;
    }

private:
    void Shown(QWidget *dialog) {
        m_keeper.stop();
        std::erase_if(m_returns,
                      [dialog](const Return &r) { return !r.dialog || r.dialog == dialog; });
        m_returns.push_back({dialog, WindowToReturnTo(dialog)});
    }

    void Hidden(QWidget *dialog) {
        for (auto it = m_returns.begin(); it != m_returns.end(); ++it) {
            if (it->dialog != dialog)
                continue;
            QWidget *const window = it->window.data();
            m_returns.erase(it);
            if (window == nullptr || !window->isVisible())
                return;
            m_keeper.keep(window);
            return;
        }
    }

    struct Return {
        QPointer<QWidget> dialog;
        QPointer<QWidget> window;
    };
    std::vector<Return> m_returns; // dialogs on screen, in the order they were shown
    FocusKeeper m_keeper{this};
};

} // namespace

void ReturnFocusAfterDialogs() {
    QCoreApplication *application = QCoreApplication::instance();
    if (application == nullptr ||
        application->findChild<QObject *>(watcherName, Qt::FindDirectChildrenOnly) != nullptr)
        return;
    auto *watcher = new DialogFocusWatcher(application);
    watcher->setObjectName(watcherName);
    application->installEventFilter(watcher);
}

void TakeFocus(QWidget &window) {
    window.raise();
    window.activateWindow();
}
