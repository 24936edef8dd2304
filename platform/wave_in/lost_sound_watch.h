// Tells when a device has lost sound without saying so. A sound server drops what a client has
// not read in time (its process frozen, or kept from the processor, for longer than the server
// holds) and then sends what it kept as if nothing had happened. So the sound that has come is
// weighed against the time gone by: sound that stays behind the clock by more than any delay on
// its way explains, for longer than a backlog takes to arrive, was lost.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// One thread at a time (the device's driver).
class LostSoundWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Sound further behind than this is missing, not late.
    static constexpr auto allowance = std::chrono::milliseconds(200);
    // ... once it has stayed that far behind for this long: a backlog has come by then.
    static constexpr auto patience = std::chrono::milliseconds(500);
    // A device clock slower than ours by up to this much (parts per million) is not losing sound.
    static constexpr std::int64_t driftPpm = 5000;

    explicit LostSoundWatch(std::uint32_t bytesPerSecond)
        : m_bytesPerSecond(bytesPerSecond) {}

    // The device starts again: the sound that comes next is weighed afresh.
    void Restart() { m_origin.reset(); }

    // `bytes` have been read at `now`. True once for every loss.
    bool Read(Clock::time_point now, std::size_t bytes);

private:
    Clock::duration Heard() const;

    const std::uint32_t m_bytesPerSecond;
    std::optional<Clock::time_point> m_origin; // when the sound heard since began, by our clock
    std::uint64_t m_bytes = 0;                 // heard since the first read after a restart
    Clock::time_point m_last;
    std::optional<Clock::time_point> m_behindSince;
};
