#include "platform/worker_thread.h"

#include <atomic>
#include <system_error>

namespace {
std::atomic<bool> failNextStart{false};
}

bool WorkerThread::Start(std::function<void()> body) {
    if (m_thread.joinable() || failNextStart.exchange(false))
        return false;
    try {
        m_thread = std::thread(std::move(body));
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void WorkerThread::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

void WorkerThread::FailNextStartForTesting() {
    failNextStart = true;
}
