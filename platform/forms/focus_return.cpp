#include "platform/forms/focus_return.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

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
