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

    // The period the system timer really runs at: periods below the shortest one tick at it.
    // Old desktop timers ticked every 10 to 16 ms at best; 16 ms is also a display's frame, so
    // a 1 ms waveform timer moves the picture at the screen's own pace, with a third fewer
    // wake-ups of the window thread than at 10 ms.
    static constexpr int shortestPeriod = 16;

signals:
    void tick();

private:
    QTimer m_timer;
    int m_period = 0;
};
