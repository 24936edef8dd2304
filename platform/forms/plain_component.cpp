/*
 * Paints a flat face with a one-pixel dark outline.
 */
#include "platform/forms/plain_component.h"

#include <QPainter>

PlainComponent::PlainComponent(QWidget *parent)
    : QWidget(parent) {}

void PlainComponent::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), faceColour);
    painter.setPen(palette().color(QPalette::Dark));
    // The outline reaches x + width, so a width of 100 becomes 99 to stay inside.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
