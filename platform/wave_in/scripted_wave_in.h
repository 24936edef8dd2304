// A wave-input device that a test drives, for what a real device can't produce on demand: a
// buffer that comes back holding 3 bytes, a call that fails with a given code, a device that
// vanishes at a chosen moment.
//
// While an instance lives, the wave-input layer (wave_in.h) opens this device instead of ALSA;
// everything else the layer promises (queue order, flags, notifications from the device's own
// driver thread, the position, what stop and reset hand back) holds unchanged. Its devices are
// driven either as ALSA's are, by a thread of each device's own, or as a sound server's are, by
// one thread of the backend's that serves every device. One instance at a time. Every member is
// safe from any thread.
#pragma once

#include "platform/wave_in/backend_choice.h"
#include "platform/wave_in/wave_in.h"

#include <cstddef>
#include <cstdint>

class ScriptedWaveIn {
public:
    // Which call of the layer: the same kinds the layer itself tells its backends.
    using Call = WaveInCall;

    enum class Driver {
        OwnThread,    // each device's stream runs a driver thread of its own
        SharedThread, // one thread of the backend serves every device's stream
    };

    explicit ScriptedWaveIn(Driver driver = Driver::OwnThread);
    ~ScriptedWaveIn();
    ScriptedWaveIn(const ScriptedWaveIn &) = delete;
    ScriptedWaveIn &operator=(const ScriptedWaveIn &) = delete;

    // How many devices waveInGetNumDevs reports and can be opened (1 unless told).
    void SetDeviceCount(std::uint32_t count);

    // After `skip` more calls of that kind have gone through, the next one returns `code` and does
    // nothing else. FailAlways makes every call of that kind fail until ClearFailures.
    void Fail(Call call, MMRESULT code, int skip = 0);
    void FailAlways(Call call, MMRESULT code);
    void ClearFailures();

    // The driver side, on the most recently opened device that is still open and started: writes
    // `bytes` bytes (copied from data, or a running byte counter when data is null) into the
    // queued buffers in order, handing back each one that fills. Returns the bytes taken, fewer
    // when the queue runs dry or the device is not running.
    std::uint32_t Deliver(std::uint32_t bytes, const void *data = nullptr);

    // Hands back the buffer at the head of the queue now, with whatever it holds (possibly 0
    // bytes). False when no buffer is queued.
    bool HandBack();

    // The device disappears, as if unplugged.
    void Disappear();

    // Returns once every notification raised so far has been delivered and its callback returned.
    void Flush();

    std::size_t QueuedBuffers() const; // buffers in the queue of the current device
    bool Running() const;              // the current device has been started and not stopped
    int OpenDevices() const;           // devices open now
    int CallCount(Call call) const;    // calls of that kind made so far, failed ones included
};
