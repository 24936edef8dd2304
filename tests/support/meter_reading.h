// The level meter as a user reads it off the screen: how far up each bar is lit.
#pragma once

#include <QImage>

class LevelMeter;

// The level, in dBFS, at the top of what is lit in `channel`'s bar of `shown` (the meter's
// picture), against `empty` (its picture with nothing measured): the bar or the peak mark,
// whichever is higher. Below the scale's foot when nothing is lit.
double MeterReading(const QImage &shown, const QImage &empty, const LevelMeter &meter, int channel);
// Whether the clip mark of `channel` shows red in `shown`.
bool ClipMarkLit(const QImage &shown, const LevelMeter &meter, int channel);
