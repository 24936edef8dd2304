// An X server of a test's own (Xvfb), and a real window manager (openbox) on a display: window
// behaviour such as the focus and the title bar's buttons is tested where no other test's
// windows take the focus away, and where a window manager that the test started decides.
#pragma once

#include <QProcess>
#include <QString>

#include <functional>
#include <memory>

class PrivateDisplay {
public:
    // Starts the server; name() is empty when it did not come up (problem() says why).
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    QString name() const { return m_name; } // ":N", for DISPLAY
    QString problem() const { return m_problem; }

private:
    QProcess m_server;
    QString m_name;
    QString m_problem;
};

// A window manager (openbox, or icewm, which honours more of what a window asks) on a display,
// running until destroyed; once isReady() it manages every window mapped there (it has taken in
// one of the test's own). Its configuration is its own default, read from the test run's private
// home.
class WindowManager {
public:
    explicit WindowManager(const QString &display,
                           const QString &program = QStringLiteral("openbox"));
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    bool isReady() const { return m_ready; }

private:
    QProcess m_manager;
    bool m_ready = false;
};

// Runs `test` (which makes the toolkit's application and runs the test functions, and gives their
// exit code) on an X server of its own, where the focus is the test's alone, under the window
// manager `manager` when it is named: the manager must be there before the toolkit first
// connects. 1 when the server or the manager did not start.
int OnAPrivateDisplay(const QString &manager, const std::function<int()> &test);

// The name of the window manager running on the display (its _NET_SUPPORTING_WM_CHECK window's
// _NET_WM_NAME); empty when none runs.
QString RunningWindowManager(const QString &display);
