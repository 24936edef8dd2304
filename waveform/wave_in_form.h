// The waveform tap component: a face-less child of the main window that holds the tap and offers
// its operations to the window's handlers. Its close is the widget's own (QWidget::close, however
// it is reached), whose close event closes the tap, so no close can leave the device held.
// Destroying it closes the tap too.
#pragma once

#include "platform/forms/plain_component.h"
#include "waveform/wave_in_tap.h"

#include <QtGlobal>

class WaveInForm : public PlainComponent {
    Q_OBJECT
public:
    explicit WaveInForm(QWidget *parent = nullptr);

    bool open() { return m_tap.Open(); }
    bool isOpen() const { return m_tap.IsOpen(); }
    int pointCount() const { return m_tap.PointCount(); }
    // The sample at position 1 .. pointCount() of the latest block; false, sample unchanged,
    // for any other position.
    bool sampleAt(qint16 &sample, int position) const { return m_tap.SampleAt(sample, position); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    CWaveInTap m_tap; // its destructor closes it
};
