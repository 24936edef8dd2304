// A worker thread with a start that reports failure instead of throwing.
#pragma once

#include <functional>
#include <thread>

class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;
    ~WorkerThread() { Join(); }

    // Runs body on a new thread. False when the system can't start one (then nothing runs), or
    // when this worker still has a thread that has not been joined.
    bool Start(std::function<void()> body);

    // Waits for the thread to end; does nothing when none was started. Not from the thread itself.
    void Join();

    bool Started() const { return m_thread.joinable(); }

    // The next Start fails as if the system had no thread to give: for tests.
    static void FailNextStartForTesting();

    // Names the calling thread as the system shows it (at most 15 bytes are kept), so that its
    // share of the CPU can be told apart.
    static void NameThisThread(const char *name);

private:
    std::thread m_thread;
};
