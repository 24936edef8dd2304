// The waveform tap component. (A placeholder: it opens no device yet.)
#pragma once

#include "platform/plain_component.h"

class WaveInForm : public PlainComponent {
    Q_OBJECT
public:
    explicit WaveInForm(QWidget *parent = nullptr);
};
