// The waveform tap component: a face-less child of the main window that holds the tap and offers
// its operations to the window's handlers. Its close is the widget's own (QWidget::close, however
// it is reached), whose close event closes the tap, so no close can leave the device held.
// Destroying it closes the tap too.
//
// Threads. Every member runs on the window thread but the tap's notice, which runs on the device's
// driver thread and only posts an event to this object, unless one is posted already and not yet
// handled (m_noticePosted, atomic): sound that comes while the window is busy is told once; or
// while the component is quiet (m_quiet, atomic, set by the window thread), posts nothing.
#pragma once

#include "platform/forms/plain_component.h"
#include "waveform/wave_in_tap.h"

#include <QtGlobal>

#include <atomic>

class WaveInForm : public PlainComponent {
    Q_OBJECT
public:
    explicit WaveInForm(QWidget *parent = nullptr);

    // The device of the next open, as the recorder's take has it.
    void setDevice(std::uint32_t deviceId) { m_tap.SetDevice(deviceId); }
    // The tap in its own format (mono 16-bit 11025 Hz), as a new take.
    bool open() { return m_tap.Open(); }
    // The tap in the take's format, so that its levels see every sample of the take; newTake starts
    // them afresh, and without it they go on (the take continues after a pause).
    bool open(int channels, int samplesPerSec, int bitsPerSample, bool newTake) {
        return m_tap.Open(PcmFormat(std::uint32_t(channels), std::uint32_t(samplesPerSec),
                                    std::uint32_t(bitsPerSample)),
                          newTake);
    }
    bool isOpen() const { return m_tap.IsOpen(); }
    // Quiet, the tap goes on taking sound and reckoning its levels, but raises no newSound, and
    // the device hands it its sound unhurried: for a window that nobody sees, which has nothing
    // to draw.
    void setQuiet(bool quiet) {
        m_quiet.store(quiet, std::memory_order_relaxed);
        m_tap.SetUnhurried(quiet);
    }
    int pointCount() const { return m_tap.PointCount(); }
    // The sample at position 1 .. pointCount() of the latest block; false, sample unchanged,
    // for any other position.
    bool sampleAt(qint16 &sample, int position) const { return m_tap.SampleAt(sample, position); }
    // The levels of the take's sound so far; any thread may read them.
    const CSoundLevels &levels() const { return m_tap.Levels(); }

signals:
    // The tap has new sound in its block since the last newSound: about 32 times a second while
    // it is open, fewer when the window thread is busy. Never raised while the tap is closed or
    // the component quiet.
    void newSound();

protected:
    void closeEvent(QCloseEvent *event) override;
    void customEvent(QEvent *event) override;

private:
    class NoticingTap : public CWaveInTap {
    public:
        explicit NoticingTap(WaveInForm &form)
            : m_form(form) {}
        ~NoticingTap() override { Close(); }

    protected:
        void SoundArrived() override { m_form.postNotice(); }

    private:
        WaveInForm &m_form;
    };

    void postNotice(); // on the driver thread

    std::atomic<bool> m_noticePosted{false};
    std::atomic<bool> m_quiet{false};
    // Last, so that it is destroyed, and closed, first: no notice comes after.
    NoticingTap m_tap{*this};
};
