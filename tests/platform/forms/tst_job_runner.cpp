// A job run beside the window: on a thread of its own, with the window's events going on; no
// dialog for a quick one; the progress dialog for a long one, whose 取消 stops it; what it throws
// thrown again on the window thread; and run all the same when no thread can be had.
#include "platform/forms/job_runner.h"

#include "platform/files/file_error.h"
#include "platform/worker_thread.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr int steps = 400;
constexpr auto stepTime = 5ms; // two seconds in all: long past the dialog's delay

// What the window thread saw while a job ran: the progress dialogs shown, and its timer's ticks.
struct Seen {
    int ticks = 0;
    QProgressDialog *dialog = nullptr;
    QString title, text, cancelText;
    int highest = 0;
};

class Watch {
public:
    // cancelAt: the bar's value at which 取消 is clicked; -1 never.
    explicit Watch(int cancelAt = -1) {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, cancelAt] {
            ++seen.ticks;
            auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible())
                return;
            seen.dialog = dialog;
            seen.title = dialog->windowTitle();
            seen.text = dialog->labelText();
            auto *cancel = dialog->findChild<QPushButton *>();
            seen.cancelText = cancel ? cancel->text() : QString();
            seen.highest = std::max(seen.highest, dialog->value());
            if (cancelAt >= 0 && dialog->value() >= cancelAt && cancel != nullptr)
                QTest::mouseClick(cancel, Qt::LeftButton);
        });
        m_timer.start(10);
    }
    Seen seen;

private:
    QTimer m_timer;
};

// Steps until done or told to stop; where it ran and how far it got are kept.
struct SteppingJob {
    std::atomic<int> done{0};
    std::thread::id ranOn;
    bool operator()(const JobProgress &progress) {
        ranOn = std::this_thread::get_id();
        for (int i = 1; i <= steps; ++i) {
            std::this_thread::sleep_for(stepTime);
            done = i;
            if (!progress(double(i) / steps))
                return false;
        }
        return true;
    }
};

} // namespace

class TestJobRunner : public QObject {
    Q_OBJECT
private slots:
    void aQuickJobShowsNoDialog();
    void aLongJobShowsItsProgressAndCancelStopsIt();
    void aLongJobRunsToItsEnd();
    void whatTheJobThrowsIsThrownHere();
    void withNoThreadTheJobRunsHere();

private:
    QWidget m_window;
};

void TestJobRunner::aQuickJobShowsNoDialog() {
    Watch watch;
    std::thread::id ranOn;
    const JobOutcome outcome = RunJob(&m_window, "保存录音", "正在保存", [&](const JobProgress &p) {
        ranOn = std::this_thread::get_id();
        return p(1.0);
    });
    QCOMPARE(outcome, JobOutcome::Done);
    QVERIFY(ranOn != std::this_thread::get_id());
    QCOMPARE(watch.seen.dialog, nullptr);
    QCOMPARE(m_window.findChildren<QProgressDialog *>().size(), 0);
}

void TestJobRunner::aLongJobShowsItsProgressAndCancelStopsIt() {
    Watch watch(steps / 2 * 1000 / steps);
    SteppingJob job;
    const JobOutcome outcome =
        RunJob(&m_window, "保存录音", "正在把录音保存为 FLAC 文件：\n/tmp/a.flac", std::ref(job));
    QCOMPARE(outcome, JobOutcome::Cancelled);
    QVERIFY(job.ranOn != std::this_thread::get_id());
    QVERIFY(watch.seen.dialog != nullptr);
    QCOMPARE(watch.seen.title, "保存录音");
    QCOMPARE(watch.seen.text, "正在把录音保存为 FLAC 文件：\n/tmp/a.flac");
    QCOMPARE(watch.seen.cancelText, "取消");
    // Stopped about half way, at the job's next step after the click.
    QVERIFY2(job.done >= steps / 2 && job.done < steps, qPrintable(QString::number(job.done)));
    QVERIFY(watch.seen.ticks > 10); // the window thread ran on beside the job
    QCOMPARE(m_window.findChildren<QProgressDialog *>().size(), 0);
}

void TestJobRunner::aLongJobRunsToItsEnd() {
    Watch watch;
    SteppingJob job;
    QCOMPARE(RunJob(&m_window, "保存录音", "正在保存", std::ref(job)), JobOutcome::Done);
    QCOMPARE(job.done.load(), steps);
    QVERIFY(watch.seen.dialog != nullptr);
    QVERIFY2(watch.seen.highest > 500, qPrintable(QString::number(watch.seen.highest)));
    QCOMPARE(m_window.findChildren<QProgressDialog *>().size(), 0);
}

void TestJobRunner::whatTheJobThrowsIsThrownHere() {
    const FileError thrown(FileErrorCause::DiskFull,
                           std::error_code(ENOSPC, std::system_category()), "/满/录音.flac");
    for (const auto wait : {0ms, 800ms}) {
        try {
            RunJob(&m_window, "保存录音", "正在保存", [&](const JobProgress &) -> bool {
                std::this_thread::sleep_for(wait);
                throw thrown;
            });
            QFAIL("nothing was thrown");
        } catch (const FileError &error) {
            QCOMPARE(error.cause(), FileErrorCause::DiskFull);
            QCOMPARE(error.path(), thrown.path());
        }
    }
}

void TestJobRunner::withNoThreadTheJobRunsHere() {
    WorkerThread::FailNextStartForTesting();
    std::thread::id ranOn;
    const JobOutcome outcome = RunJob(&m_window, "保存录音", "正在保存", [&](const JobProgress &p) {
        ranOn = std::this_thread::get_id();
        return p(1.0);
    });
    QCOMPARE(outcome, JobOutcome::Done);
    QCOMPARE(ranOn, std::this_thread::get_id());
}

QTEST_MAIN(TestJobRunner)
#include "tst_job_runner.moc"
