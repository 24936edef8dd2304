// A system bus of the test's own (a dbus-daemon on a socket in a private folder), and on it,
// when asked for, the login manager's standard test double: python3-dbusmock's logind template,
// whose ListInhibitors tells the locks it handed out and which of them are still held (one whose
// descriptor closed is gone from the list). Both end with the object.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class PrivateSystemBus {
public:
    enum class Manager { LoginManager, None };
    explicit PrivateSystemBus(Manager manager = Manager::LoginManager);
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus &) = delete;
    PrivateSystemBus &operator=(const PrivateSystemBus &) = delete;

    // Empty when the bus or the manager did not start; problem() then says why.
    QString address() const { return m_address; }
    QString problem() const { return m_problem; }
    // A connection of the test's own to the bus.
    QDBusConnection connection() const;

    // The inhibitors held now, each as "what|who|why|mode"; "failed: ..." when it can't be asked.
    QStringList inhibitors() const;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_manager;
    QString m_address;
    QString m_problem;
    QString m_connectionName;
};
