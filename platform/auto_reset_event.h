// An auto-reset event: Set wakes one waiter, or the next one to wait if none waits yet, and the
// event resets itself as that waiter goes on. Safe from any thread.
#pragma once

#include <condition_variable>
#include <mutex>

class AutoResetEvent {
public:
    void Set() {
        {
            std::lock_guard lock(m_mutex);
            m_signalled = true;
        }
        m_wake.notify_one();
    }

    // Waits without limit until the event is set, then resets it.
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_signalled; });
        m_signalled = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_signalled = false; // guarded by m_mutex
};
