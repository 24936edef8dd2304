/*
 * Moves the tap's latest block into the chart, one point per sample, on ticks that come during
 * recording. setUp has to run first: it fixes the point count, and until then copyBlock loops zero
 * times.
 */
#include "waveform/chart_feed.h"

#include "capture/wave_record.h"
#include "platform/forms/line_chart.h"
#include "waveform/wave_in_form.h"

ChartFeed::ChartFeed(LineChart &chart, WaveInForm &tap, WaveRecord &recorder)
    : m_chart(chart)
    , m_tap(tap)
    , m_recorder(recorder) {}

void ChartFeed::setUp() {
    m_chart.setAxisTextColour(m_chart.backgroundColour());
    m_pointCount = m_tap.pointCount();
    m_chart.setNumberOfPoints(m_pointCount);
}

void ChartFeed::tick() {
    if (m_recorder.isRecording() != 1)
        return;
    copyBlock();
}

void ChartFeed::copyBlock() {
    // A position the tap refuses leaves the sample of the point before (0 for the first).
    qint16 sample = 0;
    const int count = m_pointCount;
    for (int k = 0; k < count; ++k) {
        m_tap.sampleAt(sample, k + 1);
        // setPointValue takes no index, so the point has to be selected first.
        m_chart.setCurrentPoint(k);
        m_chart.setPointValue(double(sample));
    }
}

void ChartFeed::closeHandler() {
    m_tap.close();
}
