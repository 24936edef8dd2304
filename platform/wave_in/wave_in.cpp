// The wave-input calls: they check their arguments, find the open device behind a handle and
// hand the work to it.
#include "platform/wave_in/wave_in.h"

#include "platform/wave_in/alsa_capture_source.h"
#include "platform/wave_in/backend_choice.h"
#include "platform/wave_in/pulse_capture_source.h"
#include "platform/wave_in/wave_in_stream.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// The open devices and the backend that opens new ones.
struct Registry {
    // Held only to look up or change the two fields below. waveInOpen and waveInClose hold a
    // reference of their own when they erase a stream, so its destructor doesn't run under this
    // lock.
    std::mutex mutex;
    // The key is the handle the caller gets. The shared pointer lets a call in progress outlive
    // the erasing of its entry by another thread.
    std::unordered_map<WaveInStream *, std::shared_ptr<WaveInStream>> open; // guarded by mutex
    std::shared_ptr<WaveInBackend> installed;                               // guarded by mutex
};

// The devices notice: set under `mutex`, called under `calling`, so that a notice replaced has
// returned once waveInSetDevicesNotice does.
struct DevicesNotice {
    std::mutex mutex;
    // Held for the whole of a notice's call, while `mutex` is held only to swap or copy the
    // pointer, so a replacement can be stored while the old notice still runs.
    std::mutex calling;
    std::shared_ptr<const std::function<void()>> notice; // guarded by mutex
};

DevicesNotice &TheDevicesNotice() {
    // Left allocated for good, so a thread that reports a change during process exit still finds
    // live mutexes.
    static auto *notice = new DevicesNotice;
    return *notice;
}

// Never destroyed: a device left open at exit keeps its driver thread to the end.
Registry &TheRegistry() {
    static auto *registry = new Registry;
    return *registry;
}

std::shared_ptr<WaveInStream> Find(HWAVEIN hwi) {
    Registry &registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // The handle is only compared as a key, not dereferenced, so a null or already closed one
    // gives null here instead of touching freed memory.
    const auto found = registry.open.find(hwi);
    return found == registry.open.end() ? nullptr : found->second;
}

// The backend of the last waveInGetNumDevs, whose numbers waveInGetDevCaps answers by.
std::mutex lastCountingMutex;
std::shared_ptr<WaveInBackend> lastCounting; // guarded by lastCountingMutex

void SetLastCountingBackend(std::shared_ptr<WaveInBackend> backend) {
    std::lock_guard lock(lastCountingMutex);
    lastCounting = std::move(backend);
}

std::shared_ptr<WaveInBackend> LastCountingBackend() {
    std::lock_guard lock(lastCountingMutex);
    return lastCounting;
}

std::shared_ptr<WaveInBackend> InstalledBackend() {
    Registry &registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.installed;
}

// Only an installed backend injects failures; asking for it never waits on a sound server, so
// that the calls allowed inside a notification stay so.
MMRESULT Intercept(WaveInCall call) {
    // The pointer is copied out under the registry's lock and used after its release; the copy
    // keeps the backend alive if another is installed meanwhile.
    const auto installed = InstalledBackend();
    return installed ? installed->Intercept(call) : MMSYSERR_NOERROR;
}

bool AlsaChosen() {
    const char *chosen = std::getenv("TINGLAN_AUDIO");
    // Only the exact lower-case value counts; an unset variable or "ALSA" leaves the sound server
    // in play.
    return chosen != nullptr && std::strcmp(chosen, "alsa") == 0;
}

bool FormatIsPcm(const WAVEFORMATEX &format) {
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels == 0 || format.nSamplesPerSec == 0)
        return false;
    if (format.wBitsPerSample != 8 && format.wBitsPerSample != 16)
        return false;
    // Worked out in 32 bits, so a frame too big for the 16-bit field fails to match instead of
    // wrapping: 65535 channels of 16 bits give 131070. For 2 channels of 16 bits at 44100 Hz the
    // record must say 4 and 176400.
    const std::uint32_t blockAlign = std::uint32_t{format.nChannels} * format.wBitsPerSample / 8;
    return format.nBlockAlign == blockAlign &&
           format.nAvgBytesPerSec == std::uint64_t{format.nSamplesPerSec} * blockAlign;
}

} // namespace

std::shared_ptr<WaveInBackend> CurrentWaveInBackend() {
    static const std::shared_ptr<WaveInBackend> alsa = MakeAlsaCaptureBackend();
    // An installed backend is taken before the server is asked, so opening a scripted device
    // doesn't wait on a server.
    if (auto installed = InstalledBackend())
        return installed;
    if (SoundServerChosen())
        return ThePulseCaptureBackend();
    return alsa;
}

// Asked at every open, so that a server started, or started again, since is used at once.
bool SoundServerChosen() {
    return !AlsaChosen() && ThePulseCaptureBackend()->Answers();
}

void InstallWaveInBackend(std::shared_ptr<WaveInBackend> backend) {
    Registry &registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // A null backend ends the override. Streams already open stay registered with the source they
    // were given.
    registry.installed = std::move(backend);
}

std::uint32_t waveInGetNumDevs() {
    // Tested before a backend is chosen, because the choice itself may wait for the server's
    // answer.
    if (WaveInStream::OnDriverThread())
        return 0;
    const auto backend = CurrentWaveInBackend();
    if (backend->Intercept(WaveInCall::GetNumDevs) != MMSYSERR_NOERROR)
        return 0;
    // Recorded only once the count is allowed, so a failed call leaves the earlier numbering in
    // force for waveInGetDevCaps.
    SetLastCountingBackend(backend);
    return backend->DeviceCount();
}

MMRESULT waveInGetDevCaps(std::uint32_t uDeviceID, WAVEINCAPS *pwic, std::uint32_t cbwic) {
    if (const MMRESULT injected = Intercept(WaveInCall::GetDevCaps))
        return injected;
    if (pwic == nullptr || cbwic < sizeof(WAVEINCAPS))
        return MMSYSERR_INVALPARAM;
    // The backend that counted: asking whether a server answers could wait.
    const auto installed = InstalledBackend();
    // With nothing installed and no successful count yet there is no numbering to answer by, hence
    // MMSYSERR_BADDEVICEID for any number.
    const auto backend = installed ? installed : LastCountingBackend();
    return backend ? backend->DeviceCaps(uDeviceID, *pwic) : MMSYSERR_BADDEVICEID;
}

void waveInSetDevicesNotice(std::function<void()> notice) {
    DevicesNotice &devices = TheDevicesNotice();
    auto held = notice ? std::make_shared<const std::function<void()>>(std::move(notice)) : nullptr;
    {
        std::lock_guard lock(devices.mutex);
        devices.notice = std::move(held);
    }
    // Taken only to wait out a call under way. The new notice is already stored, so a call that
    // starts later picks it up. From inside a notice this would wait for itself.
    std::lock_guard waited(devices.calling);
}

void NotifyWaveInDevicesChanged() {
    DevicesNotice &devices = TheDevicesNotice();
    // Taken before the notice is read. In the other order a thread could read the old notice, lose
    // its turn while waveInSetDevicesNotice returns, and then call a function its owner believes
    // retired.
    std::lock_guard calling(devices.calling);
    std::shared_ptr<const std::function<void()>> notice;
    {
        std::lock_guard lock(devices.mutex);
        notice = devices.notice;
    }
    if (notice)
        (*notice)();
}

MMRESULT waveInOpen(HWAVEIN *phwi, std::uint32_t uDeviceID, const WAVEFORMATEX *pwfx,
                    std::uintptr_t dwCallback, std::uintptr_t dwInstance, std::uint32_t fdwOpen) {
    if (WaveInStream::OnDriverThread())
        return WAVERR_BADCALLER;
    const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
    const auto backend = CurrentWaveInBackend();
    if (const MMRESULT injected = backend->Intercept(query ? WaveInCall::Query : WaveInCall::Open))
        return injected;
    // From here on a failed open leaves the caller a null handle, not a stale one; a query leaves
    // the handle untouched.
    if (phwi != nullptr && !query)
        *phwi = nullptr;

    // The two low bits hold 0, 1 or 2; 3 names no callback type. So 0x11, a query with a function,
    // passes, while 0x4 is refused as an unknown flag.
    const std::uint32_t callbackType = fdwOpen & CALLBACK_TYPEMASK;
    if ((fdwOpen & ~(CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY)) != 0 ||
        callbackType == CALLBACK_TYPEMASK)
        return MMSYSERR_INVALFLAG;
    if (pwfx == nullptr || (!query && phwi == nullptr) ||
        (callbackType != CALLBACK_NULL && dwCallback == 0 && !query))
        return MMSYSERR_INVALPARAM;
    if (!FormatIsPcm(*pwfx))
        return WAVERR_BADFORMAT;
    if (query)
        return backend->Query(uDeviceID, *pwfx);

    std::unique_ptr<WaveInSource> source;
    if (const MMRESULT opened = backend->OpenSource(uDeviceID, *pwfx, source))
        return opened;
    std::shared_ptr<WaveInStream> stream;
    try {
        // Registered before Begin, so that a callback that runs as soon as the stream does finds
        // its handle in the map.
        stream = std::make_shared<WaveInStream>(
            std::move(source), *pwfx, WaveInStream::Notify{callbackType, dwCallback, dwInstance});
        Registry &registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        registry.open.emplace(stream.get(), stream);
    } catch (const std::bad_alloc &) {
        return MMSYSERR_NOMEM;
    }
    WAVEINCAPS openedOn;
    try {
        // Best effort: if the description can't be had, or memory runs out while copying it, the
        // open still goes on.
        if (backend->DeviceCaps(uDeviceID, openedOn) == MMSYSERR_NOERROR)
            stream->SetOpenedOn(openedOn);
    } catch (const std::bad_alloc &) {
    }
    if (const MMRESULT begun = stream->Begin()) {
        Registry &registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        // Takes back the registration. The local reference is the one that then lets the stream
        // go, after the lock is released.
        registry.open.erase(stream.get());
        return begun;
    }
    // The handle is written last, on success alone; a callback that runs earlier has to use its
    // own hwi argument, as *phwi is still null.
    backend->Opened(stream);
    *phwi = stream.get();
    return MMSYSERR_NOERROR;
}

namespace {

// The shape of every call on an open device: the injected failure, the handle, then the stream.
template <typename Work> MMRESULT OnDevice(WaveInCall call, HWAVEIN hwi, Work work) {
    // Comes before the handle is looked up, so a scripted failure is returned even for a handle
    // that isn't open.
    if (const MMRESULT injected = Intercept(call))
        return injected;
    const auto stream = Find(hwi);
    return stream ? work(*stream) : MMSYSERR_INVALHANDLE;
}

template <typename Work>
MMRESULT OnHeader(WaveInCall call, HWAVEIN hwi, WAVEHDR *pwh, std::uint32_t cbwh, Work work) {
    return OnDevice(call, hwi, [&](WaveInStream &stream) {
        // Checked after the handle, so a closed device with a null header answers
        // MMSYSERR_INVALHANDLE. A larger cbwh is accepted.
        if (pwh == nullptr || cbwh < sizeof(WAVEHDR))
            return MMSYSERR_INVALPARAM;
        return work(stream);
    });
}

} // namespace

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR *pwh, std::uint32_t cbwh) {
    return OnHeader(WaveInCall::PrepareHeader, hwi, pwh, cbwh, [&](WaveInStream &stream) {
        if (pwh->lpData == nullptr || pwh->dwBufferLength == 0)
            return MMSYSERR_INVALPARAM;
        return stream.PrepareHeader(pwh);
    });
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR *pwh, std::uint32_t cbwh) {
    return OnHeader(WaveInCall::UnprepareHeader, hwi, pwh, cbwh,
                    [&](WaveInStream &stream) { return stream.UnprepareHeader(pwh); });
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR *pwh, std::uint32_t cbwh) {
    return OnHeader(WaveInCall::AddBuffer, hwi, pwh, cbwh,
                    [&](WaveInStream &stream) { return stream.AddBuffer(pwh); });
}

MMRESULT waveInStart(HWAVEIN hwi) {
    return OnDevice(WaveInCall::Start, hwi, [](WaveInStream &stream) { return stream.Start(); });
}

MMRESULT waveInStop(HWAVEIN hwi) {
    return OnDevice(WaveInCall::Stop, hwi, [](WaveInStream &stream) { return stream.Stop(); });
}

MMRESULT waveInReset(HWAVEIN hwi) {
    return OnDevice(WaveInCall::Reset, hwi, [](WaveInStream &stream) { return stream.Reset(); });
}

MMRESULT waveInClose(HWAVEIN hwi) {
    return OnDevice(WaveInCall::Close, hwi, [hwi](WaveInStream &stream) {
        // A refused close leaves the stream registered, so the caller can reset it and close again
        // with the same handle.
        if (const MMRESULT refused = stream.Close())
            return refused;
        {
            Registry &registry = TheRegistry();
            std::lock_guard lock(registry.mutex);
            // Erased before the closing notice, so a callback that uses the handle gets
            // MMSYSERR_INVALHANDLE. The block frees the lock first, since such a call would need
            // it; OnDevice's reference keeps the stream alive through the notice.
            registry.open.erase(hwi);
        }
        stream.NotifyClosed();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveInGetStreamDevCaps(HWAVEIN hwi, WAVEINCAPS *pwic, std::uint32_t cbwic) {
    // Counts as the same kind of call as waveInGetDevCaps, so a failure scripted for one also
    // strikes the other.
    return OnDevice(WaveInCall::GetDevCaps, hwi, [&](WaveInStream &stream) {
        if (pwic == nullptr || cbwic < sizeof(WAVEINCAPS))
            return MMSYSERR_INVALPARAM;
        // Filling in the names can allocate; the exception becomes a code here instead of leaving
        // the layer.
        try {
            stream.GetDevice(*pwic);
        } catch (const std::bad_alloc &) {
            return MMSYSERR_NOMEM;
        }
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveInSetLatency(HWAVEIN hwi, std::uint32_t milliseconds) {
    return OnDevice(WaveInCall::SetLatency, hwi,
                    [&](WaveInStream &stream) { return stream.SetLatency(milliseconds); });
}

MMRESULT waveInGetPosition(HWAVEIN hwi, MMTIME *pmmt, std::uint32_t cbmmt) {
    return OnDevice(WaveInCall::GetPosition, hwi, [&](WaveInStream &stream) {
        if (pmmt == nullptr || cbmmt < sizeof(MMTIME))
            return MMSYSERR_INVALPARAM;
        // Goes through a local so that a failure leaves *pmmt as it was. The count has 64 bits: at
        // 176400 bytes a second, 32 would wrap after about 6.8 hours.
        std::uint64_t bytes = 0;
        if (const MMRESULT failed = stream.GetPosition(bytes))
            return failed;
        pmmt->wType = TIME_BYTES;
        pmmt->cb = bytes;
        return MMSYSERR_NOERROR;
    });
}
