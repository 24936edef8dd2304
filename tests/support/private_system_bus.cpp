/*
 * Runs a dbus-daemon as a child process and, when asked, a Python mock of logind on it, then reads
 * the mock's lock list over that bus. The constructor blocks until what was asked for answers and
 * sets the address last, so a non-empty address means that start-up went through. One named Qt
 * connection is shared: whichever call needs it first opens it, later ones get the same one back
 * by its name, and the destructor drops it before it stops the processes.
 */
#include "tests/support/private_system_bus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QThread>

namespace {
constexpr int startWaitMs = 20000;
const QString loginManager = QStringLiteral("org.freedesktop.login1");
// Debian's own interpreter, which has python3-dbusmock, whatever python3 comes first on the path.
const QString python = QStringLiteral("/usr/bin/python3");
// Qt keeps connections by name for the whole process, so two objects with one name would share the
// first one's bus; counting gives "private-system-bus-1", then "-2".
int connections = 0;
} // namespace

PrivateSystemBus::PrivateSystemBus(Manager manager) {
    m_connectionName = QStringLiteral("private-system-bus-%1").arg(++connections);
    const QString socket = m_dir.filePath(QStringLiteral("system_bus_socket"));
    // It grumbles that it may not raise its descriptor limit, which a bus of one test does not
    // need.
    m_daemon.setStandardErrorFile(QProcess::nullDevice());
    // --nofork keeps the daemon as this QProcess's own child, which the destructor can then stop;
    // the session configuration lets an ordinary user own the login manager's name.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--nopidfile"), QStringLiteral("--print-address"),
                    QStringLiteral("--address=unix:path=") + socket});
    if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(startWaitMs)) {
        m_problem = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    const QString address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
    if (manager == Manager::LoginManager) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        m_manager.setProcessEnvironment(environment);
        m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_manager.start(python, {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                 QStringLiteral("--system"), QStringLiteral("--template"),
                                 QStringLiteral("logind")});
        QElapsedTimer clock;
        clock.start();
        const QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
        while (!bus.interface()->isServiceRegistered(loginManager)) {
            if (clock.hasExpired(startWaitMs) || m_manager.state() == QProcess::NotRunning) {
                m_problem = QStringLiteral("the login manager's double (python3-dbusmock's logind "
                                           "template) did not come on the bus");
                // The address stays empty here although the daemon runs; the destructor still ends
                // it.
                return;
            }
            QThread::msleep(20);
        }
    }
    m_address = address;
}

PrivateSystemBus::~PrivateSystemBus() {
    QDBusConnection::disconnectFromBus(m_connectionName);
    // The manager goes first, being a client of the daemon.
    for (QProcess *process : {&m_manager, &m_daemon}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished();
        }
    }
}

QDBusConnection PrivateSystemBus::connection() const {
    return QDBusConnection::connectToBus(m_address, m_connectionName);
}

QStringList PrivateSystemBus::inhibitors() const {
    QDBusMessage list = QDBusMessage::createMethodCall(
        loginManager, QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = connection().call(list);
    // A failure becomes an entry, so that it can't pass for "no locks held".
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {QStringLiteral("failed: ") + reply.errorMessage()};
    QStringList held;
    // Must stay const: on a non-const QDBusArgument, beginStructure() would start writing instead
    // of reading.
    const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        array.beginStructure();
        // The fields come out in the order of the reply's signature, so uid and pid are read too,
        // though not returned.
        array >> what >> who >> why >> mode >> uid >> pid;
        array.endStructure();
        held << QStringList{what, who, why, mode}.join(u'|');
    }
    array.endArray();
    return held;
}
