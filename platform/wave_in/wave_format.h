// The PCM format record: how a capture format is described to the wave-input layer and to a WAV
// file.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
// Seven little-endian fields, 18 bytes, no gaps; the first six are the body of a WAV "fmt " chunk.
struct WAVEFORMATEX {
    std::uint16_t wFormatTag = 1; // 1: PCM
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0; // bytes per frame
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0; // never written to a file
};
#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18, "the format record is 18 packed bytes");

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

// The PCM format record of a capture format. Channels and bits per sample keep their low 16 bits;
// a frame is channels × bits ÷ 8 bytes, and a second the bits of a frame × the rate ÷ 8, in
// 32-bit arithmetic, so that an odd width drops its remainder once and not twice.
constexpr WAVEFORMATEX PcmFormat(std::uint32_t channels, std::uint32_t samplesPerSec,
                                 std::uint32_t bitsPerSample) {
    WAVEFORMATEX format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<std::uint16_t>(channels);
    format.nSamplesPerSec = samplesPerSec;
    format.wBitsPerSample = static_cast<std::uint16_t>(bitsPerSample);
    const std::uint32_t bitsPerFrame = std::uint32_t{format.nChannels} * format.wBitsPerSample;
    format.nBlockAlign = static_cast<std::uint16_t>(bitsPerFrame / 8);
    format.nAvgBytesPerSec = bitsPerFrame * samplesPerSec / 8;
    return format;
}

inline bool operator==(const WAVEFORMATEX &a, const WAVEFORMATEX &b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
           a.nSamplesPerSec == b.nSamplesPerSec && a.nAvgBytesPerSec == b.nAvgBytesPerSec &&
           a.nBlockAlign == b.nBlockAlign && a.wBitsPerSample == b.wBitsPerSample &&
           a.cbSize == b.cbSize;
}
