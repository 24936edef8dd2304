// What the waveform tests share: a block of known samples that a file-plugin source repeats, and
// a tap that counts the pieces and blocks it has been told of.
#pragma once

#include "tests/support/alsa_file_source.h"
#include "tests/support/widget_picture.h"
#include "waveform/wave_in_tap.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// 2048 samples that differ from position to position, of both signs, with the extremes at known
// places.
std::vector<std::int16_t> KnownBlock();
// `times` copies of block, little-endian.
QByteArray Repeated(const std::vector<std::int16_t> &block, int times);

// The default capture device reads `times` copies of `block` back to back. The device never
// drops a byte, so whenever a block has been captured the tap's buffer holds exactly `block`.
class RepeatingSource : public AlsaFileSource {
public:
    explicit RepeatingSource(const std::vector<std::int16_t> &block, int times = 4096)
        : AlsaFileSource(Repeated(block, times)) {}
};

// Spins rather than sleeps: the file source is unpaced, so every millisecond waited costs many
// blocks of the source. False when `done` is still false after `limit`.
bool SpinUntil(const std::function<bool()> &done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// The samples at positions 1 .. 2048 as a tap's sample at reads them.
std::vector<std::int16_t> ReadBlock(const std::function<bool(std::int16_t &, int)> &sampleAt);

class CountingTap : public CWaveInTap {
public:
    ~CountingTap() override { Close(); }

    bool WaitForBlocks(int count) {
        return SpinUntil([&] { return blocks >= count; });
    }
    std::vector<std::int16_t> Block() const {
        return ReadBlock([this](std::int16_t &sample, int k) { return SampleAt(sample, k); });
    }

    std::atomic<int> sounds{0}; // pieces told of
    std::atomic<int> blocks{0};
    std::atomic<const unsigned char *> lastBlock{nullptr};

protected:
    void SoundArrived() override { ++sounds; }
    void BlockArrived(const unsigned char *block) override {
        lastBlock = block;
        ++blocks;
    }
};
