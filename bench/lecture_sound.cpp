/*
 * Computes the voice from the lecture's absolute time, so it runs on from one call to the next;
 * only the hiss depends on the caller's generator.
 */
#include "bench/lecture_sound.h"

#include <algorithm>
#include <cmath>
#include <numbers>

std::vector<std::int16_t> LectureSecond(std::uint32_t rate, std::uint32_t second,
                                        std::mt19937 &noise) {
    constexpr std::uint32_t channels = 2;
    std::normal_distribution<double> hiss(0.0, 60.0);
    std::vector<std::int16_t> samples(rate * channels);
    for (std::uint32_t i = 0; i < rate; ++i) {
        const double t = second + double(i) / rate;
        const double pitch = 120 + 40 * std::sin(2 * std::numbers::pi * t / 3.7);
        // Half of a 2.5 Hz sine: 0.2 s of voice, then 0.2 s of hiss alone.
        const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * t * 2.5));
        double voice = 0;
        for (int h = 1; h <= 8; ++h)
            voice += std::sin(2 * std::numbers::pi * pitch * h * t) / h;
        const double x = 6000 * syllable * voice;
        // The hiss has no upper bound, so the clamp keeps the cast within 16 bits.
        for (std::uint32_t c = 0; c < channels; ++c)
            samples[i * channels + c] =
                std::int16_t(std::clamp(x * (c == 0 ? 1.0 : 0.8) + hiss(noise), -32768.0, 32767.0));
    }
    return samples;
}
