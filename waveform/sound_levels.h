// The levels of the sound a take takes, reckoned from every sample of it as it comes: for each
// channel the loudest sample of the last 50 ms and the peak mark that holds it for a while, on a
// dBFS scale; clipping; and whether the take has gone long without sound. Time here is the sound's
// own: frames of the take's format, never the wall clock.
//
// Threads. Reset is the owner's, called while nothing feeds the levels (the tap closed). Take is
// the feeding thread's (the tap's driver thread), one call at a time. The readings (PeakDb, HeldDb,
// Clips, Silence) may be called from any thread: each is an atomic the feeder stores with relaxed
// order, so a reader may see one channel's value of a piece and the other's of the piece before.
// Channels is the owner's. Everything else is the feeder's own between two Resets.
#pragma once

#include "platform/wave_in/wave_format.h"

#include <array>
#include <atomic>
#include <cstdint>

class CSoundLevels {
public:
    static constexpr int maxChannels = 2;
    static constexpr double spanSeconds = 0.05;   // the loudest sample of this much sound
    static constexpr double holdSeconds = 1.5;    // how long the peak mark holds
    static constexpr double fallDbPerSecond = 20; // and how fast it falls afterwards
    static constexpr double firstSilenceSeconds = 10;
    static constexpr double laterSilenceSeconds = 30;
    // The level of no sound at all: below every scale.
    static constexpr double silentDb = -200;

    // What the take has gone without, as bits of Silence().
    static constexpr int silentFromTheStart = 1; // no sound in its first 10 s
    static constexpr int silentLater = 2;        // 30 s without sound, after there was some

    CSoundLevels() = default;
    CSoundLevels(const CSoundLevels &) = delete;
    CSoundLevels &operator=(const CSoundLevels &) = delete;

    // Forgets everything of the take before and reckons in `format` from now: 8- or 16-bit PCM
    // of one or two channels (anything else is reckoned as nothing).
    void Reset(const WAVEFORMATEX &format);
    // The next frames of the take, in order; bytes past the last whole frame are not sound.
    void Take(const unsigned char *bytes, std::uint32_t count);

    int Channels() const { return m_channels; }
    // The loudest sample of the last 50 ms of `channel`, in dBFS (silentDb for no sound).
    double PeakDb(int channel) const;
    // The peak mark: the loudest of the last 1.5 s, falling once it has held that long.
    double HeldDb(int channel) const;
    // How often `channel` has clipped since the Reset: a sample at full scale, or three in a
    // row within one step of it.
    std::uint32_t Clips(int channel) const;
    // Which of silentFromTheStart and silentLater has happened since the Reset.
    int Silence() const { return m_silence.load(std::memory_order_relaxed); }

private:
    static constexpr int spansKept = 5; // a 50 ms reading made of 10 ms spans
    struct Channel {
        // The feeder's own.
        std::array<std::int32_t, spansKept> spans{}; // the loudest magnitude of each 10 ms span
        std::int32_t nearRun = 0;  // samples in a row within a step of full scale, signed by side
        std::uint32_t clipped = 0; // clipped samples so far
        double held = silentDb;
        std::uint64_t heldFor = 0; // frames since the peak mark was set
        // The readings.
        std::atomic<double> peakDb{silentDb};
        std::atomic<double> heldDb{silentDb};
        std::atomic<std::uint32_t> clips{0};
    };

    template <typename Sample> void TakeFrames(const unsigned char *bytes, std::uint64_t frames);
    void Publish(std::uint64_t frames);
    double Decibels(std::int32_t magnitude) const;

    std::array<Channel, maxChannels> m_channel;
    int m_channels = 0;
    int m_bytesPerSample = 0;
    std::uint32_t m_blockAlign = 0;
    std::uint32_t m_rate = 0;
    std::uint64_t m_spanFrames = 0;   // frames of a 10 ms span
    std::uint64_t m_spanFilled = 0;   // frames in the current span so far
    int m_span = 0;                   // the current span's place in each channel's ring
    std::uint64_t m_frames = 0;       // frames of the take so far
    std::uint64_t m_silentFrames = 0; // frames in a row without sound, up to the last
    bool m_heardSound = false;
    std::atomic<int> m_silence{0};
};
