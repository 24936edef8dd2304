// The wave-input layer: sound from an input device, delivered into caller-owned buffers that come
// back one by one with a completion notice.
//
// Threads. Every call is safe from any thread. A notification (a callback function, or the event
// being set) comes from the device's driver thread, never from inside a call made by the caller,
// except WIM_CLOSE, which comes from inside waveInClose. Over ALSA each device has a driver thread
// of its own; over a sound server one thread serves every device, so a callback that blocks holds
// up the others too, and a waveInOpen or waveInGetNumDevs made meanwhile on any thread. Inside a
// callback function the callee may call waveInUnprepareHeader, waveInPrepareHeader,
// waveInAddBuffer, waveInStart and waveInGetPosition on the same device; waveInStop, waveInReset
// and waveInClose from inside a callback return WAVERR_BADCALLER instead of deadlocking, and so
// does waveInOpen, while waveInGetNumDevs answers 0 there: both may wait for a sound server's
// answer, which that very thread delivers.
//
// Which calls wait. waveInStop, waveInReset and waveInClose wait for the driver thread to do the
// work and deliver the notices it raises (a callback that blocks holds them up); waveInOpen and
// waveInGetNumDevs open the device, which may be a round trip to a sound server. waveInGetDevCaps
// and waveInGetStreamDevCaps answer from what the layer holds; the others only queue work for the
// driver and return at once.
//
// Devices. Whenever a sound server answers (PulseAudio, or PipeWire through its pulse server),
// devices are opened on it, unless the environment has TINGLAN_AUDIO=alsa; otherwise on ALSA.
// waveInGetNumDevs reads the devices anew and numbers them from 0: on a server its sources, the
// monitors of its sinks among them; on ALSA the capture devices that ALSA's name hints list, its
// default PCM first. The numbers hold until the next waveInGetNumDevs: waveInGetDevCaps answers
// from that reading without waiting, and waveInOpen of a number opens the device it named then,
// or fails with MMSYSERR_BADDEVICEID once that device has gone (never another in its place); an
// open before any count counts first, so that device 0 is the first device.
// WAVE_MAPPER is the default device as the desktop chooses it at each open.
//
// Device notices. WIM_DEVICECHANGE comes like WIM_DATA, from the driver thread, when the device
// under an open stream has changed: the server moved the stream to another device (the one it
// recorded from went away, or the user moved it), or the device was muted or unmuted. Inside the
// callback the callee may call waveInGetStreamDevCaps, which tells what the stream records from
// now. The function given to waveInSetDevicesNotice is called whenever the server's devices may
// have changed (one plugged in or out, a new default, the server gone): on the server's event
// thread, which serves the open devices too, so it must do little, never wait, and call nothing of
// the layer; the list is read again with waveInGetNumDevs from another thread. ALSA gives no such
// notices.
//
// Buffers. A prepared buffer is queued with waveInAddBuffer; the device fills queued buffers in
// the order queued, writing each as the device delivers its periods, so a reader may look at a
// buffer while it fills. A full buffer comes back marked WHDR_DONE with one WIM_DATA, in order.
// waveInStop hands back the buffer being filled with what it holds and keeps the rest queued;
// waveInReset hands back every queued buffer (each marked done, each with one WIM_DATA) and sets
// the position to 0. When waveInStop or waveInReset returns to a caller outside the driver thread,
// every WIM_DATA for a buffer it handed back has been delivered and its callback has returned.
//
// A device that disappears (unplugged, sound server gone) ends capturing: every queued buffer
// comes back done with what it holds; waveInAddBuffer, waveInStart and waveInGetPosition then fail
// with MMSYSERR_NODRIVER, while waveInStop, waveInReset and waveInClose still succeed, so the
// device can always be released.
#pragma once

#include "platform/wave_in/wave_format.h"
#include "platform/wave_in/wave_in_codes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class WaveInStream; // one open device; owned by the layer
using HWAVEIN = WaveInStream *;

// waveInOpen flags
inline constexpr std::uint32_t CALLBACK_NULL = 0x0;
inline constexpr std::uint32_t CALLBACK_FUNCTION = 0x1; // dwCallback is a WaveInProc
inline constexpr std::uint32_t CALLBACK_EVENT = 0x2;    // dwCallback is an AutoResetEvent *
inline constexpr std::uint32_t CALLBACK_TYPEMASK = 0x3;
inline constexpr std::uint32_t WAVE_FORMAT_QUERY = 0x10; // only ask whether the format is taken

// Notifications. For WIM_DATA, dwParam1 is the WAVEHDR * that came back.
inline constexpr std::uint32_t WIM_OPEN = 1;
inline constexpr std::uint32_t WIM_CLOSE = 2;
inline constexpr std::uint32_t WIM_DATA = 3;
inline constexpr std::uint32_t WIM_DEVICECHANGE = 4; // no parameters

using WaveInProc = void (*)(HWAVEIN hwi, std::uint32_t uMsg, std::uintptr_t dwInstance,
                            std::uintptr_t dwParam1, std::uintptr_t dwParam2);

// Header flags
inline constexpr std::uint32_t WHDR_DONE = 0x1;     // the device has handed the buffer back
inline constexpr std::uint32_t WHDR_PREPARED = 0x2; // prepared with waveInPrepareHeader
inline constexpr std::uint32_t WHDR_INQUEUE = 0x10; // in the device's queue

// A caller-owned buffer. dwFlags is atomic because the owner may test it (is it done?) while the
// driver thread changes it; every other field belongs to the driver while the buffer is queued.
struct WAVEHDR {
    char *lpData = nullptr;
    std::uint32_t dwBufferLength = 0;
    std::uint32_t dwBytesRecorded = 0;
    std::uintptr_t dwUser = 0;
    std::atomic<std::uint32_t> dwFlags{0};
    void *reserved = nullptr; // the layer's own
};

inline constexpr std::uint32_t TIME_BYTES = 4;

struct MMTIME {
    std::uint32_t wType = TIME_BYTES;
    std::uint64_t cb = 0; // bytes delivered into buffers since open or the last reset
};

// What a device is. The names come from the system as they are: they may be empty, long, or hold
// any characters.
inline constexpr std::uint32_t WAVEIN_INPUT = 0;   // a microphone, a line in
inline constexpr std::uint32_t WAVEIN_MONITOR = 1; // what an output device plays
struct WAVEINCAPS {
    std::string szPname; // the device's description, as the desktop shows it
    std::string szId;    // the system's own name for it, which stays while it is plugged in
    std::uint32_t dwKind = WAVEIN_INPUT;
    std::string szMonitorOf; // for a monitor, the description of the output device it plays
    bool fMuted = false;     // the device is muted: what it records is silence
};

// The number of devices that can be opened for capture: 0 on a machine with no usable input.
std::uint32_t waveInGetNumDevs();
// The device numbered so by the last waveInGetNumDevs; for WAVE_MAPPER, the default device then.
// Never waits.
MMRESULT waveInGetDevCaps(std::uint32_t uDeviceID, WAVEINCAPS *pwic, std::uint32_t cbwic);
// The device that an open stream records from now; the one it was opened on, for a backend that
// never moves a stream. Never waits.
MMRESULT waveInGetStreamDevCaps(HWAVEIN hwi, WAVEINCAPS *pwic, std::uint32_t cbwic);
// The one function told that the devices may have changed; an empty one tells none. Returns once
// a call of the one it replaces under way has returned: not from inside that function.
void waveInSetDevicesNotice(std::function<void()> notice);

// Opens device uDeviceID (WAVE_MAPPER or 0: the default device, which can be shared) for exactly
// the format given. With WAVE_FORMAT_QUERY, phwi may be null and only the answer is returned.
MMRESULT waveInOpen(HWAVEIN *phwi, std::uint32_t uDeviceID, const WAVEFORMATEX *pwfx,
                    std::uintptr_t dwCallback, std::uintptr_t dwInstance, std::uint32_t fdwOpen);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR *pwh, std::uint32_t cbwh);
// Refuses a buffer still in the queue with WAVERR_STILLPLAYING.
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR *pwh, std::uint32_t cbwh);
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR *pwh, std::uint32_t cbwh);
MMRESULT waveInStart(HWAVEIN hwi);
MMRESULT waveInStop(HWAVEIN hwi);
MMRESULT waveInReset(HWAVEIN hwi);
// Refuses while buffers are queued with WAVERR_STILLPLAYING.
MMRESULT waveInClose(HWAVEIN hwi);
MMRESULT waveInGetPosition(HWAVEIN hwi, MMTIME *pmmt, std::uint32_t cbmmt);
// Lets the device hand its sound over as late as `milliseconds` after taking it, in fewer, longer
// deliveries (the buffers still come back one by one, then several at once), so that a stream
// nobody watches closely wakes the process less; 0 goes back to the usual periods of about 20 ms.
// A hint: a device that can't do it goes on as before. No sound is lost or reordered either way.
// Queues the change for the driver and returns at once.
MMRESULT waveInSetLatency(HWAVEIN hwi, std::uint32_t milliseconds);

// Overruns recovered so far by every device of this process: a figure for tests and benches.
std::uint64_t waveInOverrunCount();
