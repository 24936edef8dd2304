#include "waveform/wave_in_form.h"

#include <QCloseEvent>
#include <QCoreApplication>

namespace {
const QEvent::Type newSoundEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

WaveInForm::WaveInForm(QWidget *parent)
    : PlainComponent(parent) {}

void WaveInForm::closeEvent(QCloseEvent *event) {
    m_tap.Close();
    event->accept();
}

void WaveInForm::postNotice() {
    if (m_quiet.load(std::memory_order_relaxed))
        return;
    if (!m_noticePosted.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(newSoundEvent));
}

void WaveInForm::customEvent(QEvent *event) {
    if (event->type() != newSoundEvent) {
        PlainComponent::customEvent(event);
        return;
    }
    // Cleared before the handlers read the block: sound that comes while they run is told again.
    m_noticePosted = false;
    // A notice posted before a close tells of sound that no longer counts.
    if (m_tap.IsOpen())
        emit newSound();
}
