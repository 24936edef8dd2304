// How the backends ask their devices to deliver sound: periods of about 20 ms, two seconds kept
// for a process that does not read in time, and a read worth a few periods.
#pragma once

#include <cstddef>

namespace capture_periods {
inline constexpr unsigned periodsPerSecond = 50;     // a period of at most about 20 ms
inline constexpr unsigned bufferMilliseconds = 2000; // rides out a process frozen for 1.5 s
inline constexpr std::size_t periodsPerRead = 4;     // an unpaced device is read in bigger pieces
} // namespace capture_periods
