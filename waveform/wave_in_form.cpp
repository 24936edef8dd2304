/*
 * Closes the tap before accepting the widget's close event.
 */
#include "waveform/wave_in_form.h"

#include <QCloseEvent>

WaveInForm::WaveInForm(QWidget *parent)
    : PlainComponent(parent) {}

void WaveInForm::closeEvent(QCloseEvent *event) {
    m_tap.Close();
    event->accept();
}
