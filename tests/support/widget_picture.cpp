/*
 * Counts paint events through an event filter and turns a widget into pixels that can be searched
 * by colour.
 */
#include "tests/support/widget_picture.h"

#include <QEvent>
#include <QWidget>

PaintCounter::PaintCounter(QWidget &widget) {
    widget.installEventFilter(this);
}

bool PaintCounter::eventFilter(QObject *, QEvent *event) {
    count += event->type() == QEvent::Paint;
    return false;
}

QImage Picture(QWidget &widget) {
    // RGB32 pixels read back with alpha 0xff, as the exact comparison with lineGreen needs.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QList<int> LineRows(const QImage &image, int column) {
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(column, y) == lineGreen)
            rows.append(y);
    }
    return rows;
}
