/*
 * Drives form ticks from one QTimer whose interval is raised, when set, to at least a screen
 * frame. The period as written is kept apart from that interval, so callers read back what they
 * set.
 */
#include "platform/forms/timer.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {
constexpr int periodWithoutScreen = 16;
}

int Timer::shortestPeriod() {
    const QScreen *screen = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    const double rate = screen != nullptr ? screen->refreshRate() : 0;
    // Written this way round, the test also turns away a rate that is not a number.
    if (!(rate >= 1))
        return periodWithoutScreen;
    // Rounded up: 60 Hz gives 16.67, so 17 ms.
    return std::max(1, int(std::ceil(1000 / rate)));
}

Timer::Timer(QObject *parent)
    : QObject(parent) {
    // A precise timer keeps short periods from being stretched to the coarse timer's 5 %.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Timer::tick);
}

void Timer::putOff() {
    // Without an argument, start() reuses the interval setPeriod last gave, already raised.
    if (m_period > 0)
        m_timer.start();
}

void Timer::setPeriod(int milliseconds) {
    const int period = std::max(milliseconds, 0);
    if (period == m_period)
        return;
    m_period = period;
    m_timer.stop();
    if (period > 0)
        m_timer.start(std::max(period, shortestPeriod()));
}
