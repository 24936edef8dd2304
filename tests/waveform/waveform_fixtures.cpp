/*
 * Builds the known samples, turns them into device bytes and reads a tap's buffer back, so that a
 * test can compare what went in with what came out.
 */
#include "tests/waveform/waveform_fixtures.h"

#include <QtEndian>

#include <thread>

std::vector<std::int16_t> KnownBlock() {
    std::vector<std::int16_t> block(CWaveInTap::blockLength);
    // 7919 is odd, so no value repeats within 2048 positions before the extremes are set; index 2
    // gives 28183 - 32768 = -4585.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::int16_t>((i * 7919 + 12345) % 65536 - 32768);
    block.front() = 32767;
    block[1] = -32768;
    block.back() = -2;
    return block;
}

QByteArray Repeated(const std::vector<std::int16_t> &block, int times) {
    QByteArray once(qsizetype(block.size() * 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < block.size(); ++i)
        qToLittleEndian<qint16>(block[i], once.data() + 2 * i);
    return once.repeated(times);
}

bool SpinUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

std::vector<std::int16_t> ReadBlock(const std::function<bool(std::int16_t &, int)> &sampleAt) {
    std::vector<std::int16_t> block(CWaveInTap::blockLength);
    for (int k = 1; k <= CWaveInTap::blockLength; ++k)
        sampleAt(block[std::size_t(k - 1)], k);
    return block;
}
