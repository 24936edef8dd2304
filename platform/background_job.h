// A piece of work on a worker thread of its own, looked at from the thread that started it: how
// far it has got, a request to stop it, whether it has ended, and how it ended, what it threw
// included.
//
// Threads: the thread that makes the object calls every member. The job's thread reaches it only
// through the progress the work is given (which stores the share done and reads the request to
// stop) and at the work's end, where it stores the outcome, then sets `ended`, then calls
// onEnded. Atomics order all of it: the outcome is read only once `ended` has been seen set.
#pragma once

#include "platform/worker_thread.h"

#include <atomic>
#include <exception>
#include <functional>

class BackgroundJob {
public:
    // Called by the work after each step with the share of it done (0 to 1); false: stop now.
    using Progress = std::function<bool(double done)>;
    // The work: true when it ran to its end, false when it stopped because progress said so.
    using Work = std::function<bool(const Progress &progress)>;

    // Starts work on a new thread; onEnded runs on that thread once the work has ended, to wake
    // the starter. With no thread to be had, the work runs here before the constructor returns.
    explicit BackgroundJob(Work work, std::function<void()> onEnded = {});
    // Asks the work to stop and waits for it.
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob &) = delete;
    BackgroundJob &operator=(const BackgroundJob &) = delete;

    // The share done that the work told last.
    double Done() const noexcept;
    bool Ended() const noexcept { return m_ended.load(); }
    // Asks the work to stop at its next step.
    void Stop() noexcept { m_stop.store(true); }
    // Waits for the work to end: true when it ran to its end, false when it stopped. What it
    // threw is thrown here.
    bool Finish();

private:
    void Run();

    Work m_work;
    std::function<void()> m_onEnded;
    std::atomic<int> m_steps{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    bool m_result = false;        // written by the job's thread before m_ended
    std::exception_ptr m_failure; // likewise
    WorkerThread m_thread;        // last: joined before the rest goes
};
