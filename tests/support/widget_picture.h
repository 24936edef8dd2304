// What a test sees of a widget on screen: the paint events it gets and the picture it paints.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>

class QWidget;

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget &widget);
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

inline constexpr QRgb lineGreen = 0xff00ff00;

// The widget as it paints itself now, in 32-bit RGB.
QImage Picture(QWidget &widget);
// The rows of one column that the chart's green line covers.
QList<int> LineRows(const QImage &image, int column);
