// The wave-output calls: they check what they are given, find the open device, and hand the work
// to the device of the backend chosen. Open devices are kept in a registry, so that a handle
// already closed is refused rather than followed.
#include "platform/wave_out/wave_out.h"

#include "platform/wave_in/backend_choice.h"
#include "platform/wave_out/alsa_playback_stream.h"
#include "platform/wave_out/pulse_playback_stream.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// The key is the stream's address, which is also the handle given to the caller; the value shares
// ownership. A handle is only compared with the keys, so a stale one is never dereferenced.
struct Registry {
    std::mutex mutex;
    std::unordered_map<WaveOutStream *, std::shared_ptr<WaveOutStream>> open;
};

Registry &TheRegistry() {
    static auto *registry = new Registry; // devices left open at exit outlive the statics
    return *registry;
}

// Returns an owner, not a bare pointer: a stream closed on another thread meanwhile lives until
// this caller lets go. An unknown or null handle gives null.
std::shared_ptr<WaveOutStream> Find(HWAVEOUT handle) {
    Registry &registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.open.find(handle);
    return found == registry.open.end() ? nullptr : found->second;
}

bool IsDefaultDevice(std::uint32_t deviceId) {
    return deviceId == WAVE_MAPPER || deviceId == 0;
}

// Inside a notice of any device: the sound server's loop, or an ALSA device's driver.
bool OnDriverThread() {
    return PulsePlaybackStream::OnDriverThread() || AlsaPlaybackStream::OnDriverThread();
}

// The device of the backend the wave-input layer chooses too.
bool HasDefaultDevice() {
    return SoundServerChosen() ? PulsePlaybackStream::HasDefaultSink()
                               : AlsaPlaybackStream::HasDefaultDevice();
}

// A failed open leaves the backend's pointer null, so opened ends up null too and only the result
// tells why.
MMRESULT OpenDefault(const WAVEFORMATEX &format, const WaveOutStream::Notify &notify,
                     std::unique_ptr<WaveOutStream> &opened) {
    MMRESULT result = MMSYSERR_NOERROR;
    if (SoundServerChosen()) {
        std::unique_ptr<PulsePlaybackStream> stream;
        result = PulsePlaybackStream::Open(format, notify, stream);
        opened = std::move(stream);
    } else {
        std::unique_ptr<AlsaPlaybackStream> stream;
        result = AlsaPlaybackStream::Open(format, notify, stream);
        opened = std::move(stream);
    }
    return result;
}

bool FormatIsPcm(const WAVEFORMATEX &format) {
    // For 16-bit stereo at 44100 Hz the block must be 2 * 16 / 8 = 4 bytes and the rate 44100 * 4
    // = 176400 bytes a second. Refusing zero channels also keeps nBlockAlign above zero, which
    // both streams divide by.
    return format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels > 0 &&
           (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) &&
           format.nSamplesPerSec > 0 &&
           format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8 &&
           format.nAvgBytesPerSec == format.nSamplesPerSec * format.nBlockAlign;
}

MMRESULT CheckHeader(const WAVEHDR *header, std::uint32_t size) {
    if (header == nullptr || size < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

} // namespace

std::uint32_t waveOutGetNumDevs() {
    // Asking the sound server needs the loop's lock, which a notice on its thread already holds,
    // so a notice is told 0 even when there is a device.
    if (OnDriverThread())
        return 0;
    return HasDefaultDevice() ? 1 : 0;
}

MMRESULT waveOutOpen(HWAVEOUT *phwo, std::uint32_t uDeviceID, const WAVEFORMATEX *pwfx,
                     std::uintptr_t dwCallback, std::uintptr_t dwInstance, std::uint32_t fdwOpen) {
    // Opening a Pulse stream waits for the loop to answer, and the loop's own thread can't wait
    // for itself.
    if (OnDriverThread())
        return WAVERR_BADCALLER;
    const bool query = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
    // Cleared before the other checks, so that every failure from here on leaves a null handle and
    // not an old one. A query never touches it.
    if (phwo != nullptr && !query)
        *phwo = nullptr;
    const std::uint32_t callbackType = fdwOpen & CALLBACK_TYPEMASK;
    if ((fdwOpen & ~(CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY)) != 0 ||
        callbackType == CALLBACK_TYPEMASK)
        return MMSYSERR_INVALFLAG;
    // A query opens nothing, so it needs neither a place for the handle nor a callback target.
    if (pwfx == nullptr || (!query && phwo == nullptr) ||
        (callbackType != CALLBACK_NULL && dwCallback == 0 && !query))
        return MMSYSERR_INVALPARAM;
    if (!FormatIsPcm(*pwfx))
        return WAVERR_BADFORMAT;
    if (!IsDefaultDevice(uDeviceID))
        return MMSYSERR_BADDEVICEID;
    // Only the device's presence is asked; the format isn't tried on it, so a real open may still
    // answer WAVERR_BADFORMAT.
    if (query)
        return HasDefaultDevice() ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;

    std::unique_ptr<WaveOutStream> opened;
    if (const MMRESULT result =
            OpenDefault(*pwfx, WaveOutStream::Notify{callbackType, dwCallback, dwInstance}, opened))
        return result;
    std::shared_ptr<WaveOutStream> stream(std::move(opened));
    try {
        Registry &registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        registry.open.emplace(stream.get(), stream);
    } catch (const std::bad_alloc &) {
        // The stream goes with its last owner on return, which closes the device; no opened notice
        // has been sent and the handle is still null.
        return MMSYSERR_NOMEM;
    }
    *phwo = stream.get();
    // Told only once the handle is registered and stored and the registry unlocked, so that
    // whoever gets the notice can use the handle at once.
    stream->NotifyOpened();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR *pwh, std::uint32_t cbwh) {
    if (!Find(hwo))
        return MMSYSERR_INVALHANDLE;
    if (const MMRESULT bad = CheckHeader(pwh, cbwh))
        return bad;
    pwh->dwFlags.fetch_or(WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR *pwh, std::uint32_t cbwh) {
    const auto stream = Find(hwo);
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (const MMRESULT bad = CheckHeader(pwh, cbwh))
        return bad;
    // Asks the queue itself, not the header's flags. Both backends take a buffer off the queue
    // before giving it back, so a notice may unprepare the buffer it tells of.
    if (stream->Queued(pwh))
        return WAVERR_STILLPLAYING;
    pwh->dwFlags.fetch_and(~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR *pwh, std::uint32_t cbwh) {
    const auto stream = Find(hwo);
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (const MMRESULT bad = CheckHeader(pwh, cbwh))
        return bad;
    if ((pwh->dwFlags.load() & WHDR_PREPARED) == 0)
        return WAVERR_UNPREPARED;
    // Keeps one header from standing in the queue twice; the stream's Write sets this flag.
    if ((pwh->dwFlags.load() & WHDR_INQUEUE) != 0)
        return WAVERR_STILLPLAYING;
    // An empty buffer may have no data: it passes through the queue and comes back without
    // anything written.
    if (pwh->lpData == nullptr && pwh->dwBufferLength > 0)
        return MMSYSERR_INVALPARAM;
    return stream->Write(pwh);
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
    if (OnDriverThread())
        return WAVERR_BADCALLER;
    const auto stream = Find(hwo);
    return stream ? stream->Pause() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
    if (OnDriverThread())
        return WAVERR_BADCALLER;
    const auto stream = Find(hwo);
    return stream ? stream->Restart() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    // ALSA's Reset waits until the driver has finished delivering, which would never happen if the
    // driver itself were waiting here.
    if (OnDriverThread())
        return WAVERR_BADCALLER;
    const auto stream = Find(hwo);
    return stream ? stream->Reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    // Destroying an ALSA stream joins its driver thread, which can't join itself.
    if (OnDriverThread())
        return WAVERR_BADCALLER;
    std::shared_ptr<WaveOutStream> stream;
    {
        Registry &registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        const auto found = registry.open.find(hwo);
        if (found == registry.open.end())
            return MMSYSERR_INVALHANDLE;
        // A refused close leaves the handle open; waveOutReset empties the queue first.
        if (found->second->AnyQueued())
            return WAVERR_STILLPLAYING;
        // Moved out so that erasing doesn't destroy the stream under the registry's lock: the
        // destructor joins a driver that may be in a notice, waiting for that lock in Find.
        stream = std::move(found->second);
        registry.open.erase(found);
    }
    stream->NotifyClosed();
    return MMSYSERR_NOERROR;
}

std::uint64_t waveOutUnderrunCount() {
    // Pulse underflows are not counted here.
    return AlsaPlaybackStream::Underruns();
}

MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME *pmmt, std::uint32_t cbmmt) {
    const auto stream = Find(hwo);
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    if (pmmt == nullptr || cbmmt < sizeof(MMTIME))
        return MMSYSERR_INVALPARAM;
    std::uint64_t heard = 0;
    if (const MMRESULT result = stream->Position(heard))
        return result;
    pmmt->wType = TIME_BYTES;
    // Bytes heard since the open or the last reset, not bytes written: with 17640 written and 2205
    // frames of 4 bytes still in an ALSA device, 17640 - 8820 = 8820.
    pmmt->cb = heard;
    return MMSYSERR_NOERROR;
}
