// Capture from one of ALSA's PCMs, "default" unless told: exact format, periods of about 20 ms, a
// buffer of about two seconds; the driver sleeps a period at a time (or the latency asked for) on
// an eventfd, so that a command wakes it at once.
#include "platform/wave_in/alsa_capture_source.h"

#include "platform/wave_in/alsa_pcm.h"
#include "platform/wave_in/capture_periods.h"
#include "platform/wave_in/overrun_count.h"
#include "platform/wave_in/wave_in.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char *pcmName = "default";
using capture_periods::bufferMilliseconds;
using capture_periods::periodsPerRead;
using capture_periods::periodsPerSecond;
constexpr int pollTimeoutMs = 1000; // a wake-up now and then, whatever happens

using alsa_pcm::OpenFailure;
using alsa_pcm::PcmHandle;
using alsa_pcm::RestrictToFormat;

// Runs on the driver thread once open; Wake from any thread.
class AlsaCaptureSource final : public WaveInSource {
public:
    AlsaCaptureSource(snd_pcm_t *pcm, int wake, std::size_t frameBytes, snd_pcm_uframes_t period,
                      unsigned rate)
        : m_pcm(pcm)
        , m_wake(wake)
        , m_frameBytes(frameBytes)
        , m_period(period)
        , m_rate(rate)
        , m_wakeFrames(period) {}

    ~AlsaCaptureSource() override {
        snd_pcm_close(m_pcm);
        close(m_wake);
    }

    SourceStatus Start() override {
        if (snd_pcm_state(m_pcm) != SND_PCM_STATE_PREPARED) {
            if (const int code = snd_pcm_prepare(m_pcm); code < 0)
                return StatusOf(code);
        }
        if (const int code = snd_pcm_start(m_pcm); code < 0)
            return StatusOf(code);
        return SourceStatus::Ok;
    }

    void Stop() override { snd_pcm_drop(m_pcm); }

    std::size_t Captured() override {
        const snd_pcm_sframes_t frames = snd_pcm_avail(m_pcm);
        return frames > 0 ? static_cast<std::size_t>(frames) * m_frameBytes : 0;
    }

    SourceStatus Read(std::byte *into, std::size_t capacity, std::size_t &got) override {
        got = 0;
        const snd_pcm_sframes_t frames =
            snd_pcm_readi(m_pcm, into, static_cast<snd_pcm_uframes_t>(capacity / m_frameBytes));
        if (frames >= 0) {
            got = static_cast<std::size_t>(frames) * m_frameBytes;
            return SourceStatus::Ok;
        }
        return StatusOf(static_cast<int>(frames));
    }

    // Sleeps for about the time the rest of a period takes to arrive, or until Wake; the driver
    // then reads whatever has come. A sound server's PCM makes its descriptor readable for every
    // packet it receives, often every few milliseconds, so the driver paces itself by the clock
    // instead of waking for each of them.
    SourceStatus Wait(bool forData) override {
        int timeoutMs = pollTimeoutMs;
        if (forData) {
            const snd_pcm_sframes_t avail = snd_pcm_avail(m_pcm);
            if (avail < 0)
                return StatusOf(static_cast<int>(avail));
            const auto have = static_cast<snd_pcm_uframes_t>(avail);
            if (have >= m_wakeFrames)
                return SourceStatus::Ok;
            timeoutMs = static_cast<int>((m_wakeFrames - have) * 1000 / m_rate) + 1;
        }
        pollfd wake{m_wake, POLLIN, 0};
        if (poll(&wake, 1, timeoutMs) > 0 && (wake.revents & POLLIN)) {
            std::uint64_t ignored = 0;
            [[maybe_unused]] const ssize_t n = read(m_wake, &ignored, sizeof ignored);
        }
        return SourceStatus::Ok;
    }

    std::size_t ReadSize() const override { return m_period * m_frameBytes * periodsPerRead; }

    // The driver sleeps until that much sound has come, never less than a period nor more than
    // half the buffer.
    void SetLatency(unsigned milliseconds) override {
        const snd_pcm_uframes_t frames = snd_pcm_uframes_t{m_rate} * milliseconds / 1000;
        const snd_pcm_uframes_t half = snd_pcm_uframes_t{m_rate} * bufferMilliseconds / 2000;
        m_wakeFrames = std::clamp(frames, m_period, std::max(half, m_period));
    }

    void Wake() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
    }

private:
    enum class Outcome { Retry, Recovered, Gone };

    // The one place that sorts what ALSA answers.
    Outcome Sort(int code) {
        switch (code) {
        case -EAGAIN:
            return Outcome::Retry;
        case -EPIPE:
            CountWaveInOverrun();
            return Restart(snd_pcm_prepare(m_pcm));
        case -ESTRPIPE:
            if (alsa_pcm::Resume(m_pcm))
                return Outcome::Recovered;
            return Restart(snd_pcm_prepare(m_pcm));
        default:
            return Outcome::Gone;
        }
    }

    // What a failed call means for the driver: only a device that is gone ends the capture.
    SourceStatus StatusOf(int code) {
        return Sort(code) == Outcome::Gone ? SourceStatus::Gone : SourceStatus::Ok;
    }

    Outcome Restart(int prepared) {
        if (prepared < 0 || snd_pcm_start(m_pcm) < 0)
            return Outcome::Gone;
        return Outcome::Recovered;
    }

    snd_pcm_t *const m_pcm;
    const int m_wake;
    const std::size_t m_frameBytes;
    const snd_pcm_uframes_t m_period;
    const unsigned m_rate;
    snd_pcm_uframes_t m_wakeFrames; // the driver's, like every member but Wake
};

// The capture devices that ALSA's name hints list, its default PCM first: a hint without an
// IOID serves both ways. A PCM of a card that has gone is listed until the hints forget it, and
// fails to open.
std::vector<WAVEINCAPS> HintedDevices() {
    WAVEINCAPS chosen;
    chosen.szId = pcmName;
    chosen.szPname = pcmName;
    std::vector<WAVEINCAPS> devices{chosen};
    void **hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0)
        return devices;
    for (void **hint = hints; *hint != nullptr; ++hint) {
        char *name = snd_device_name_get_hint(*hint, "NAME");
        char *description = snd_device_name_get_hint(*hint, "DESC");
        char *ioid = snd_device_name_get_hint(*hint, "IOID");
        const bool captures = ioid == nullptr || std::string(ioid) == "Input";
        if (name != nullptr && captures && std::string(name) != pcmName) {
            WAVEINCAPS caps;
            caps.szId = name;
            // A description may run over lines: its first names the device, the rest its use.
            caps.szPname = description != nullptr ? description : name;
            if (const auto end = caps.szPname.find('\n'); end != std::string::npos)
                caps.szPname = caps.szPname.substr(0, end) + " " + caps.szPname.substr(end + 1);
            devices.push_back(std::move(caps));
        }
        std::free(name);
        std::free(description);
        std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return devices;
}

// Safe from any thread; m_mutex guards the devices of the last count.
class AlsaCaptureBackend final : public WaveInBackend {
public:
    // No device at all while the default PCM can't be opened: the machine has no usable input.
    std::uint32_t DeviceCount() override {
        PcmHandle pcm(SND_PCM_STREAM_CAPTURE);
        std::vector<WAVEINCAPS> devices;
        if (pcm.Open(pcmName) >= 0)
            devices = HintedDevices();
        std::lock_guard lock(m_mutex);
        m_devices = std::move(devices);
        m_counted = true;
        return static_cast<std::uint32_t>(m_devices.size());
    }

    MMRESULT DeviceCaps(std::uint32_t deviceId, WAVEINCAPS &caps) override {
        std::lock_guard lock(m_mutex);
        if (m_devices.empty())
            return MMSYSERR_BADDEVICEID;
        if (deviceId == WAVE_MAPPER)
            deviceId = 0;
        if (deviceId >= m_devices.size())
            return MMSYSERR_BADDEVICEID;
        caps = m_devices[deviceId];
        return MMSYSERR_NOERROR;
    }

    MMRESULT Query(std::uint32_t deviceId, const WAVEFORMATEX &format) override {
        std::string name;
        if (!NameOf(deviceId, name))
            return MMSYSERR_BADDEVICEID;
        PcmHandle pcm(SND_PCM_STREAM_CAPTURE);
        if (const int code = pcm.Open(name); code < 0)
            return OpenFailure(code);
        snd_pcm_hw_params_t *hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        return RestrictToFormat(pcm.Get(), hw, format) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
    }

    MMRESULT OpenSource(std::uint32_t deviceId, const WAVEFORMATEX &format,
                        std::unique_ptr<WaveInSource> &source) override {
        std::string name;
        if (!NameOf(deviceId, name))
            return MMSYSERR_BADDEVICEID;
        PcmHandle pcm(SND_PCM_STREAM_CAPTURE);
        if (const int code = pcm.Open(name); code < 0)
            return OpenFailure(code);
        snd_pcm_uframes_t period = 0;
        if (const MMRESULT configured = Configure(pcm.Get(), format, period))
            return configured;
        const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake < 0)
            return MMSYSERR_NOMEM;
        // Copied out first: the format record is packed, and a reference to one of its fields
        // (which make_unique would take) may be misaligned.
        const std::size_t frameBytes = format.nBlockAlign;
        const unsigned rate = format.nSamplesPerSec;
        try {
            source = std::make_unique<AlsaCaptureSource>(pcm.Get(), wake, frameBytes, period, rate);
        } catch (const std::bad_alloc &) {
            close(wake);
            return MMSYSERR_NOMEM;
        }
        pcm.Release();
        return MMSYSERR_NOERROR;
    }

private:
    // The PCM of a number of the last count; the default one for WAVE_MAPPER, and for 0 before
    // any count or after one that found nothing (a default PCM that can't be opened then fails to
    // open).
    bool NameOf(std::uint32_t deviceId, std::string &name) {
        if (deviceId == WAVE_MAPPER) {
            name = pcmName;
            return true;
        }
        std::lock_guard lock(m_mutex);
        if ((!m_counted || m_devices.empty()) && deviceId == 0) {
            name = pcmName;
            return true;
        }
        if (deviceId >= m_devices.size())
            return false;
        name = m_devices[deviceId].szId;
        return true;
    }

    std::mutex m_mutex;
    std::vector<WAVEINCAPS> m_devices;
    bool m_counted = false;

    // Sets exactly the format, then checks that it is what the device granted.
    static MMRESULT Configure(snd_pcm_t *pcm, const WAVEFORMATEX &format,
                              snd_pcm_uframes_t &period) {
        if (const MMRESULT set =
                alsa_pcm::SetHardware(pcm, format, periodsPerSecond, bufferMilliseconds, period))
            return set;

        snd_pcm_sw_params_t *sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        snd_pcm_uframes_t boundary = 0;
        if (snd_pcm_sw_params_current(pcm, sw) < 0 ||
            snd_pcm_sw_params_get_boundary(sw, &boundary) < 0 ||
            snd_pcm_sw_params_set_avail_min(pcm, sw, period) < 0 ||
            // The driver starts the device itself; a read must never start it.
            snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary) < 0 ||
            snd_pcm_sw_params(pcm, sw) < 0)
            return MMSYSERR_ERROR;
        if (snd_pcm_prepare(pcm) < 0)
            return MMSYSERR_ERROR;
        return MMSYSERR_NOERROR;
    }
};

} // namespace

std::shared_ptr<WaveInBackend> MakeAlsaCaptureBackend() {
    alsa_pcm::QuietErrors();
    return std::make_shared<AlsaCaptureBackend>();
}
