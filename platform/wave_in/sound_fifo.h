// A ring of bytes that keeps sound arriving while no buffer is queued, oldest first.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

// One thread at a time (the wave-input stream guards it with its lock).
class SoundFifo {
public:
    explicit SoundFifo(std::size_t capacity = 0)
        : m_ring(capacity) {}

    std::size_t Size() const { return m_size; }
    std::size_t Free() const { return m_ring.size() - m_size; }

    // Appends as much of data as fits; returns how much that was.
    std::size_t Write(const std::byte *data, std::size_t bytes);
    // The oldest bytes that lie in one piece; Drop releases them once used.
    std::span<const std::byte> Front() const;
    void Drop(std::size_t bytes);
    void Clear() { m_head = m_size = 0; }

private:
    std::vector<std::byte> m_ring;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};
