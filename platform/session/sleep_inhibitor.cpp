#include "platform/session/sleep_inhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <QFileInfo>

#include <utility>

namespace {
const QString manager = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
// Neither the machine's sleep nor the session's idle action, and both held back, not delayed.
const QString what = QStringLiteral("sleep:idle");
const QString mode = QStringLiteral("block");

// Whether a system bus may answer: for a bus on a socket of the file system, the socket is there.
bool SystemBusMayBeThere() {
    const QString address = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS")
                                ? qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS")
                                : QStringLiteral("unix:path=/var/run/dbus/system_bus_socket");
    const QString onPath = QStringLiteral("unix:path=");
    if (!address.startsWith(onPath))
        return true;
    return QFileInfo::exists(address.mid(onPath.size()).section(u',', 0, 0));
}
} // namespace

SleepInhibitor::SleepInhibitor(QString who, QString why, QObject *parent)
    : QObject(parent)
    , m_systemBus(true)
    , m_who(std::move(who))
    , m_why(std::move(why)) {}

SleepInhibitor::SleepInhibitor(const QDBusConnection &bus, QString who, QString why,
                               QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_who(std::move(who))
    , m_why(std::move(why)) {}

SleepInhibitor::~SleepInhibitor() {
    release();
}

void SleepInhibitor::hold() {
    m_wanted = true;
    if (!m_bus && m_systemBus) {
        m_systemBus = false;
        if (SystemBusMayBeThere())
            m_bus = QDBusConnection::systemBus();
    }
    if (isHeld() || m_asking != nullptr || !m_bus || !m_bus->isConnected())
        return;
    QDBusMessage inhibit = QDBusMessage::createMethodCall(manager, managerPath, managerInterface,
                                                          QStringLiteral("Inhibit"));
    inhibit << what << m_who << m_why << mode;
    m_asking = new QDBusPendingCallWatcher(m_bus->asyncCall(inhibit), this);
    connect(m_asking, &QDBusPendingCallWatcher::finished, this, &SleepInhibitor::takeAnswer);
}

void SleepInhibitor::release() {
    m_wanted = false;
    m_lock = QDBusUnixFileDescriptor();
}

void SleepInhibitor::takeAnswer(QDBusPendingCallWatcher *watcher) {
    m_asking = nullptr;
    {
        // The reply's own copy of the descriptor goes with it, at the end of this block.
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (m_wanted && reply.isValid() && !reply.isError())
            m_lock = reply.value();
    }
    delete watcher;
    emit answered();
}
