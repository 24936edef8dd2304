#include "tests/support/private_display.h"

#include <QElapsedTimer>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int startWaitMs = 20000;
constexpr int stopWaitMs = 5000;
constexpr int pollMs = 20;
constexpr int remapMs = 500;

// Reads the display number that Xvfb writes on its -displayfd descriptor.
QString ReadDisplayNumber(int fd, int waitMs) {
    QByteArray digits;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs) {
        pollfd ready{fd, POLLIN, 0};
        const int events = ::poll(&ready, 1, pollMs);
        if (events < 0 && errno != EINTR)
            break;
        if (events <= 0)
            continue;
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got <= 0)
            break;
        if (c == '\n')
            return QString::fromLatin1(digits);
        digits += c;
    }
    return {};
}

QByteArray Property(Display *display, Window window, const char *name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char *data = nullptr;
    QByteArray bytes;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                           &actualType, &format, &items, &left, &data) == Success &&
        data != nullptr) {
        if (actualType == type && format == 8)
            bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(items));
        else if (actualType == type && format == 32) // Xlib hands each item back as a long
            bytes =
                QByteArray(reinterpret_cast<const char *>(data), qsizetype(items * sizeof(long)));
        XFree(data);
    }
    return bytes;
}

// Whether the window manager has taken `window` in: it is on the manager's client list.
bool Managed(Display *display, Window window) {
    const QByteArray list =
        Property(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
    const auto *windows = reinterpret_cast<const unsigned long *>(list.constData());
    const auto *end = windows + list.size() / qsizetype(sizeof(unsigned long));
    return std::find(windows, end, window) != end;
}

// A manager announces itself before it has finished starting, and a window mapped in between may
// never be taken in (openbox loses most of them). So the manager is ready once it has taken in a
// window of the test's own, mapped again each time it was passed over.
bool ManagesNewWindows(const QString &displayName, const QProcess &manager) {
    Display *display = XOpenDisplay(displayName.toLocal8Bit().constData());
    if (display == nullptr)
        return false;
    const Window probe =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    bool managed = false;
    int patienceMs = remapMs; // longer each time: a loaded machine's manager may just be slow
    QElapsedTimer clock;
    clock.start();
    for (; !managed && clock.elapsed() < startWaitMs && manager.state() == QProcess::Running;
         patienceMs *= 2) {
        XUnmapWindow(display, probe);
        XMapWindow(display, probe);
        XSync(display, False);
        QElapsedTimer passedOver;
        passedOver.start();
        while (!(managed = Managed(display, probe)) && !passedOver.hasExpired(patienceMs))
            QThread::msleep(pollMs);
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    // Gone from the list again, so that no test finds it there.
    clock.restart();
    while (managed && Managed(display, probe) && !clock.hasExpired(startWaitMs))
        QThread::msleep(pollMs);
    XCloseDisplay(display);
    return managed;
}

} // namespace

PrivateDisplay::PrivateDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_problem = QStringLiteral("no pipe for the display number");
        return;
    }
    const int readEnd = fds[0];
    const int writeEnd = fds[1];
    // The write end goes to the server alone, as its descriptor 3.
    m_server.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, 3); });
    // It tells of every display number it finds taken on the way to a free one.
    m_server.setStandardOutputFile(QProcess::nullDevice());
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                    QStringLiteral("-noreset")});
    ::close(writeEnd);
    if (!m_server.waitForStarted()) {
        m_problem = QStringLiteral("Xvfb did not start: ") + m_server.errorString();
        ::close(readEnd);
        return;
    }
    const QString number = ReadDisplayNumber(readEnd, startWaitMs);
    ::close(readEnd);
    if (number.isEmpty()) {
        m_problem = QStringLiteral("Xvfb gave no display number");
        return;
    }
    m_name = u':' + number;
}

PrivateDisplay::~PrivateDisplay() {
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(stopWaitMs)) {
        m_server.kill();
        m_server.waitForFinished(stopWaitMs);
    }
}

WindowManager::WindowManager(const QString &display, const QString &program) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    m_manager.setProcessEnvironment(environment);
    m_manager.setStandardOutputFile(QProcess::nullDevice());
    m_manager.setStandardErrorFile(QProcess::nullDevice());
    m_manager.start(program, program == u"openbox" ? QStringList{QStringLiteral("--sm-disable")}
                                                   : QStringList{});
    if (!m_manager.waitForStarted())
        return;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < startWaitMs && m_manager.state() == QProcess::Running) {
        if (!RunningWindowManager(display).isEmpty()) {
            m_ready = ManagesNewWindows(display, m_manager);
            return;
        }
        QThread::msleep(pollMs);
    }
}

WindowManager::~WindowManager() {
    if (m_manager.state() == QProcess::NotRunning)
        return;
    m_manager.terminate();
    if (!m_manager.waitForFinished(stopWaitMs)) {
        m_manager.kill();
        m_manager.waitForFinished(stopWaitMs);
    }
}

QString RunningWindowManager(const QString &display) {
    Display *x = XOpenDisplay(display.toLocal8Bit().constData());
    if (x == nullptr)
        return {};
    QString name;
    const QByteArray check =
        Property(x, DefaultRootWindow(x), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.size() == sizeof(long)) {
        const auto window = static_cast<Window>(*reinterpret_cast<const long *>(check.constData()));
        // A stale check window of a manager that has gone no longer exists.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        name = QString::fromUtf8(
            Property(x, window, "_NET_WM_NAME", XInternAtom(x, "UTF8_STRING", False)));
        XSetErrorHandler(nullptr);
    }
    XCloseDisplay(x);
    return name;
}

int OnAPrivateDisplay(const QString &manager, const std::function<int()> &test) {
    const PrivateDisplay display;
    if (display.name().isEmpty()) {
        qCritical("no X server for the test: %s", qPrintable(display.problem()));
        return 1;
    }
    qputenv("DISPLAY", display.name().toLocal8Bit());
    std::unique_ptr<WindowManager> running;
    if (!manager.isEmpty()) {
        running = std::make_unique<WindowManager>(display.name(), manager);
        if (!running->isReady()) {
            qCritical("%s did not start on %s", qPrintable(manager), qPrintable(display.name()));
            return 1;
        }
    }
    return test();
}
