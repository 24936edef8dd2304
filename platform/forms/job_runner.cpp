// The job on its worker thread (BackgroundJob), the window thread waiting in an event loop of its
// own, and the progress dialog shown once the job has run past the dialog's delay.
#include "platform/forms/job_runner.h"

#include "platform/background_job.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <cmath>

namespace {
constexpr int dialogDelayMs = 500;
constexpr int progressLookMs = 50; // how often the dialog's bar follows the job
constexpr int barSteps = 1000;
const QString cancelText = QStringLiteral("取消");
} // namespace

JobOutcome RunJob(QWidget *parent, const QString &title, const QString &text, const Job &job) {
    QEventLoop loop;
    // The job's end quits the loop by a posted call, which waits in the window thread's queue if
    // the loop is not running yet; the job is joined before the loop goes.
    BackgroundJob running(job, [&loop] {
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!running.Ended()) {
        // Until the dialog shows, the user's clicks wait: the window is not to be worked while
        // its take is saved.
        QTimer::singleShot(dialogDelayMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!running.Ended()) {
        QProgressDialog dialog(text, cancelText, 0, barSteps, parent);
        dialog.setWindowTitle(title);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setMinimumDuration(0);
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
        const auto follow = [&] {
            dialog.setValue(int(std::lround(running.Done() * barSteps)));
        };
        follow();
        // The dialog hides itself when cancelled; the user's input waits again until the job,
        // at its next step, has stopped.
        bool stopping = false;
        QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
            stopping = true;
            running.Stop();
            loop.quit();
        });
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &dialog, follow);
        look.start(progressLookMs);
        dialog.show();
        while (!running.Ended())
            loop.exec(stopping ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    }
    return running.Finish() ? JobOutcome::Done : JobOutcome::Cancelled;
}
