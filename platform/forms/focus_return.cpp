#include "platform/forms/focus_return.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "platform/forms/x11_properties.h"

#include <array>
#include <chrono>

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
// When to look again after a dialog went, counted from the look before.
constexpr std::array settleTimes{100ms, 300ms, 600ms, 1000ms};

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
// window after our request (openbox now and then does, after the save dialog): looked at a few
// times over the next two seconds, and asked again while nothing has it. The timers go with the
// window.
void KeepFocusOn(QWidget *window, std::size_t look = 0) {
    if (look == settleTimes.size())
        return;
    QTimer::singleShot(settleTimes[look], window, [window, look] {
        if (!window->isVisible())
            return;
        if (!window->isActiveWindow() || FocusIsNowhere())
            TakeFocus(*window);
        KeepFocusOn(window, look + 1);
    });
}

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
            KeepFocusOn(window);
            return;
        }
    }

    struct Return {
        QPointer<QWidget> dialog;
        QPointer<QWidget> window;
    };
    std::vector<Return> m_returns; // dialogs on screen, in the order they were shown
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
