/*
 * Turns a byte count into caption text: divides by the byte rate, rounds to hundredths, then
 * formats.
 */
#include "app/elapsed_time.h"

#include <cmath>
#include <cstdio>

namespace {
constexpr double roundingNudge = 1e-12;
}

double RoundToHundredths(double seconds) {
    if (seconds == 0.0)
        return seconds;
    const bool negative = std::signbit(seconds);
    // Working on the magnitude sends halves away from zero. 0.285 scales to just under 28.5, the
    // nudge lifts it over, and 29 gives 0.29.
    const double scaled = std::fabs(seconds) * 100.0 + roundingNudge;
    double whole = std::floor(scaled);
    if (scaled - whole >= 0.5)
        whole += 1.0;
    const double rounded = whole / 100.0;
    return negative ? -rounded : rounded;
}

QString SecondsText(double seconds) {
    // Sign, 13 digits, point, an exponent such as e+308 and the terminator need 21 bytes at most.
    char text[32];
    std::snprintf(text, sizeof text, "%.13g", seconds);
    return QString::fromLatin1(text);
}

QString ElapsedTimeCaption(qint64 bytes, int byteRate) {
    // Nothing recorded reads as 0, never as a negative time or "-0".
    const double seconds = bytes > 0 && byteRate > 0 ? double(bytes) / double(byteRate) : 0.0;
    return QStringLiteral("已经录制时间(秒):") + SecondsText(RoundToHundredths(seconds));
}
