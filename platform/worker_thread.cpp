/*
 * Turns a failed thread launch into a false return; a thread that has finished still blocks Start
 * until Join.
 */
#include "platform/worker_thread.h"

#include <atomic>
#include <cstddef>
#include <system_error>

#include <pthread.h>

namespace {
std::atomic<bool> failNextStart{false};
}

bool WorkerThread::Start(std::function<void()> body) {
    // Joinable is tested first, so a Start refused for an unjoined thread leaves a forced failure
    // pending.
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

void WorkerThread::NameThisThread(const char *name) {
    // pthread_setname_np rejects an overlong name outright, so a 20-byte name is cut to 15 plus
    // the terminator.
    char kept[16] = {};
    for (std::size_t i = 0; i + 1 < sizeof kept && name[i] != '\0'; ++i)
        kept[i] = name[i];
    pthread_setname_np(pthread_self(), kept);
}
