// The elapsed-time caption: the seconds recorded, rounded to hundredths and written shortest.
#pragma once

#include <QString>

// Seconds rounded to two places, halves away from zero. A tiny nudge (1e-12) after scaling keeps
// values such as 0.285, which a double holds as 0.28499..., rounding up as written. A negative
// value that rounds to zero stays a negative zero.
double RoundToHundredths(double seconds);

// At most 13 significant digits in the shortest form ("%.13g"): "12.5", "77.16", "0", "-0".
QString SecondsText(double seconds);

// "已经录制时间(秒):" followed directly by the rounded seconds of `bytes` at byteRate; 0 for no
// bytes, a negative count or no rate.
QString ElapsedTimeCaption(qint64 bytes, int byteRate);
