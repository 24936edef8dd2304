/*
 * Carries peak, hold and clip readings from the tap's levels to the meter while a take records.
 * Clip marks come from comparing running clip counts with the counts noted at the last click.
 */
#include "waveform/level_feed.h"

#include "capture/wave_record.h"
#include "platform/forms/level_meter.h"
#include "waveform/wave_in_form.h"

LevelFeed::LevelFeed(LevelMeter &meter, WaveInForm &tap, WaveRecord &recorder)
    : m_meter(meter)
    , m_tap(tap)
    , m_recorder(recorder) {}

void LevelFeed::newTake(int channels) {
    m_meter.setChannelCount(channels);
    m_meter.clearLevels();
    m_clipsSeen.fill(0);
    for (int c = 0; c < m_meter.channelCount(); ++c)
        m_meter.setClipped(c, false);
}

void LevelFeed::tick() {
    if (m_recorder.isRecording() != 1)
        return;
    const CSoundLevels &levels = m_tap.levels();
    for (int c = 0; c < m_meter.channelCount(); ++c) {
        m_meter.setLevel(c, levels.PeakDb(c), levels.HeldDb(c));
        // With 3 clips seen and 4 now the mark lights, and it stays lit until a click or a new
        // take.
        if (levels.Clips(c) != m_clipsSeen[std::size_t(c)])
            m_meter.setClipped(c, true);
    }
}

void LevelFeed::idle() {
    m_meter.clearLevels();
}

void LevelFeed::clickHandler() {
    const CSoundLevels &levels = m_tap.levels();
    for (int c = 0; c < m_meter.channelCount(); ++c) {
        m_clipsSeen[std::size_t(c)] = levels.Clips(c);
        m_meter.setClipped(c, false);
    }
}
