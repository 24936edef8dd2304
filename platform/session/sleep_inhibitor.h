// Keeps the machine from sleeping, and the session from going idle, while it is held: an
// inhibitor lock of the login manager (systemd-logind's Inhibit("sleep:idle", who, why, "block"))
// on the system bus. The lock is a file descriptor the manager hands back: holding it is holding
// the lock, and closing it, or the process's end however it comes, releases it. Nothing polls.
// Without a system bus, or without a login manager on it (a container, a build machine), nothing
// is held and nothing is told: the program works as before, the desktop free to sleep.
//
// Threads: the thread that made it (the window thread) makes every call, and the manager's answer
// comes on its event loop. The question is asked without waiting, so no call here waits on the
// bus (the first hold connects to it, a local socket). The system bus is not touched before the
// first hold, nor at all when its socket is not there: Qt's D-Bus thread is started only for a
// bus that can answer.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <optional>

class QDBusPendingCallWatcher;

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    // On the system bus, or on the bus given (a test's own).
    SleepInhibitor(QString who, QString why, QObject *parent = nullptr);
    SleepInhibitor(const QDBusConnection &bus, QString who, QString why, QObject *parent = nullptr);
    // Releases the lock.
    ~SleepInhibitor() override;

    // Asks for the lock unless it is held or asked for already; it is held once the manager
    // answers, if release has not come in between. A manager that refuses, or none, leaves it
    // unheld, silently.
    void hold();
    // Closes the lock's descriptor; an answer still to come is let go as it arrives.
    void release();
    // The manager's descriptor is held now.
    bool isHeld() const { return m_lock.isValid(); }

signals:
    // The manager answered a question: held, or refused (isHeld says which).
    void answered();

private:
    void takeAnswer(QDBusPendingCallWatcher *watcher);

    std::optional<QDBusConnection> m_bus; // the bus given, or the system bus once first held
    bool m_systemBus = false;             // the system bus is to be had at the first hold
    QString m_who;
    QString m_why;
    bool m_wanted = false;                       // held, or to be held once the answer comes
    QDBusPendingCallWatcher *m_asking = nullptr; // the question not yet answered
    QDBusUnixFileDescriptor m_lock;              // the lock; invalid when not held
};
