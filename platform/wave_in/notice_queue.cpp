#include "platform/wave_in/notice_queue.h"

#include <algorithm>
#include <cassert>

void NoticeQueue::Reserve(std::size_t count) {
    if (count <= m_ring.size())
        return;
    // At least doubled, so that a queue that grows one buffer at a time copies rarely.
    std::vector<Notice> ring(std::max(count, 2 * m_ring.size()));
    for (std::size_t i = 0; i < m_size; ++i)
        ring[i] = m_ring[(m_head + i) % m_ring.size()];
    m_ring.swap(ring);
    m_head = 0;
}

void NoticeQueue::Push(const Notice &notice) {
    assert(m_size < m_ring.size());
    m_ring[(m_head + m_size) % m_ring.size()] = notice;
    ++m_size;
}

NoticeQueue::Notice NoticeQueue::Pop() {
    assert(m_size > 0);
    const Notice oldest = m_ring[m_head];
    m_head = (m_head + 1) % m_ring.size();
    --m_size;
    return oldest;
}
