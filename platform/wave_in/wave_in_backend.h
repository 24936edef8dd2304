// What a wave-input backend implements for the layer: a source of sound for one open device, and
// the backend that counts, checks and opens devices.
#pragma once

#include "platform/wave_in/wave_format.h"
#include "platform/wave_in/wave_in_codes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class WaveInStream; // one open device of the layer, for a backend that drives it itself

enum class SourceStatus {
    Ok,
    Gone,          // the device has disappeared; nothing more will come from it
    DeviceChanged, // sound goes on, from another device or with the device's mute changed
};

struct WAVEINCAPS;

// The sound of one open device. Every member but Wake, ServeFromOwnThread and the destructor runs
// on the device's driver thread only: the stream's own, or, for a source served from a thread of
// its own, that thread.
class WaveInSource {
public:
    // The stream's turn on a source's own thread; Gone once the device has disappeared.
    using Serve = std::function<void(SourceStatus)>;

    // Not on the source's own thread: once it returns, that thread calls serve no more.
    virtual ~WaveInSource() = default;

    // A source with a thread of its own (a sound server's event loop, which may serve every open
    // device) keeps `serve` and returns true: that thread then calls it whenever sound has come,
    // Wake was called or the device has gone, Wait is never called, and the stream starts no
    // driver thread. False, the default: the stream's driver thread reads and waits.
    virtual bool ServeFromOwnThread(Serve) { return false; }

    virtual SourceStatus Start() = 0;
    // Drops whatever the device still holds; Start begins afresh.
    virtual void Stop() = 0;
    // Takes no more sound until Start. Sound taken before the pause and not yet handed over is
    // the take's: a device that can hold it (a server's corked stream) hands it over after Start;
    // by default the pause is a stop, and it goes. A device that loses sound as it resumes may go
    // on running meanwhile instead of stopping, and Start then drops what came meanwhile.
    virtual void Pause() { Stop(); }
    // Bytes the device holds now that Read can take without waiting.
    virtual std::size_t Captured() = 0;
    // Takes at most `capacity` bytes (whole frames) without waiting; `got` says how many.
    virtual SourceStatus Read(std::byte *into, std::size_t capacity, std::size_t &got) = 0;
    // Waits until Wake is called, or, with forData, until Read would find something.
    virtual SourceStatus Wait(bool forData) = 0;
    // How many bytes one read is worth: the size of the driver's staging buffer. 0 for a source
    // that is never read (its sound is pushed into the stream), which then needs no FIFO either.
    virtual std::size_t ReadSize() const = 0;

    // From any thread: ends a Wait now, or the next one at once; for a source served from its own
    // thread, has that thread call serve soon.
    virtual void Wake() = 0;

    // From any thread, never waiting: the device the sound comes from now. False when the source
    // can't tell (the layer then answers with the device it was opened on).
    virtual bool CurrentDevice(WAVEINCAPS &) { return false; }

    // How late the device may hand sound over: up to `milliseconds` after it was taken, in fewer
    // and longer deliveries, so that the driver wakes less; 0 for the usual periods. A source
    // that can't do it ignores it. From this stream's starts on too, until told otherwise.
    virtual void SetLatency(unsigned /*milliseconds*/) {}
};

// Which call of the layer is being made, for a backend that injects failures.
enum class WaveInCall {
    GetNumDevs,
    GetDevCaps,
    Open,
    Query,
    PrepareHeader,
    UnprepareHeader,
    AddBuffer,
    Start,
    Stop,
    Reset,
    Close,
    SetLatency,
    GetPosition,
};

// Safe from any thread.
class WaveInBackend {
public:
    virtual ~WaveInBackend() = default;

    // Reads the devices anew; the numbers hold until the next count.
    virtual std::uint32_t DeviceCount() = 0;
    // From the last count; never waits.
    virtual MMRESULT DeviceCaps(std::uint32_t deviceId, WAVEINCAPS &caps) = 0;
    // The format record has been checked already: PCM, 8 or 16 bits, consistent sizes.
    virtual MMRESULT Query(std::uint32_t deviceId, const WAVEFORMATEX &format) = 0;
    virtual MMRESULT OpenSource(std::uint32_t deviceId, const WAVEFORMATEX &format,
                                std::unique_ptr<WaveInSource> &source) = 0;

    // Every call of the layer passes here first; any code but MMSYSERR_NOERROR fails the call
    // before it does anything.
    virtual MMRESULT Intercept(WaveInCall) { return MMSYSERR_NOERROR; }
    // A device of this backend has been opened.
    virtual void Opened(const std::shared_ptr<WaveInStream> &) {}
};
