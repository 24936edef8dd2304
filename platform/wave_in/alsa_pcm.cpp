// The ALSA backends' shared steps.
#include "platform/wave_in/alsa_pcm.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace alsa_pcm {

namespace {

// With the 10 ms pause below, 100 tries make Resume give up after about one second.
constexpr int resumeAttempts = 100;
constexpr auto resumeRetry = std::chrono::milliseconds(10);

void Quiet(const char *, int, const char *, int, const char *, ...) {}

} // namespace

void QuietErrors() {
    // The handler is global to alsa-lib, so this silences its messages for the whole process.
    snd_lib_error_set_handler(Quiet);
}

MMRESULT OpenFailure(int code) {
    switch (code) {
    case -EBUSY:
        return MMSYSERR_ALLOCATED;
    case -ENOMEM:
        return MMSYSERR_NOMEM;
    default:
        return MMSYSERR_BADDEVICEID;
    }
}

bool Resume(snd_pcm_t *pcm) {
    // Starts as -EAGAIN so that the loop makes its first try.
    int resumed = -EAGAIN;
    for (int i = 0; i < resumeAttempts && resumed == -EAGAIN; ++i) {
        resumed = snd_pcm_resume(pcm);
        if (resumed == -EAGAIN)
            std::this_thread::sleep_for(resumeRetry);
    }
    // Any answer but -EAGAIN ends the loop at once, so a driver that can't resume (-ENOSYS) gives
    // false without the wait.
    return resumed == 0;
}

snd_pcm_format_t SampleFormat(const WAVEFORMATEX &format) {
    return format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
}

bool RestrictToFormat(snd_pcm_t *pcm, snd_pcm_hw_params_t *hw, const WAVEFORMATEX &format) {
    // hw starts as everything the device can do, and each call narrows it; && stops at the first
    // refusal. The final 0 asks for the exact rate.
    return snd_pcm_hw_params_any(pcm, hw) >= 0 &&
           snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
           snd_pcm_hw_params_set_format(pcm, hw, SampleFormat(format)) >= 0 &&
           snd_pcm_hw_params_set_channels(pcm, hw, format.nChannels) >= 0 &&
           snd_pcm_hw_params_set_rate(pcm, hw, format.nSamplesPerSec, 0) >= 0;
}

MMRESULT SetHardware(snd_pcm_t *pcm, const WAVEFORMATEX &format, unsigned periodsPerSecond,
                     unsigned bufferMilliseconds, snd_pcm_uframes_t &period) {
    snd_pcm_hw_params_t *hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (!RestrictToFormat(pcm, hw, format))
        return WAVERR_BADFORMAT;
    // In frames, rounded down: 44100 Hz at 50 periods a second gives 882.
    period = format.nSamplesPerSec / periodsPerSecond;
    // Widened to 64 bits before multiplying, so the product can't wrap; 48000 Hz for 2000 ms gives
    // 96000 frames.
    snd_pcm_uframes_t buffer = std::uint64_t{format.nSamplesPerSec} * bufferMilliseconds / 1000;
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    if (snd_pcm_hw_params(pcm, hw) < 0)
        return WAVERR_BADFORMAT;

    // The rate must be exactly the one asked for: a direction other than 0, or a ratio that is
    // not that whole number, is a rate granted only approximately. The period need not be exact:
    // a fraction of a frame there only shifts the driver's wake-ups.
    snd_pcm_format_t granted = SND_PCM_FORMAT_UNKNOWN;
    unsigned channels = 0;
    unsigned rate = 0;
    int rateDir = 0;
    unsigned rateNum = 0;
    unsigned rateDen = 0;
    int periodDir = 0;
    snd_pcm_hw_params_get_format(hw, &granted);
    snd_pcm_hw_params_get_channels(hw, &channels);
    snd_pcm_hw_params_get_rate(hw, &rate, &rateDir);
    // Multiplied out, not divided, so no fraction is lost: 88201/2 against a rate of 44100
    // compares 88201 with 88200 and fails. A device that can't state its ratio is judged by the
    // other checks.
    const bool exactRatio =
        snd_pcm_hw_params_get_rate_numden(hw, &rateNum, &rateDen) < 0 ||
        (rateDen != 0 && std::uint64_t{rateNum} == std::uint64_t{rateDen} * rate);
    snd_pcm_hw_params_get_period_size(hw, &period, &periodDir);
    if (granted != SampleFormat(format) || channels != format.nChannels ||
        rate != format.nSamplesPerSec || rateDir != 0 || !exactRatio || period == 0)
        return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}

} // namespace alsa_pcm
