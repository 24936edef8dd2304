// A form timer: runs while its period is above 0 and ticks once per period on the thread that
// owns it (the window thread).
#pragma once

#include <QObject>
#include <QTimer>

class Timer : public QObject {
    Q_OBJECT
    Q_PROPERTY(int period READ period WRITE setPeriod)
public:
    explicit Timer(QObject *parent = nullptr);

    // The period last written, in milliseconds; 0 while stopped.
    int period() const { return m_period; }

    // A negative period counts as 0. Writing the period the timer already has does nothing, so
    // a running timer is not restarted; otherwise the timer stops and, above 0, starts afresh.
    void setPeriod(int milliseconds);

    // The period the system timer really runs at: periods below the shortest one tick at it,
    // one frame of the screen (rounded up to whole milliseconds), so that a 1 ms timer wakes the
    // window thread no more often than the screen can show. Without a screen, 16 ms, as old
    // desktop timers ticked at best.
    static int shortestPeriod();

    // A running timer starts its period afresh: its next tick comes a whole period from now, so
    // that a timer put off more often than its period never ticks. A stopped timer stays stopped.
    void putOff();

signals:
    void tick();

private:
    QTimer m_timer;
    int m_period = 0;
};
