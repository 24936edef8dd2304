// The chart feed: sets the waveform chart up at start-up, copies the tap's latest block into it
// whenever the tap has new sound while the recorder records, and closes the tap when the window is
// asked to close. The tap itself is opened by the recording commands, with each take.
// Everything runs on the window thread.
#pragma once

class LineChart;
class WaveInForm;
class WaveRecord;

class ChartFeed {
public:
    ChartFeed(LineChart &chart, WaveInForm &tap, WaveRecord &recorder);

    // Hides the chart's texts in its background colour and gives the chart one point per sample
    // of a block. The tap stays closed: nothing is taken from the microphone before a take.
    void setUp();
    // While the recorder records, shows the tap's block; otherwise the chart keeps its picture.
    void tick();
    // Point k of the chart takes sample k + 1 of the tap's block, for every point.
    void copyBlock();
    // The window's close query: closes the tap, and lets the window close.
    void closeHandler();

    // The chart's number of points: 0 until setUp.
    int pointCount() const { return m_pointCount; }

private:
    LineChart &m_chart;
    WaveInForm &m_tap;
    WaveRecord &m_recorder;
    int m_pointCount = 0;
};
