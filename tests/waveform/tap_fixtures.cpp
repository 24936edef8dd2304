/*
 * Builds the sample data the waveform tests feed to the tap, and waits on the tap's running block
 * count.
 */
#include "tests/waveform/tap_fixtures.h"

#include <QtEndian>

#include <thread>

std::vector<std::int16_t> KnownBlock() {
    std::vector<std::int16_t> block(CWaveInTap::blockLength);
    // The step is odd, so no value recurs within 65536 positions; sample 2 is 28183 - 32768 =
    // -4585.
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

bool CountingTap::WaitForBlocks(int count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Counts from the tap's construction, not from this call.
    while (blocks < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}
