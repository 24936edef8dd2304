// A job on a thread of its own, as the starter sees it: its progress as it goes, a stop asked
// half way, what it throws thrown at Finish, its end told once from its own thread, a job let go
// while it runs, and the work done all the same when no thread can be had. Under
// ThreadSanitizer, every field the two threads share.
#include "platform/background_job.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr int steps = 200;

// Steps until done or told to stop, each step a millisecond.
struct Stepper {
    std::atomic<int> done{0};
    std::thread::id ranOn;
    bool operator()(const BackgroundJob::Progress &progress) {
        ranOn = std::this_thread::get_id();
        for (int i = 1; i <= steps; ++i) {
            std::this_thread::sleep_for(1ms);
            done = i;
            if (!progress(double(i) / steps))
                return false;
        }
        return true;
    }
};

} // namespace

class TestBackgroundJob : public QObject {
    Q_OBJECT
private slots:
    void runsToItsEndOnAThreadOfItsOwn();
    void aStopHalfWayStopsIt();
    void whatItThrowsIsThrownAtFinish();
    void aJobLetGoWhileItRunsIsStoppedAndJoined();
    void withNoThreadItRunsHere();
};

void TestBackgroundJob::runsToItsEndOnAThreadOfItsOwn() {
    Stepper stepper;
    std::atomic<int> endsTold{0};
    BackgroundJob job(std::ref(stepper), [&] { ++endsTold; });
    double last = 0;
    while (!job.Ended()) {
        const double done = job.Done();
        QVERIFY(done >= last);
        last = done;
        std::this_thread::sleep_for(1ms);
    }
    QVERIFY(job.Finish());
    QCOMPARE(job.Done(), 1.0);
    QCOMPARE(stepper.done.load(), steps);
    QVERIFY(stepper.ranOn != std::this_thread::get_id());
    QCOMPARE(endsTold.load(), 1);
}

void TestBackgroundJob::aStopHalfWayStopsIt() {
    Stepper stepper;
    BackgroundJob job(std::ref(stepper));
    while (job.Done() < 0.5)
        std::this_thread::sleep_for(1ms);
    job.Stop();
    QVERIFY(!job.Finish());
    QVERIFY2(stepper.done >= steps / 2 && stepper.done < steps,
             qPrintable(QString::number(stepper.done)));
    QVERIFY(job.Ended());
}

void TestBackgroundJob::whatItThrowsIsThrownAtFinish() {
    BackgroundJob job([](const BackgroundJob::Progress &progress) -> bool {
        progress(0.25);
        throw std::runtime_error("the disk is full");
    });
    try {
        job.Finish();
        QFAIL("nothing was thrown");
    } catch (const std::runtime_error &error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("the disk is full"));
    }
    QCOMPARE(job.Done(), 0.25);
}

void TestBackgroundJob::aJobLetGoWhileItRunsIsStoppedAndJoined() {
    Stepper stepper;
    {
        BackgroundJob job(std::ref(stepper));
        while (stepper.done == 0)
            std::this_thread::sleep_for(1ms);
    }
    QVERIFY(stepper.done < steps);
}

void TestBackgroundJob::withNoThreadItRunsHere() {
    WorkerThread::FailNextStartForTesting();
    Stepper stepper;
    bool told = false;
    BackgroundJob job(std::ref(stepper), [&] { told = true; });
    QVERIFY(job.Ended());
    QVERIFY(told);
    QCOMPARE(stepper.ranOn, std::this_thread::get_id());
    QVERIFY(job.Finish());
}

QTEST_GUILESS_MAIN(TestBackgroundJob)
#include "tst_background_job.moc"
