// What the waveform tests share: a block of known samples that a file-plugin source repeats, and
// a tap that counts the blocks it has been handed.
#pragma once

#include "tests/support/alsa_file_source.h"
#include "waveform/wave_in_tap.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

// 2048 little-endian samples that differ from position to position, of both signs, with the
// extremes at known places.
std::vector<std::int16_t> KnownBlock();
QByteArray Repeated(const std::vector<std::int16_t> &block, int times);

// The default capture device reads `times` copies of `block` back to back. The device never
// drops a byte, so whenever a block has been captured the tap's buffer holds exactly `block`.
class RepeatingSource : public AlsaFileSource {
public:
    explicit RepeatingSource(const std::vector<std::int16_t> &block, int times = 4096)
        : AlsaFileSource(Repeated(block, times)) {}
};

class CountingTap : public CWaveInTap {
public:
    ~CountingTap() override { Close(); }

    // Spins rather than sleeps: the file source is unpaced, so every millisecond waited here
    // costs many blocks of the source.
    bool WaitForBlocks(int count, std::chrono::milliseconds limit = std::chrono::seconds(10));

    std::atomic<int> blocks{0};
    std::atomic<const unsigned char *> lastBlock{nullptr};

protected:
    void BlockArrived(const unsigned char *block) override {
        lastBlock = block;
        ++blocks;
    }
};
