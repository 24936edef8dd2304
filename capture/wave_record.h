// The recorder component. (A placeholder: it records nothing yet.)
#pragma once

#include "platform/plain_component.h"

class WaveRecord : public PlainComponent {
    Q_OBJECT
public:
    explicit WaveRecord(QWidget *parent = nullptr);

    // Records nothing yet, so never reports recording.
    int isRecording() const { return 0; }
};
