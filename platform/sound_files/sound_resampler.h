// Sound brought from one rate to another by libsoxr, at its high quality, a block at a time: what
// goes in as interleaved floating-point frames comes out at the new rate, delayed by the filter,
// and Flush gives the rest. Memory for the filter is std::bad_alloc. One thread at a time.
#pragma once

#include <cstddef>
#include <vector>

struct soxr;

class SoundResampler {
public:
    SoundResampler(double fromRate, double toRate, unsigned channels);
    ~SoundResampler();
    SoundResampler(const SoundResampler &) = delete;
    SoundResampler &operator=(const SoundResampler &) = delete;

    // Takes frames of interleaved samples and returns those of the new rate that are ready
    // (valid until the next call).
    const std::vector<float> &Process(const float *samples, std::size_t frames);
    // Returns the frames the filter still holds, once the last block has gone in.
    const std::vector<float> &Flush();

private:
    const std::vector<float> &Run(const float *samples, std::size_t frames);

    soxr *m_soxr = nullptr;
    double m_ratio;
    unsigned m_channels;
    std::vector<float> m_out;
};
