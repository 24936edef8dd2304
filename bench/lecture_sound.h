// Sound for the benches that encode: something like a lecture, a voice's worth of tones that come
// and go over a quiet room's hiss, so that neither FLAC nor Opus meets the easiest or the
// hardest sound.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

// One second of it, interleaved 16-bit stereo at rate, the second `second` of the lecture; hiss
// draws from noise, so that each second's differs.
std::vector<std::int16_t> LectureSecond(std::uint32_t rate, std::uint32_t second,
                                        std::mt19937 &noise);
