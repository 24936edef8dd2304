// The capture formats the recorder records in: every channel count, rate and sample size it takes,
// in one place, for the recorder's choice and for the journals read back at the next start.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace recorder_formats {
inline constexpr std::array channels{1u, 2u};
inline constexpr std::array samplesPerSec{8000u, 11025u, 22050u, 44100u, 48000u};
inline constexpr std::array bitsPerSample{8u, 16u};

template <typename List> constexpr bool IsOneOf(const List &list, std::uint32_t value) {
    return std::ranges::find(list, value) != list.end();
}

// Whether all three are values the recorder takes.
constexpr bool Takes(std::uint32_t channelCount, std::uint32_t rate, std::uint32_t bits) {
    return IsOneOf(channels, channelCount) && IsOneOf(samplesPerSec, rate) &&
           IsOneOf(bitsPerSample, bits);
}
} // namespace recorder_formats
