#include "capture/wave_in_capture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

namespace {
constexpr std::uint32_t headerSize = sizeof(WAVEHDR);

std::atomic<int> blockAllocationsToFail{0};

bool TakeBlockAllocationFailure() {
    int left = blockAllocationsToFail.load();
    while (left > 0 && !blockAllocationsToFail.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}
} // namespace

CWaveInCapture::CWaveInCapture(std::uint64_t maxBytes)
    : m_blocks(std::make_shared<CSampleBlockList>())
    , m_maxBytes(maxBytes) {}

CWaveInCapture::~CWaveInCapture() {
    // A release refused once is tried again: the slots are about to go, and a device that still
    // held them would write into freed memory.
    if (!Close())
        Close();
}

void CWaveInCapture::SetFormat(const WAVEFORMATEX &format) {
    m_wave.SetFormat(format.nChannels, format.nSamplesPerSec, format.wBitsPerSample);
}

bool CWaveInCapture::Open() {
    if (!Close())
        return false;
    const WAVEFORMATEX format = m_wave.GetFormat();
    HWAVEIN handle = nullptr;
    if (!StoreResult(waveInOpen(&handle, m_device.GetId(), &format,
                                reinterpret_cast<std::uintptr_t>(&CWaveInCapture::OnNotification),
                                reinterpret_cast<std::uintptr_t>(this), CALLBACK_FUNCTION)))
        return false;
    m_handle = handle;
    m_streamFormat = format;
    if (m_unhurried) {
        [[maybe_unused]] const MMRESULT paced = waveInSetLatency(m_handle, unhurriedLatencyMs);
    }
    return true;
}

void CWaveInCapture::SetUnhurried(bool unhurried) {
    if (unhurried == m_unhurried)
        return;
    m_unhurried = unhurried;
    // A hint, not a command of the take's: its result is not the capture's last.
    if (m_handle) {
        [[maybe_unused]] const MMRESULT paced =
            waveInSetLatency(m_handle, unhurried ? unhurriedLatencyMs : 0);
    }
}

bool CWaveInCapture::Start(std::uint32_t bufferSize) {
    if (!Stop())
        return false;
    auto blocks = std::make_shared<CSampleBlockList>();
    // Every buffer is back, so no completion handling runs while the journal turns to the new
    // recording.
    m_startedAt = std::time(nullptr);
    m_journal.BeginTake(m_journalFolder, m_streamFormat, m_startedAt);
    {
        std::lock_guard lock(m_lock);
        m_stopping = false;
        m_blocks = std::move(blocks); // a list a take's sound still holds stays with it
        m_journalBytes = 0;
        m_keptBytes = 0;
        m_returnedBytes = 0;
        m_lostForWantOfMemory = false;
        m_deviceLost = false;
        m_recordingFormat = m_streamFormat;
        for (Slot &slot : m_slots)
            FreeSlot(slot);
        const WAVEFORMATEX format = m_wave.GetFormat();
        m_wave.SetFormat(format.nChannels, format.nSamplesPerSec, format.wBitsPerSample);
        m_current = 1;
        m_bufferSize = bufferSize;
        // Held across both: a buffer that comes back early must not queue between the two.
        if (!QueueBuffer(m_handle) || !QueueBuffer(m_handle))
            return false;
    }
    m_capturing = StoreResult(waveInStart(m_handle));
    return m_capturing;
}

bool CWaveInCapture::Pause() {
    if (!m_handle)
        return true;
    if (!StoreResult(waveInStop(m_handle)))
        return false;
    // Only a take that was taking sound is paused: a stopped one stays stopped.
    m_paused = m_paused || m_capturing;
    m_capturing = false;
    return true;
}

bool CWaveInCapture::Continue() {
    if (!m_handle)
        return true;
    const MMRESULT result = waveInStart(m_handle);
    std::lock_guard lock(m_lock);
    if (result == MMSYSERR_NODRIVER)
        m_deviceLost = true;
    if (!StoreResultLocked(result))
        return false;
    // After a stop the device runs with no buffers: it takes nothing.
    m_capturing = !m_stopping;
    m_paused = false;
    return true;
}

bool CWaveInCapture::Stop() {
    if (!m_handle)
        return true;
    m_capturing = false;
    m_paused = false;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    // A completion under way has queued its buffer before the mark; the reset hands that buffer
    // back too, and returns once every completion it raised has run.
    const MMRESULT result = waveInReset(m_handle);
    std::unique_lock lock(m_lock);
    if (!StoreResultLocked(result))
        return false;
    m_allBack.wait(lock, [this] { return m_buffersOut == 0; });
    return true;
}

bool CWaveInCapture::Close() {
    if (!m_handle)
        return true;
    if (!Stop())
        return false;
    if (!StoreResult(waveInClose(m_handle)))
        return false;
    m_handle = nullptr;
    return true;
}

bool CWaveInCapture::IsRecording() const {
    std::lock_guard lock(m_lock);
    if (m_current != 0 && m_current != 1)
        return false;
    const std::uint32_t flags = m_slots[m_current].header.dwFlags.load();
    return flags != 0 && (flags & WHDR_DONE) == 0;
}

bool CWaveInCapture::IsCapturing() const {
    return m_capturing && !DeviceLost();
}

bool CWaveInCapture::IsPaused() const {
    return m_paused && m_handle && !DeviceLost();
}

std::int64_t CWaveInCapture::GetPosition() {
    if (!m_handle)
        return -1;
    MMTIME time;
    time.wType = TIME_BYTES;
    // Not stored: a question of the position must not put out of sight why a start failed.
    if (waveInGetPosition(m_handle, &time, sizeof time) != MMSYSERR_NOERROR)
        return -1;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(time.cb, largest));
}

bool CWaveInCapture::HasRecording() const {
    std::lock_guard lock(m_lock);
    return m_recordingFormat.nChannels != 0;
}

std::uint64_t CWaveInCapture::GetRecordedBytes() {
    // Read before the lock: a buffer that comes back meanwhile is then counted once, as kept.
    std::uint64_t delivered = 0;
    MMTIME time;
    time.wType = TIME_BYTES;
    if (m_handle && waveInGetPosition(m_handle, &time, sizeof time) == MMSYSERR_NOERROR)
        delivered = time.cb;
    std::lock_guard lock(m_lock);
    const std::uint64_t out = delivered > m_returnedBytes ? delivered - m_returnedBytes : 0;
    return std::min(m_keptBytes + out, m_maxBytes);
}

std::time_t CWaveInCapture::GetStartTime() const {
    return m_startedAt;
}

WAVEFORMATEX CWaveInCapture::GetRecordingFormat() const {
    std::lock_guard lock(m_lock);
    return m_recordingFormat;
}

bool CWaveInCapture::DeviceLost() const {
    std::lock_guard lock(m_lock);
    return m_deviceLost;
}

CTakeSound CWaveInCapture::TakeSound() {
    std::lock_guard lock(m_lock);
    DropDurableBlocks();
    std::shared_ptr<const ReadableFile> home;
    if (m_journalBytes > 0)
        home = m_journal.Home();
    return CTakeSound(BlocksFormat(), std::move(home), wav::headerSize, m_journalBytes, m_blocks);
}

CWave CWaveInCapture::JoinBlocks() {
    return TakeSound().Join();
}

bool CWaveInCapture::LostSoundForWantOfMemory() const {
    std::lock_guard lock(m_lock);
    return m_lostForWantOfMemory;
}

// With m_lock held.
WAVEFORMATEX CWaveInCapture::BlocksFormat() const {
    return m_blocks->empty() && m_journalBytes == 0 ? m_wave.GetFormat() : m_recordingFormat;
}

std::size_t CWaveInCapture::GetBlockCount() const {
    std::lock_guard lock(m_lock);
    return m_blocks->size();
}

std::uint64_t CWaveInCapture::GetJournalBytes() const {
    std::lock_guard lock(m_lock);
    return m_journalBytes;
}

bool CWaveInCapture::GetStreamDevice(WAVEINCAPS &caps) const {
    return m_handle != nullptr &&
           waveInGetStreamDevCaps(m_handle, &caps, sizeof caps) == MMSYSERR_NOERROR;
}

MMRESULT CWaveInCapture::GetLastResult() const {
    std::lock_guard lock(m_lock);
    return m_lastResult;
}

void CWaveInCapture::FailBlockAllocationsForTesting(int count) {
    blockAllocationsToFail = count;
}

// Runs on the driver thread.
void CWaveInCapture::OnNotification(HWAVEIN device, std::uint32_t message, std::uintptr_t instance,
                                    std::uintptr_t param1, std::uintptr_t) {
    if (message == WIM_DEVICECHANGE && instance != 0) {
        if (const auto &notice = reinterpret_cast<CWaveInCapture *>(instance)->m_deviceChange)
            notice();
        return;
    }
    auto *header = reinterpret_cast<WAVEHDR *>(param1);
    if (message != WIM_DATA || !device || !header || header->dwUser == 0)
        return;
    reinterpret_cast<CWaveInCapture *>(header->dwUser)->OnBufferDone(device, header);
}

void CWaveInCapture::OnBufferDone(HWAVEIN device, WAVEHDR *header) {
    std::lock_guard lock(m_lock);
    m_returnedBytes += header->dwBytesRecorded;
    // A failed release loses this buffer's sound; its memory stays for the slot's next turn.
    if (StoreResultLocked(waveInUnprepareHeader(device, header, headerSize))) {
        KeepSound(*header);
        if (m_stopping) {
            for (Slot &slot : m_slots) {
                if (&slot.header == header)
                    FreeSlot(slot);
            }
        } else {
            // The slot that has just come back keeps its memory, so no allocation can fail here.
            try {
                if (!QueueBuffer(device) && m_lastResult == MMSYSERR_NODRIVER)
                    m_deviceLost = true;
            } catch (const std::bad_alloc &) {
                m_lastResult = MMSYSERR_NOMEM;
                m_lostForWantOfMemory = true;
            }
        }
    }
    if (--m_buffersOut == 0)
        m_allBack.notify_all();
}

// With m_lock held. Memory that can't be had loses this buffer's sound, not the recording.
void CWaveInCapture::KeepSound(const WAVEHDR &header) {
    const std::uint32_t width = m_recordingFormat.nBlockAlign;
    if (header.dwBytesRecorded == 0 || width == 0)
        return;
    const std::uint64_t room = (m_maxBytes - m_keptBytes) / width;
    if (room == 0)
        return;
    const auto frames =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(header.dwBytesRecorded / width, room));
    try {
        if (TakeBlockAllocationFailure())
            throw std::bad_alloc();
        auto block = std::make_shared<CSampleBlock>();
        block->CopyFrom(header.lpData, frames, width);
        // A list that a take's sound shares is left to it, and copied: the sound must not change.
        if (m_blocks.use_count() > 1)
            m_blocks = std::make_shared<CSampleBlockList>(*m_blocks);
        m_blocks->push_back(block);
        m_journal.Offer(std::move(block));
    } catch (const std::bad_alloc &) {
        m_lastResult = MMSYSERR_NOMEM;
        m_lostForWantOfMemory = true;
        return;
    }
    m_keptBytes += std::uint64_t{frames} * width;
    DropDurableBlocks();
}

// With m_lock held. The journal writes the blocks in the order they were kept, so its durable
// bytes are the list's first ones: the blocks wholly inside them go, and their memory with them
// once the journal's ring has let go of them too.
void CWaveInCapture::DropDurableBlocks() {
    if (m_blocks.use_count() > 1)
        return; // a take's sound holds them
    const std::uint64_t durable = m_journal.DurableBytes();
    while (!m_blocks->empty()) {
        const CSampleBlock &first = *m_blocks->front();
        const std::uint64_t bytes = std::uint64_t(first.GetCount()) * first.GetWidth();
        // A block of no frames at the durable part's end lies past it, as the next block does.
        if (m_journalBytes + bytes > durable || (bytes == 0 && m_journalBytes == durable))
            return;
        m_journalBytes += bytes;
        m_blocks->pop_front();
    }
}

// With m_lock held.
bool CWaveInCapture::QueueBuffer(HWAVEIN device) {
    m_current = m_current == 1 ? 0 : m_current + 1;
    Slot &slot = m_slots[m_current];
    if (!slot.memory)
        slot.memory = std::make_unique_for_overwrite<char[]>(m_bufferSize);
    WAVEHDR &header = slot.header;
    std::memset(slot.memory.get(), 0, m_bufferSize);
    header.lpData = slot.memory.get();
    header.dwBufferLength = m_bufferSize;
    header.dwBytesRecorded = 0;
    header.dwFlags = 0;
    header.dwUser = reinterpret_cast<std::uintptr_t>(this);
    if (!StoreResultLocked(waveInPrepareHeader(device, &header, headerSize)))
        return false;
    if (!StoreResultLocked(waveInAddBuffer(device, &header, headerSize)))
        return false;
    ++m_buffersOut;
    return true;
}

void CWaveInCapture::FreeSlot(Slot &slot) noexcept {
    slot.memory.reset();
    slot.header.lpData = nullptr;
}

bool CWaveInCapture::StoreResult(MMRESULT result) {
    std::lock_guard lock(m_lock);
    return StoreResultLocked(result);
}

bool CWaveInCapture::StoreResultLocked(MMRESULT result) {
    m_lastResult = result;
    return m_lastResult == MMSYSERR_NOERROR;
}
