/*
 * Shows plain black: Qt fills the background from the palette's Window colour.
 */
#include "platform/line_chart.h"

LineChart::LineChart(QWidget *parent)
    : QWidget(parent)
{
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
}
