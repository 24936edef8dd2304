#include "waveform/wave_in_form.h"

WaveInForm::WaveInForm(QWidget *parent)
    : PlainComponent(parent) {}
