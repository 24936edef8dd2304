// What the ALSA backends of both layers share: opening a PCM's failures read as the layers' codes,
// a PCM held until handed on, and hardware set to exactly the format asked for.
#pragma once

#include "platform/wave_in/wave_format.h"
#include "platform/wave_in/wave_in_codes.h"

#include <alsa/asoundlib.h>

#include <string>
#include <utility>

namespace alsa_pcm {

// alsa-lib prints its own complaints (no sound server, no card) on stderr; every failure reaches
// the caller as a result code instead.
void QuietErrors();

// A PCM that can't be opened for any reason but a busy device or memory is no device at all: a
// missing card says -EINVAL, a missing sound server -ECONNREFUSED.
MMRESULT OpenFailure(int code);

snd_pcm_format_t SampleFormat(const WAVEFORMATEX &format);

// Restricts hw to exactly the format; false when the device can't take it.
bool RestrictToFormat(snd_pcm_t *pcm, snd_pcm_hw_params_t *hw, const WAVEFORMATEX &format);

// Sets the hardware to exactly the format, with periods and a buffer near the lengths asked for,
// and checks that it is what the device granted; `period` is the period granted, in frames.
MMRESULT SetHardware(snd_pcm_t *pcm, const WAVEFORMATEX &format, unsigned periodsPerSecond,
                     unsigned bufferMilliseconds, snd_pcm_uframes_t &period);

// After a suspend (-ESTRPIPE): true once the device has resumed where it was, retrying while it
// is not yet ready; false when it can't, and must be prepared afresh.
bool Resume(snd_pcm_t *pcm);

// Opened non-blocking, closed unless released.
class PcmHandle {
public:
    explicit PcmHandle(snd_pcm_stream_t direction)
        : m_direction(direction) {}
    ~PcmHandle() {
        if (m_pcm != nullptr)
            snd_pcm_close(m_pcm);
    }
    PcmHandle(const PcmHandle &) = delete;
    PcmHandle &operator=(const PcmHandle &) = delete;
    int Open(const std::string &name) {
        return snd_pcm_open(&m_pcm, name.c_str(), m_direction, SND_PCM_NONBLOCK);
    }
    snd_pcm_t *Get() const { return m_pcm; }
    snd_pcm_t *Release() { return std::exchange(m_pcm, nullptr); }

private:
    const snd_pcm_stream_t m_direction;
    snd_pcm_t *m_pcm = nullptr;
};

} // namespace alsa_pcm
