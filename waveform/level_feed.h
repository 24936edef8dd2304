// The level feed: shows the tap's levels in the level meter in the wake-up that brings new sound,
// lights a channel's clip mark once it has clipped since the take began or since the user last
// clicked the meter, and empties the meter whenever no take takes sound. Everything runs on the
// window thread.
#pragma once

#include <array>
#include <cstdint>

class LevelMeter;
class WaveInForm;
class WaveRecord;

class LevelFeed {
public:
    LevelFeed(LevelMeter &meter, WaveInForm &tap, WaveRecord &recorder);

    // A new take of `channels`: a bar for each, empty, and no clip mark.
    void newTake(int channels);
    // While the recorder records, shows the levels and lights the marks of channels that clipped.
    void tick();
    // Nothing is measured now (paused, stopped, idle): the bars empty, the clip marks as they are.
    void idle();
    // The meter was clicked: its clip marks go out until a channel clips again.
    void clickHandler();

private:
    LevelMeter &m_meter;
    WaveInForm &m_tap;
    WaveRecord &m_recorder;
    std::array<std::uint32_t, 2> m_clipsSeen{}; // each channel's clips when last clicked
};
