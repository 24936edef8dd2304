/*
 * Keeps one atomic total for the process, raised and read without a lock.
 */
#include "platform/wave_in/overrun_count.h"

#include "platform/wave_in/wave_in.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> overruns{0};
} // namespace

void CountWaveInOverrun() {
    ++overruns;
}

std::uint64_t waveInOverrunCount() {
    return overruns.load();
}
