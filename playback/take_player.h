// Plays a take's sound (the journal's durable part and the blocks in memory) from any frame to the
// output device. A thread of its own reads the sound in pieces of a tenth of a second into a few
// buffers that go round, so that memory stays the same at any length and the window never waits
// for the disk. Its position is what the listener hears now; it stops at the end by itself, and a
// seek is a reset of the device and a new read position.
//
// Threads. Play, Stop, Seek, Position, SamplesHeard, IsPlaying and Ended run on one thread, the
// owner's (the window's). The reader thread does all the work with the device and the sound. The
// device's notices (its driver thread) only wake the reader. m_lock guards m_pendingSeek,
// m_stopWanted and m_woken; m_base, m_playing and m_end are atomics written by the reader and read
// by the owner; the rest belongs to the reader while it runs and to the owner while it does not.
#pragma once

#include "capture/take_sound.h"
#include "platform/wave_out/wave_out.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class CTakePlayer {
public:
    // Why playing ended.
    enum class End {
        None,       // it plays, or never played
        Finished,   // the last frame has been heard
        Stopped,    // the owner stopped it
        DeviceGone, // the output device went away (the server gone, the stream ended)
        ReadFailed, // the take's file could not be read further: what was read has been heard
    };

    CTakePlayer() = default;
    ~CTakePlayer();
    CTakePlayer(const CTakePlayer &) = delete;
    CTakePlayer &operator=(const CTakePlayer &) = delete;

    // Opens the default output for the sound's format and plays from fromFrame (the last frame
    // at most). MMSYSERR_BADDEVICEID with no output device, WAVERR_BADFORMAT when it can't play
    // the format, MMSYSERR_NOMEM; nothing plays then. Stops what played before.
    MMRESULT Play(CTakeSound sound, std::uint64_t fromFrame);
    // Ends playing and lets the device go; waits for the reader.
    void Stop();
    // Goes on from `frame` (the end at most) at once.
    void Seek(std::uint64_t frame);
    // The frame the listener hears now; while a seek is on its way, the frame sought.
    std::uint64_t Position() const;
    bool IsPlaying() const { return m_playing.load(); }
    End Ended() const { return m_end.load(); }
    std::uint64_t Frames() const { return m_sound.Frames(); }
    // The first channel of up to `count` frames from the one heard now, as 16-bit samples (8-bit
    // sound widened), for a picture of what is heard; how many there were. None when the take's
    // file can't be read there.
    std::size_t SamplesHeard(std::int16_t *into, std::size_t count) const;

private:
    static constexpr std::size_t bufferCount = 4;
    static constexpr unsigned bufferMilliseconds = 100;

    void Read();
    bool Refill(WAVEHDR &header);
    void Wake();
    static void OnNotice(HWAVEOUT, std::uint32_t message, std::uintptr_t instance, std::uintptr_t,
                         std::uintptr_t);

    CTakeSound m_sound;
    HWAVEOUT m_device = nullptr;
    std::array<WAVEHDR, bufferCount> m_headers;
    std::array<std::vector<char>, bufferCount> m_storage;
    std::uint64_t m_next = 0; // the next byte of the sound to read
    bool m_readEnded = false; // nothing more will be read: the end, or a read that failed
    bool m_readFailed = false;
    std::thread m_reader;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_woken = false;
    bool m_stopWanted = false;
    std::optional<std::uint64_t> m_pendingSeek;

    std::atomic<std::uint64_t> m_base{0};  // the frame the device's position 0 stands for
    std::atomic<std::uint64_t> m_heard{0}; // frames heard since m_base
    std::atomic<bool> m_playing{false};
    std::atomic<End> m_end{End::None};
};
