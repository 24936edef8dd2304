#include "capture/wave_record.h"

WaveRecord::WaveRecord(QWidget *parent)
    : PlainComponent(parent)
{
}
