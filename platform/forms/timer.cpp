#include "platform/forms/timer.h"

#include <algorithm>

Timer::Timer(QObject *parent)
    : QObject(parent) {
    // A precise timer keeps short periods from being stretched to the coarse timer's 5 %.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Timer::tick);
}

void Timer::setPeriod(int milliseconds) {
    const int period = std::max(milliseconds, 0);
    if (period == m_period)
        return;
    m_period = period;
    m_timer.stop();
    if (period > 0)
        m_timer.start(std::max(period, shortestPeriod));
}
