// An ALSA capture PCM, loaded by alsa-lib from a test's configuration, whose periods are a
// fraction of a frame longer than a whole number: it takes only periods of 3530 bytes, 882.5
// stereo 16-bit frames, so ALSA reports the period with a direction of +1. It captures silence,
// unpaced. Hardware grants such periods when its period is set in bytes or in time.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned periodBytes = 3530;

struct FractionalPcm {
    snd_pcm_ioplug_t io;
    snd_pcm_uframes_t pointer = 0;
};

int Start(snd_pcm_ioplug_t *) {
    return 0;
}

int Stop(snd_pcm_ioplug_t *) {
    return 0;
}

// A period more has come at every look: the device is never late.
snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t *io) {
    auto *pcm = static_cast<FractionalPcm *>(io->private_data);
    pcm->pointer = (pcm->pointer + io->period_size) % io->buffer_size;
    return static_cast<snd_pcm_sframes_t>(pcm->pointer);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t *, const snd_pcm_channel_area_t *areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    auto *into = static_cast<char *>(areas->addr) + (areas->first + areas->step * offset) / 8;
    std::memset(into, 0, size * areas->step / 8);
    return static_cast<snd_pcm_sframes_t>(size);
}

int Close(snd_pcm_ioplug_t *io) {
    delete static_cast<FractionalPcm *>(io->private_data);
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = Start;
    c.stop = Stop;
    c.pointer = Pointer;
    c.transfer = Transfer;
    c.close = Close;
    return c;
}();

} // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(tinglan_fractional) {
    static_cast<void>(root);
    static_cast<void>(conf);
    auto *pcm = new FractionalPcm{};
    pcm->io.version = SND_PCM_IOPLUG_VERSION;
    pcm->io.name = "fractional period";
    pcm->io.callback = &callbacks;
    pcm->io.private_data = pcm;
    if (const int error = snd_pcm_ioplug_create(&pcm->io, name, stream, mode); error < 0) {
        delete pcm;
        return error;
    }
    const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    const unsigned formats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE};
    const unsigned periods[] = {periodBytes};
    snd_pcm_ioplug_set_param_list(&pcm->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    snd_pcm_ioplug_set_param_list(&pcm->io, SND_PCM_IOPLUG_HW_FORMAT, 2, formats);
    snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
    snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000);
    snd_pcm_ioplug_set_param_list(&pcm->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 1, periods);
    snd_pcm_ioplug_set_param_minmax(&pcm->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
    *pcmp = pcm->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(tinglan_fractional);
}
