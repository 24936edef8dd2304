#include "platform/wave_in/lost_sound_watch.h"

#include <algorithm>

bool LostSoundWatch::Read(Clock::time_point now, std::size_t bytes) {
    if (!m_origin) {
        // The first sound was captured before it came: the clock starts when it is read.
        m_origin = now;
        m_bytes = 0;
        m_last = now;
        m_behindSince.reset();
        return false;
    }
    m_bytes += bytes;
    const Clock::duration heard = Heard();
    Clock::duration behind = now - *m_origin - heard;
    const Clock::duration drift = (now - m_last) * driftPpm / 1'000'000;
    m_last = now;
    if (behind < Clock::duration::zero()) {
        // Sound that came sooner than the first: its delay is the one to weigh from.
        *m_origin += behind;
        behind = Clock::duration::zero();
    } else {
        const Clock::duration follow = std::min(behind, drift);
        *m_origin += follow;
        behind -= follow;
    }
    if (behind <= allowance) {
        m_behindSince.reset();
        return false;
    }
    if (!m_behindSince) {
        m_behindSince = now;
        return false;
    }
    if (now - *m_behindSince < patience)
        return false;
    // Told once: the sound that comes from here on is weighed from now.
    *m_origin = now - heard;
    m_behindSince.reset();
    return true;
}

LostSoundWatch::Clock::duration LostSoundWatch::Heard() const {
    const std::uint64_t seconds = m_bytes / m_bytesPerSecond;
    const std::uint64_t rest = m_bytes % m_bytesPerSecond;
    return std::chrono::seconds(seconds) +
           std::chrono::nanoseconds(rest * 1'000'000'000 / m_bytesPerSecond);
}
