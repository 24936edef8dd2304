/*
 * Turns raw PCM bytes into per-channel peak, held-peak and clip readings, and into flags for long
 * silence. Reset must accept a format before Take does anything; Take then walks the frames,
 * gathering each channel's loudest magnitude in a ring of short spans, and Publish works out the
 * readings once per call. The running state sits in plain fields, while results go out through
 * relaxed atomics, so a reader on another thread gets whole values but may see a peak and a held
 * mark from different pieces.
 */
#include "waveform/sound_levels.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double spansPerSecond = 100; // 10 ms spans

// A sample of either size as a signed value around silence, with the limits of its size.
struct Signed16 {
    static constexpr std::int32_t lowest = -32768;
    static constexpr std::int32_t highest = 32767;
    static constexpr int bytes = 2;
    static std::int32_t At(const unsigned char *p) {
        // Bytes 0x18, 0xFC join to 0xFC18, or 64536, which the signed cast turns into -1000.
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
    }
};
struct Unsigned8 {
    static constexpr std::int32_t lowest = -128; // byte 0
    static constexpr std::int32_t highest = 127; // byte 255
    static constexpr int bytes = 1;
    static std::int32_t At(const unsigned char *p) { return std::int32_t{p[0]} - 128; }
};

// Within this many steps of silence is no sound: the noise of a dead input.
constexpr std::int32_t silenceSteps = 2;
// Three samples in a row within a step of full scale are clipped, even if none is at it: a
// converter that tops out a step short.
constexpr std::int32_t nearRunClips = 3;

} // namespace

void CSoundLevels::Reset(const WAVEFORMATEX &format) {
    const bool takes = format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels >= 1 &&
                       format.nChannels <= maxChannels &&
                       (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) &&
                       format.nSamplesPerSec > 0;
    // A format that is not accepted leaves zero channels, and Take then returns before it would
    // divide by a zero block size.
    m_channels = takes ? format.nChannels : 0;
    m_bytesPerSample = takes ? format.wBitsPerSample / 8 : 0;
    m_blockAlign = takes ? format.nChannels * format.wBitsPerSample / 8 : 0;
    m_rate = takes ? format.nSamplesPerSec : 0;
    // At 44100 Hz a span is 441 frames. Below 100 Hz the length would come to 0, which the filled
    // count never matches, and the ring would stop turning.
    m_spanFrames = std::max<std::uint64_t>(1, std::uint64_t(m_rate / spansPerSecond));
    m_spanFilled = 0;
    m_span = 0;
    m_frames = 0;
    m_silentFrames = 0;
    m_heardSound = false;
    m_silence.store(0, std::memory_order_relaxed);
    for (Channel &channel : m_channel) {
        channel.spans.fill(0);
        channel.nearRun = 0;
        channel.clipped = 0;
        channel.held = silentDb;
        channel.heldFor = 0;
        channel.peakDb.store(silentDb, std::memory_order_relaxed);
        channel.heldDb.store(silentDb, std::memory_order_relaxed);
        channel.clips.store(0, std::memory_order_relaxed);
    }
}

void CSoundLevels::Take(const unsigned char *bytes, std::uint32_t count) {
    if (m_channels == 0)
        return;
    // Bytes after the last whole frame are left out: 10 bytes of 16-bit stereo give 2 frames.
    const std::uint64_t frames = count / m_blockAlign;
    if (frames == 0)
        return;
    if (m_bytesPerSample == 2)
        TakeFrames<Signed16>(bytes, frames);
    else
        TakeFrames<Unsigned8>(bytes, frames);
    Publish(frames);
}

template <typename Sample>
void CSoundLevels::TakeFrames(const unsigned char *bytes, std::uint64_t frames) {
    const int channels = m_channels;
    for (std::uint64_t f = 0; f < frames; ++f) {
        bool silent = true;
        for (int c = 0; c < channels; ++c, bytes += Sample::bytes) {
            const std::int32_t value = Sample::At(bytes);
            Channel &channel = m_channel[std::size_t(c)];
            // 32 bits leave room for 32768, the magnitude of the lowest 16-bit sample.
            const std::int32_t magnitude = value < 0 ? -value : value;
            std::int32_t &span = channel.spans[std::size_t(m_span)];
            span = std::max(span, magnitude);
            silent = silent && magnitude <= silenceSteps;
            // The sign tells which end the run is at, so a jump to the other end starts again at 1
            // or -1. Three samples of 32766 give runs 1, 2, 3 and one clip, on the third.
            std::int32_t &run = channel.nearRun;
            if (value >= Sample::highest - 1)
                run = run > 0 ? run + 1 : 1;
            else if (value <= Sample::lowest + 1)
                run = run < 0 ? run - 1 : -1;
            else
                run = 0;
            if (value == Sample::highest || value == Sample::lowest || run >= nearRunClips ||
                run <= -nearRunClips)
                ++channel.clipped;
        }
        if (silent) {
            ++m_silentFrames;
        } else {
            m_silentFrames = 0;
            m_heardSound = true;
        }
        // The channels share the ring's index, so it moves only after a whole frame. The slot
        // moved into must be emptied, or its old peak would outlive the window.
        if (++m_spanFilled == m_spanFrames) {
            m_spanFilled = 0;
            m_span = (m_span + 1) % spansKept;
            for (int c = 0; c < channels; ++c)
                m_channel[std::size_t(c)].spans[std::size_t(m_span)] = 0;
        }
    }
}

// After each piece: the readings of the last 50 ms, the peak marks, and what went without sound.
void CSoundLevels::Publish(std::uint64_t frames) {
    const auto holdFrames = std::uint64_t(holdSeconds * m_rate);
    for (int c = 0; c < m_channels; ++c) {
        Channel &channel = m_channel[std::size_t(c)];
        const double peak = Decibels(*std::ranges::max_element(channel.spans));
        if (peak >= channel.held) {
            channel.held = peak;
            channel.heldFor = 0;
        } else {
            const std::uint64_t before = channel.heldFor;
            channel.heldFor += frames;
            if (channel.heldFor > holdFrames) {
                // Only frames past the hold time lower the mark: if 100 frames of hold are left
                // and 300 arrive, it falls for 200.
                const std::uint64_t falling = channel.heldFor - std::max(before, holdFrames);
                channel.held -= fallDbPerSecond * double(falling) / m_rate;
                channel.held = std::max(channel.held, peak);
            }
        }
        channel.peakDb.store(peak, std::memory_order_relaxed);
        channel.heldDb.store(channel.held, std::memory_order_relaxed);
        channel.clips.store(channel.clipped, std::memory_order_relaxed);
    }
    m_frames += frames;
    // New flags join those already set, so sound coming back does not clear them; Reset does.
    int silence = m_silence.load(std::memory_order_relaxed);
    if (!m_heardSound && m_frames >= std::uint64_t(firstSilenceSeconds * m_rate))
        silence |= silentFromTheStart;
    if (m_heardSound && m_silentFrames >= std::uint64_t(laterSilenceSeconds * m_rate))
        silence |= silentLater;
    m_silence.store(silence, std::memory_order_relaxed);
}

double CSoundLevels::Decibels(std::int32_t magnitude) const {
    // The logarithm of 0 is minus infinity, so silence gets its own floor. Half scale, 16384 or
    // 64, reads about -6 dB.
    if (magnitude <= 0)
        return silentDb;
    const double fullScale = m_bytesPerSample == 2 ? 32768.0 : 128.0;
    return 20 * std::log10(magnitude / fullScale);
}

double CSoundLevels::PeakDb(int channel) const {
    if (channel < 0 || channel >= maxChannels)
        return silentDb;
    return m_channel[std::size_t(channel)].peakDb.load(std::memory_order_relaxed);
}

double CSoundLevels::HeldDb(int channel) const {
    if (channel < 0 || channel >= maxChannels)
        return silentDb;
    return m_channel[std::size_t(channel)].heldDb.load(std::memory_order_relaxed);
}

std::uint32_t CSoundLevels::Clips(int channel) const {
    if (channel < 0 || channel >= maxChannels)
        return 0;
    return m_channel[std::size_t(channel)].clips.load(std::memory_order_relaxed);
}
