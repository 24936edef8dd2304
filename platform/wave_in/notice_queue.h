// The notices a wave-input device has raised and not yet delivered, oldest first, in a ring whose
// room is set aside beforehand: raising a notice never allocates, so a driver thread that hands a
// buffer back can't fail for want of memory, and the buffer is never kept from its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct WAVEHDR;

// One thread at a time (the wave-input stream guards it with its lock).
class NoticeQueue {
public:
    struct Notice {
        std::uint32_t message;
        WAVEHDR *header;
    };

    bool Empty() const { return m_size == 0; }
    std::size_t Size() const { return m_size; }

    // Makes room for `count` notices in all; throws std::bad_alloc when it can't, leaving the
    // queue as it was.
    void Reserve(std::size_t count);
    // Needs room set aside by Reserve.
    void Push(const Notice &notice);
    Notice Pop();

private:
    std::vector<Notice> m_ring;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};
