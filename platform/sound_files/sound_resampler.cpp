// The resampler: libsoxr, fed and drained a block at a time.
#include "platform/sound_files/sound_resampler.h"

#include <soxr.h>

#include <cmath>
#include <new>

namespace {
// What a call may give beyond the ratio's share of its input: the filter's tail, at Flush.
constexpr std::size_t spareFrames = 4096;
} // namespace

SoundResampler::SoundResampler(double fromRate, double toRate, unsigned channels)
    : m_ratio(toRate / fromRate)
    , m_channels(channels) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    m_soxr = soxr_create(fromRate, toRate, channels, &error, &io, &quality, nullptr);
    // The rates and channels are the caller's and always valid; what is left is memory.
    if (error != nullptr || m_soxr == nullptr)
        throw std::bad_alloc();
}

SoundResampler::~SoundResampler() {
    soxr_delete(m_soxr);
}

const std::vector<float> &SoundResampler::Process(const float *samples, std::size_t frames) {
    return Run(samples, frames);
}

const std::vector<float> &SoundResampler::Flush() {
    return Run(nullptr, 0);
}

// With no input libsoxr gives what its filter holds; it is called until it gives nothing.
const std::vector<float> &SoundResampler::Run(const float *samples, std::size_t frames) {
    const auto room = std::size_t(std::ceil(double(frames) * m_ratio)) + spareFrames;
    m_out.clear();
    std::vector<float> piece(room * m_channels);
    std::size_t taken = 0;
    for (;;) {
        std::size_t used = 0;
        std::size_t given = 0;
        const float *in = samples == nullptr ? nullptr : samples + taken * m_channels;
        const soxr_error_t error =
            soxr_process(m_soxr, in, frames - taken, &used, piece.data(), room, &given);
        if (error != nullptr)
            throw std::bad_alloc();
        taken += used;
        m_out.insert(m_out.end(), piece.begin(),
                     piece.begin() + std::ptrdiff_t(given * m_channels));
        if (samples != nullptr ? taken >= frames && given < room : given == 0)
            break;
    }
    return m_out;
}
