/*
 * Keeps bytes in a fixed ring as a start and a length. Write copies at most two pieces around the
 * end; a reader takes Front, then Drops what it used.
 */
#include "platform/wave_in/sound_fifo.h"

#include <algorithm>
#include <cstring>

std::size_t SoundFifo::Write(const std::byte *data, std::size_t bytes) {
    const std::size_t taken = std::min(bytes, Free());
    std::size_t done = 0;
    while (done < taken) {
        const std::size_t tail = (m_head + m_size) % m_ring.size();
        const std::size_t piece = std::min(taken - done, m_ring.size() - tail);
        std::memcpy(m_ring.data() + tail, data + done, piece);
        m_size += piece;
        done += piece;
    }
    return taken;
}

std::span<const std::byte> SoundFifo::Front() const {
    if (m_size == 0)
        return {};
    return {m_ring.data() + m_head, std::min(m_size, m_ring.size() - m_head)};
}

void SoundFifo::Drop(std::size_t bytes) {
    bytes = std::min(bytes, m_size);
    m_size -= bytes;
    // An emptied ring restarts at 0, which also avoids a modulo by zero capacity.
    m_head = m_size == 0 ? 0 : (m_head + bytes) % m_ring.size();
}
