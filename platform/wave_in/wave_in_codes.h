// What the wave-input calls answer and the number of the default device: shared by the calls
// and the backends that serve them.
#pragma once

#include <cstdint>

using MMRESULT = std::uint32_t;

// Result codes. 0 is success; each failure has a code of its own.
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;       // unspecified failure of the device
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2; // no device of that number
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 3;   // the device is busy
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 4; // not an open device
inline constexpr MMRESULT MMSYSERR_NODRIVER = 5;    // the device is gone
inline constexpr MMRESULT MMSYSERR_NOMEM = 6;       // memory could not be had
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 7;   // open flags that make no sense
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 8;  // a null pointer or a size that does not fit
inline constexpr MMRESULT WAVERR_BADFORMAT = 9;     // the device can't capture exactly that format
inline constexpr MMRESULT WAVERR_STILLPLAYING = 10; // the buffer (or a buffer) is still queued
inline constexpr MMRESULT WAVERR_UNPREPARED = 11;   // the buffer is not prepared
inline constexpr MMRESULT WAVERR_BADCALLER = 12;    // not allowed from inside a notification

inline constexpr std::uint32_t WAVE_MAPPER = 0xFFFFFFFFu; // the default input device
