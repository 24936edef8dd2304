// The wave-output layer: sound to an output device, from caller-owned buffers that come back one
// by one with a completion notice once the device has taken them.
//
// Threads. Every call is safe from any thread. A notification (a callback function, or the event
// being set) comes from the device's driver thread (the sound server's loop, or on ALSA a thread
// of the device's own), except the WOM_DONE of the buffers that waveOutReset hands back, which
// come from inside that call, and WOM_CLOSE, which comes from inside waveOutClose. Over a sound
// server one thread serves every device of the process, so a callback that blocks holds them all
// up. Inside a callback function the callee may call waveOutPrepareHeader,
// waveOutUnprepareHeader, waveOutWrite and waveOutGetPosition on the same device; waveOutPause,
// waveOutRestart, waveOutReset and waveOutClose from inside a callback return WAVERR_BADCALLER,
// and so does waveOutOpen: each may wait for the driver thread, the very one that calls back.
//
// Which calls wait. waveOutOpen opens the device, a round trip to the server; waveOutReset and
// waveOutClose wait until the device has let go of every buffer. The others return at once.
//
// Devices. Whenever a sound server answers (PulseAudio, or PipeWire through its pulse server), the
// one device is a playback stream on the server's default sink, unless the environment has
// TINGLAN_AUDIO=alsa; otherwise, ALSA's default PCM: the choice is the wave-input layer's own.
//
// Buffers. A prepared buffer is queued with waveOutWrite and played after the ones queued before
// it, with no gap while the queue holds sound. It comes back marked WHDR_DONE with one WOM_DONE
// once the device has taken the whole of it; the caller may then fill it and queue it again.
// waveOutPause holds the sound where it is and waveOutRestart goes on from there; waveOutReset
// drops everything queued and everything the device still holds, hands back every queued buffer,
// and sets the position to 0. A device opens playing: the first buffer is heard as soon as it is
// queued.
//
// Position. waveOutGetPosition tells the bytes the listener has heard since the open or the last
// reset: what the device has taken, less what still lies in front of the speaker. It stops
// growing once the last buffer queued has been heard.
//
// A device that disappears (the server gone, the stream ended from the server's side) ends
// playing: every queued buffer comes back done; waveOutWrite, waveOutPause, waveOutRestart and
// waveOutGetPosition then fail with MMSYSERR_NODRIVER, while waveOutReset and waveOutClose still
// succeed, so the device can always be released.
#pragma once

#include "platform/wave_in/wave_format.h"
#include "platform/wave_in/wave_in.h"
#include "platform/wave_in/wave_in_codes.h"

#include <cstdint>

class WaveOutStream; // one open device; owned by the layer
using HWAVEOUT = WaveOutStream *;

// Notifications. For WOM_DONE, dwParam1 is the WAVEHDR * that came back.
inline constexpr std::uint32_t WOM_OPEN = 1;
inline constexpr std::uint32_t WOM_CLOSE = 2;
inline constexpr std::uint32_t WOM_DONE = 3;

using WaveOutProc = void (*)(HWAVEOUT hwo, std::uint32_t uMsg, std::uintptr_t dwInstance,
                             std::uintptr_t dwParam1, std::uintptr_t dwParam2);

// The number of devices that can be opened for playback: 0 with no usable output.
std::uint32_t waveOutGetNumDevs();

// Opens device uDeviceID (WAVE_MAPPER or 0: the default output) for exactly the format given, with
// CALLBACK_NULL, CALLBACK_FUNCTION (dwCallback a WaveOutProc) or CALLBACK_EVENT (an
// AutoResetEvent *); WAVE_FORMAT_QUERY only asks. MMSYSERR_BADDEVICEID when there is no output.
MMRESULT waveOutOpen(HWAVEOUT *phwo, std::uint32_t uDeviceID, const WAVEFORMATEX *pwfx,
                     std::uintptr_t dwCallback, std::uintptr_t dwInstance, std::uint32_t fdwOpen);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR *pwh, std::uint32_t cbwh);
// Refuses a buffer still in the queue with WAVERR_STILLPLAYING.
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR *pwh, std::uint32_t cbwh);
// Queues dwBufferLength bytes of the buffer, whole frames of the format.
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR *pwh, std::uint32_t cbwh);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
MMRESULT waveOutReset(HWAVEOUT hwo);
// Refuses while buffers are queued with WAVERR_STILLPLAYING.
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME *pmmt, std::uint32_t cbmmt);
// Underruns recovered so far by every ALSA device of this process (the device ran dry and went on
// with what came next): a figure for tests and benches.
std::uint64_t waveOutUnderrunCount();
