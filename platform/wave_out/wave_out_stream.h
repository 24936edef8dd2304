// One open output device, as the layer's calls see it: a backend's stream behind a handle.
//
// Threads. Every member is safe from any thread; Pause, Restart, Reset and the destructor are
// never called from a device's driver thread (the layer refuses them there). Each backend says
// which lock guards its fields.
#pragma once

#include "platform/wave_out/wave_out.h"

#include <cstdint>

class WaveOutStream {
public:
    struct Notify {
        std::uint32_t type = CALLBACK_NULL;
        std::uintptr_t callback = 0;
        std::uintptr_t instance = 0;
    };

    virtual ~WaveOutStream() = default;
    WaveOutStream(const WaveOutStream &) = delete;
    WaveOutStream &operator=(const WaveOutStream &) = delete;

    virtual MMRESULT Write(WAVEHDR *header) = 0;
    virtual MMRESULT Pause() = 0;
    virtual MMRESULT Restart() = 0;
    virtual MMRESULT Reset() = 0;
    virtual MMRESULT Position(std::uint64_t &heardBytes) = 0;
    virtual bool Queued(const WAVEHDR *header) = 0;
    virtual bool AnyQueued() = 0;
    void NotifyOpened() { Deliver(WOM_OPEN, nullptr); }
    void NotifyClosed() { Deliver(WOM_CLOSE, nullptr); }

protected:
    explicit WaveOutStream(const Notify &notify)
        : m_notify(notify) {}
    // Tells the caller, by its function or its event.
    void Deliver(std::uint32_t message, WAVEHDR *header);
    // Marks a buffer the device has let go of, and tells.
    void GiveBack(WAVEHDR *header);

private:
    const Notify m_notify;
};
