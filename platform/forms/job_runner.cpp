// The job on a worker thread, the window thread waiting in an event loop of its own, and the
// progress dialog shown once the job has run past the dialog's delay.
#include "platform/forms/job_runner.h"

#include "platform/worker_thread.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

namespace {
constexpr int dialogDelayMs = 500;
constexpr int progressLookMs = 50; // how often the dialog's bar follows the job
constexpr int barSteps = 1000;
const QString cancelText = QStringLiteral("取消");

// What the two threads share; the job's thread writes done, result and failure before it sets
// ended, and the window thread reads them only after it has seen ended set.
struct JobState {
    std::atomic<int> steps{0}; // of barSteps
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    bool result = false;
    std::exception_ptr failure;
};
} // namespace

JobOutcome RunJob(QWidget *parent, const QString &title, const QString &text, const Job &job) {
    JobState state;
    const JobProgress progress = [&state](double done) {
        state.steps.store(int(std::lround(std::clamp(done, 0.0, 1.0) * barSteps)));
        return !state.stop.load();
    };
    QEventLoop loop;
    // The loop is quit from the job's thread by a posted call, which waits in the window thread's
    // queue if the loop has not started yet.
    const auto body = [&] {
        try {
            state.result = job(progress);
        } catch (...) {
            state.failure = std::current_exception();
        }
        state.ended.store(true);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    };
    WorkerThread worker;
    if (!worker.Start(body))
        body(); // no thread to be had: the work is done all the same, on this one
    if (!state.ended.load()) {
        // Until the dialog shows, the user's clicks wait: the window is not to be worked while
        // its take is saved.
        QTimer::singleShot(dialogDelayMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!state.ended.load()) {
        QProgressDialog dialog(text, cancelText, 0, barSteps, parent);
        dialog.setWindowTitle(title);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setMinimumDuration(0);
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        dialog.setValue(state.steps.load());
        // The dialog hides itself when cancelled; the user's input waits again until the job,
        // at its next step, has stopped.
        QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
            state.stop.store(true);
            loop.quit();
        });
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &dialog,
                         [&] { dialog.setValue(state.steps.load()); });
        look.start(progressLookMs);
        dialog.show();
        while (!state.ended.load())
            loop.exec(state.stop.load() ? QEventLoop::ExcludeUserInputEvents
                                        : QEventLoop::AllEvents);
    }
    worker.Join();
    if (state.failure)
        std::rethrow_exception(state.failure);
    return state.result ? JobOutcome::Done : JobOutcome::Cancelled;
}
