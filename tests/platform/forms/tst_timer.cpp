/*
 * Drives a Timer through a real event loop and checks its period() and the ticks that arrive, in
 * real milliseconds. Most tests write periods or put the timer off, then count ticks over a fixed
 * window with TicksWithin or a lambda of their own. Bounds on those counts are loose, since a busy
 * machine delivers ticks late.
 */
#include "platform/forms/timer.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

namespace {
// Long enough for several ticks of the 20 and 30 ms periods used here: 150 / 20 leaves room for 7.
constexpr int settleMs = 150;

// Ticks counted while the event loop runs for ms milliseconds.
int TicksWithin(Timer &timer, int ms) {
    int ticks = 0;
    const auto connection = QObject::connect(&timer, &Timer::tick, [&ticks] { ++ticks; });
    QTest::qWait(ms);
    // The lambda holds a reference to the local count, so it must be gone before this returns; a
    // later tick would write to a dead variable.
    QObject::disconnect(connection);
    return ticks;
}
} // namespace

class TestTimer : public QObject {
    Q_OBJECT
private slots:
    void writes_data();
    void writes();
    void rewritingThePeriodDoesNotRestart();
    void newPeriodRestarts();
    void putOffMoreOftenThanItsPeriodNeverTicks();
    void putOffLeavesAStoppedTimerStopped();
    void shortPeriodsTickAtTheShortestOne();
    void ticksOnTheOwnersThread();
};

void TestTimer::writes_data() {
    // Periods are written in list order with no event loop between them, so only the state after
    // the last write is judged.
    QTest::addColumn<QList<int>>("periods");
    QTest::addColumn<int>("period");
    QTest::addColumn<bool>("ticks");
    QTest::newRow("stopped at first") << QList<int>{} << 0 << false;
    QTest::newRow("above 0 runs") << QList<int>{20} << 20 << true;
    QTest::newRow("negative counts as 0") << QList<int>{-5} << 0 << false;
    QTest::newRow("0 stops") << QList<int>{20, 0} << 0 << false;
    QTest::newRow("negative stops") << QList<int>{20, -1} << 0 << false;
    QTest::newRow("starts again") << QList<int>{20, 0, 30} << 30 << true;
}

void TestTimer::writes() {
    QFETCH(QList<int>, periods);
    QFETCH(int, period);
    QFETCH(bool, ticks);
    Timer timer;
    for (int p : periods)
        timer.setPeriod(p);
    QCOMPARE(timer.period(), period);
    QCOMPARE(TicksWithin(timer, settleMs) > 0, ticks);
}

void TestTimer::rewritingThePeriodDoesNotRestart() {
    // Rewritten faster than it ticks: a restart on every write would never let it tick.
    Timer timer;
    timer.setPeriod(60);
    int ticks = 0;
    connect(&timer, &Timer::tick, [&ticks] { ++ticks; });
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 400) {
        QTest::qWait(20);
        timer.setPeriod(60);
    }
    // About 6 ticks fit in 400 ms; asking for 2 allows for delays and still shows that the timer
    // repeats.
    QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));
    QCOMPARE(timer.period(), 60);
}

void TestTimer::newPeriodRestarts() {
    Timer timer;
    timer.setPeriod(100000);
    QCOMPARE(TicksWithin(timer, 50), 0);
    // Had the old wait been kept, the first tick would be some 100 s away, far outside the window.
    timer.setPeriod(20);
    QVERIFY(TicksWithin(timer, settleMs) > 0);
}

// Put off every 20 ms, a 60 ms timer never ticks; left alone, it ticks a whole period after the
// last put-off, and then at its period again.
void TestTimer::putOffMoreOftenThanItsPeriodNeverTicks() {
    Timer timer;
    timer.setPeriod(60);
    QList<qint64> ticks;
    QElapsedTimer clock;
    clock.start();
    connect(&timer, &Timer::tick, [&] { ticks << clock.elapsed(); });
    while (clock.elapsed() < 400) {
        QTest::qWait(20);
        timer.putOff();
    }
    QVERIFY2(ticks.isEmpty(), qPrintable(QString::number(ticks.size())));
    QCOMPARE(timer.period(), 60);
    const qint64 lastPutOff = clock.elapsed();
    // The second tick shows that the timer goes on repeating after the delayed one.
    QTRY_VERIFY(ticks.size() >= 2);
    QVERIFY2(ticks[0] - lastPutOff >= 60, qPrintable(QString::number(ticks[0] - lastPutOff)));
}

void TestTimer::putOffLeavesAStoppedTimerStopped() {
    Timer timer;
    timer.putOff();
    QCOMPARE(TicksWithin(timer, settleMs), 0);
    // Now a timer that has run and been stopped, where above it had never started.
    timer.setPeriod(20);
    timer.setPeriod(0);
    timer.putOff();
    QCOMPARE(timer.period(), 0);
    QCOMPARE(TicksWithin(timer, settleMs), 0);
}

void TestTimer::shortPeriodsTickAtTheShortestOne() {
    Timer timer;
    timer.setPeriod(1);
    QCOMPARE(timer.period(), 1);
    constexpr int windowMs = 300;
    // With a shortest period of 16, the limit below is 300 / 16 = 18 in whole numbers, plus 5 to
    // spare: 23.
    const int ticks = TicksWithin(timer, windowMs);
    // Every millisecond would be near 300; every 16 ms at most about 19.
    QVERIFY2(ticks > 0 && ticks <= windowMs / Timer::shortestPeriod() + 5,
             qPrintable(QString::number(ticks)));
}

void TestTimer::ticksOnTheOwnersThread() {
    Timer timer;
    QThread *thread = nullptr;
    // Connected without a context object, the lambda runs directly in whichever thread emits the
    // tick, so it records that thread.
    connect(&timer, &Timer::tick, [&thread] { thread = QThread::currentThread(); });
    timer.setPeriod(10);
    QTRY_VERIFY(thread != nullptr);
    QCOMPARE(thread, timer.thread());
}

QTEST_GUILESS_MAIN(TestTimer)
#include "tst_timer.moc"
