#include "platform/forms/focus_return.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>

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
constexpr auto settleTime = 100ms;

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
            TakeFocus(*window);
            // The window manager handles the dialog's going in its own time, and may hand the
            // focus elsewhere after our request: asked once more if so. The timer goes with
            // the window.
            QTimer::singleShot(settleTime, window, [window] {
                if (window->isVisible() && !window->isActiveWindow())
                    TakeFocus(*window);
            });
            return;
        }
    }

    struct Return {
        QPointer<QWidget> dialog;
        QPointer<QWidget> window;
    };
    std::vector<Return> m_returns; // dialogs on screen, in the order they were shown
};

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t *connection, std::string_view name) {
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// True when a window manager of the desktop conventions runs: it is then the one to ask.
bool ManagerRuns(xcb_connection_t *connection, xcb_window_t root) {
    const xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const auto window = [&](xcb_window_t on) -> xcb_window_t {
        const Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, on, check, XCB_ATOM_WINDOW, 0, 1),
                nullptr),
            &std::free);
        if (!reply || xcb_get_property_value_length(reply.get()) < 4)
            return XCB_WINDOW_NONE;
        return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
    };
    const xcb_window_t onRoot = window(root);
    // A manager that has gone leaves the root's property behind, but not its own window's.
    return onRoot != XCB_WINDOW_NONE && window(onRoot) == onRoot;
}

// With no window manager the toolkit sets the focus stamped with the time of the last event it
// saw. A dialog that has just closed handed the focus back to the root later than that, and the
// X server ignores a request older than the last change: so the focus is set for now.
void FocusUnmanagedWindow(const QWidget &window) {
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || window.internalWinId() == 0)
        return;
    xcb_connection_t *connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    if (ManagerRuns(connection, root))
        return;
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT,
                        static_cast<xcb_window_t>(window.internalWinId()), XCB_CURRENT_TIME);
    xcb_flush(connection);
}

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
    if (window.isVisible() && window.testAttribute(Qt::WA_Mapped))
        FocusUnmanagedWindow(window);
}
