// The player's reader: it keeps the device's few buffers full from the take, polls the device's
// position (what is heard), and notices the end, a seek, a lost device or a take that reads short.
#include "playback/take_player.h"

#include "platform/files/file_error.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace {
// How often the reader looks at the position while the buffers are full: the end is noticed
// within this of being heard.
constexpr auto positionPoll = std::chrono::milliseconds(20);
} // namespace

CTakePlayer::~CTakePlayer() {
    Stop();
}

MMRESULT CTakePlayer::Play(CTakeSound sound, std::uint64_t fromFrame) {
    // The old reader must be gone before anything below is touched: the sound, the headers and the
    // storage are its own while it runs.
    Stop();
    m_sound = std::move(sound);
    const WAVEFORMATEX &format = m_sound.Format();
    if (format.nBlockAlign == 0)
        return WAVERR_BADFORMAT;
    // A tenth of a second, cut down to whole frames: 22050 bytes a second with 2-byte frames gives
    // 2205, then 2204. The maximum keeps one frame when the division comes to 0.
    const std::uint32_t bufferBytes =
        std::max<std::uint32_t>(format.nAvgBytesPerSec / (1000 / bufferMilliseconds) /
                                    format.nBlockAlign * format.nBlockAlign,
                                format.nBlockAlign);
    try {
        for (auto &storage : m_storage)
            storage.assign(bufferBytes, 0);
    } catch (const std::bad_alloc &) {
        return MMSYSERR_NOMEM;
    }
    if (const MMRESULT opened = waveOutOpen(
            &m_device, WAVE_MAPPER, &format, reinterpret_cast<std::uintptr_t>(&OnNotice),
            reinterpret_cast<std::uintptr_t>(this), CALLBACK_FUNCTION))
        return opened;
    for (std::size_t i = 0; i < bufferCount; ++i) {
        m_headers[i].lpData = m_storage[i].data();
        m_headers[i].dwBufferLength = bufferBytes;
        m_headers[i].dwFlags = 0;
        waveOutPrepareHeader(m_device, &m_headers[i], sizeof(WAVEHDR));
    }
    const std::uint64_t from = std::min(fromFrame, m_sound.Frames());
    m_next = from * format.nBlockAlign;
    m_readEnded = false;
    m_readFailed = false;
    m_base = from;
    m_heard = 0;
    m_stopWanted = false;
    m_pendingSeek.reset();
    m_end = End::None;
    // Set before the thread starts: a reader that ends at once clears it, and a store after that
    // would leave it true.
    m_playing = true;
    try {
        m_reader = std::thread([this] { Read(); });
    } catch (const std::system_error &) {
        m_playing = false;
        waveOutClose(m_device);
        m_device = nullptr;
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

void CTakePlayer::Stop() {
    // A reader that ended by itself is still joinable and gets its join here. Without it, Play's
    // assignment to m_reader, or the destructor, would meet a joinable std::thread, which
    // terminates the program.
    if (!m_reader.joinable())
        return;
    {
        std::lock_guard lock(m_lock);
        m_stopWanted = true;
        m_woken = true;
    }
    m_wake.notify_one();
    m_reader.join();
}

void CTakePlayer::Seek(std::uint64_t frame) {
    frame = std::min(frame, m_sound.Frames());
    {
        std::lock_guard lock(m_lock);
        // Overwrites a seek the reader has not taken up yet, so of several quick ones just the
        // last is carried out.
        m_pendingSeek = frame;
        m_woken = true;
    }
    m_wake.notify_one();
}

std::uint64_t CTakePlayer::Position() const {
    {
        std::lock_guard lock(m_lock);
        if (m_pendingSeek)
            return *m_pendingSeek;
    }
    return std::min(m_base.load() + m_heard.load(), m_sound.Frames());
}

void CTakePlayer::Wake() {
    {
        std::lock_guard lock(m_lock);
        m_woken = true;
    }
    m_wake.notify_one();
}

// On the device's driver thread, with its loop locked: the reader is only woken.
void CTakePlayer::OnNotice(HWAVEOUT, std::uint32_t message, std::uintptr_t instance, std::uintptr_t,
                           std::uintptr_t) {
    if (message == WOM_DONE)
        reinterpret_cast<CTakePlayer *>(instance)->Wake();
}

// One piece of the take into a buffer that came back; false when there was nothing to read.
bool CTakePlayer::Refill(WAVEHDR &header) {
    if (m_readEnded)
        return false;
    const std::uint64_t end = m_sound.Bytes();
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_storage[0].size(), end - m_next));
    std::size_t got = 0;
    try {
        got = m_sound.Read(m_next, header.lpData, wanted);
    } catch (const FileError &) {
        m_readFailed = true;
    }
    // The device takes whole frames: 4098 bytes got with 4-byte frames become 4096. After a read
    // that threw, got is still 0 and nothing is queued.
    got -= got % m_sound.Format().nBlockAlign;
    m_next += got;
    if (m_readFailed || got < wanted || m_next >= end)
        m_readEnded = true;
    if (got == 0)
        return false;
    header.dwBufferLength = static_cast<std::uint32_t>(got);
    return waveOutWrite(m_device, &header, sizeof(WAVEHDR)) == MMSYSERR_NOERROR;
}

void CTakePlayer::Read() {
    const std::uint32_t frame = m_sound.Format().nBlockAlign;
    std::uint64_t writtenFrames = 0; // since the last reset
    End end = End::Stopped;
    for (;;) {
        std::optional<std::uint64_t> seek;
        {
            std::unique_lock lock(m_lock);
            if (m_stopWanted)
                break;
            seek.swap(m_pendingSeek);
        }
        if (seek) {
            // m_lock must not be held here: the reset hands back the queued buffers from inside
            // this call, through OnNotice to Wake, which takes m_lock on this same thread. The
            // reset also sets the device's position to 0, so the counts below start again with it.
            waveOutReset(m_device);
            m_next = *seek * frame;
            m_readEnded = m_next >= m_sound.Bytes();
            m_readFailed = false;
            writtenFrames = 0;
            m_heard = 0;
            m_base = *seek;
        }
        for (WAVEHDR &header : m_headers) {
            // Flags start at 0, so the first pass tries all the buffers. Later it does not matter
            // which buffer takes which piece: m_next moves on with each, and the device plays them
            // in the order written.
            if ((header.dwFlags.load() & WHDR_INQUEUE) != 0)
                continue;
            const std::uint64_t before = m_next;
            if (Refill(header))
                writtenFrames += (m_next - before) / frame;
        }
        MMTIME time;
        if (waveOutGetPosition(m_device, &time, sizeof time) != MMSYSERR_NOERROR) {
            end = End::DeviceGone;
            break;
        }
        m_heard = time.cb / frame;
        // The end of reading is not the end of hearing, as the last buffers may still be playing.
        // With 48000 frames written and 47000 heard the loop goes on; at 48000 it ends.
        if (m_readEnded && time.cb / frame >= writtenFrames) {
            end = m_readFailed ? End::ReadFailed : End::Finished;
            break;
        }
        std::unique_lock lock(m_lock);
        // A wake sent while the reader was busy stays in m_woken, so the wait returns at once and
        // no returned buffer sits idle for a whole poll.
        m_wake.wait_for(lock, positionPoll, [this] { return m_woken; });
        m_woken = false;
    }
    // The order matters: unpreparing and closing are both refused while buffers are queued, and
    // the reset empties the queue.
    waveOutReset(m_device);
    for (WAVEHDR &header : m_headers)
        waveOutUnprepareHeader(m_device, &header, sizeof(WAVEHDR));
    waveOutClose(m_device);
    m_device = nullptr;
    // The reason is stored before m_playing is cleared, so an owner that sees playing over also
    // finds why.
    m_end = end;
    m_playing = false;
}

std::size_t CTakePlayer::SamplesHeard(std::int16_t *into, std::size_t count) const {
    const WAVEFORMATEX &format = m_sound.Format();
    const std::uint64_t from = Position();
    const std::uint64_t frames =
        std::min<std::uint64_t>(count, m_sound.Frames() - std::min(from, m_sound.Frames()));
    if (frames == 0 || format.nBlockAlign == 0)
        return 0;
    std::vector<unsigned char> bytes(std::size_t(frames) * format.nBlockAlign);
    std::size_t got = 0;
    try {
        got = m_sound.Read(from * format.nBlockAlign, bytes.data(), bytes.size());
    } catch (const FileError &) {
        return 0;
    }
    const std::size_t whole = got / format.nBlockAlign;
    for (std::size_t i = 0; i < whole; ++i) {
        const unsigned char *frame = bytes.data() + i * format.nBlockAlign;
        // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
        // 32512.
        if (format.wBitsPerSample == 8)
            into[i] = static_cast<std::int16_t>((int(frame[0]) - 128) * 256);
        else
            into[i] = static_cast<std::int16_t>(frame[0] | (frame[1] << 8));
    }
    return whole;
}
