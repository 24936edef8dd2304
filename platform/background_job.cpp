// The work on its worker thread, its progress kept in steps of a thousandth.
#include "platform/background_job.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr int steps = 1000;
}

BackgroundJob::BackgroundJob(Work work, std::function<void()> onEnded)
    : m_work(std::move(work))
    , m_onEnded(std::move(onEnded)) {
    // With no thread, onEnded also runs here, before the caller has the finished object.
    if (!m_thread.Start([this] { Run(); }))
        Run();
}

BackgroundJob::~BackgroundJob() {
    // Only a request: Join still lasts until the work next calls progress and returns.
    Stop();
    m_thread.Join();
}

double BackgroundJob::Done() const noexcept {
    return double(m_steps.load()) / steps;
}

bool BackgroundJob::Finish() {
    // Joined first, since the outcome's members are not atomic.
    m_thread.Join();
    if (m_failure)
        std::rethrow_exception(m_failure);
    return m_result;
}

void BackgroundJob::Run() {
    const Progress progress = [this](double done) {
        // Clamped so that Done stays within 0 to 1: 0.4567 is stored as 457 and read back as
        // 0.457.
        m_steps.store(int(std::lround(std::clamp(done, 0.0, 1.0) * steps)));
        return !m_stop.load();
    };
    try {
        m_result = m_work(progress);
    } catch (...) {
        m_failure = std::current_exception();
    }
    // Set before onEnded, so that a starter it wakes finds Ended() true.
    m_ended.store(true);
    if (m_onEnded)
        m_onEnded();
}
