// Pauses the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

// Sleeps for at least the given time; scheduling may lengthen it.
inline void PauseMilliseconds(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
