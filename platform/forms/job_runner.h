// A long piece of work run off the window thread, with the window going on beside it: a save of
// a long take, or one onto a slow disk. If the work takes longer than about half a second, a
// progress dialog comes over the window saying what is being done and how far it has got, with a
// 取消 button that asks the work to stop.
//
// RunJob is called on the window thread and returns once the work has ended; meanwhile the
// window's events run (its timers and its painting; the user's input waits while no dialog
// shows, and the dialog is modal once it does). The job runs on a worker thread (BackgroundJob)
// and reaches this code only through its progress, which is safe from that thread.
#pragma once

#include "platform/background_job.h"

#include <QString>

class QWidget;

enum class JobOutcome { Done, Cancelled };

// Called by the job after each step with how much of it is done (0 to 1); false: stop now.
using JobProgress = BackgroundJob::Progress;
// The work: true when it ran to its end, false when it stopped because progress said so.
using Job = BackgroundJob::Work;

// Runs job, with the dialog (titled title, saying text) over parent once it has run for a while.
// What the job throws is thrown here, on the window thread, once it has ended.
JobOutcome RunJob(QWidget *parent, const QString &title, const QString &text, const Job &job);
