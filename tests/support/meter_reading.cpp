/*
 * Finds levels by comparing pixels of two pictures, which must be the same size and drawn with the
 * geometry the meter has now.
 */
#include "tests/support/meter_reading.h"

#include "platform/forms/level_meter.h"

#include <QColor>

double MeterReading(const QImage &shown, const QImage &empty, const LevelMeter &meter,
                    int channel) {
    const QRect bar = meter.barArea(channel);
    const int x = bar.center().x();
    for (int y = bar.top(); y <= bar.bottom(); ++y) {
        if (shown.pixel(x, y) != empty.pixel(x, y))
            return meter.levelAtRow(channel, y);
    }
    // One dB under the foot, so a dark bar differs from one lit at the foot.
    return LevelMeter::floorDb - 1;
}

bool ClipMarkLit(const QImage &shown, const LevelMeter &meter, int channel) {
    const QColor colour = shown.pixelColor(meter.clipArea(channel).center());
    return colour.red() > 200 && colour.green() < 60 && colour.blue() < 60;
}
