#include "platform/forms/line_chart.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

LineChart::LineChart(QWidget *parent)
    : QWidget(parent) {
    // paintEvent covers every pixel, so Qt need not clear the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LineChart::setBackgroundColour(const QColor &colour) {
    if (colour == m_background)
        return;
    m_background = colour;
    update();
}

void LineChart::setAxisTextColour(const QColor &colour) {
    m_axisText = colour;
}

void LineChart::setNumberOfPoints(int count) {
    const auto size = static_cast<std::size_t>(std::max(count, 0));
    m_current = 0;
    if (size == m_values.size())
        return;
    m_values.resize(size, 0.0);
    m_columnOf.clear();
    update();
}

void LineChart::setCurrentPoint(int index) {
    m_current = index;
}

void LineChart::setPointValue(double value) {
    if (m_current < 0 || m_current >= numberOfPoints())
        return;
    if (!(value >= 0)) // below 0, or not a number
        value = 0;
    const auto index = static_cast<std::size_t>(m_current);
    if (m_values[index] == value)
        return;
    m_values[index] = value;
    markPoint(index);
}

double LineChart::pointValue(int index) const {
    if (index < 0 || index >= numberOfPoints())
        return 0;
    return m_values[static_cast<std::size_t>(index)];
}

// Spreads the points over the columns at equal spacing, point 0 on the first column and the last
// point on the last.
void LineChart::placePoints() {
    const std::size_t count = m_values.size();
    const int lastColumn = std::max(width() - 1, 0);
    m_placedWidth = width();
    m_columnOf.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = count == 1 ? 0 : double(i) * lastColumn / double(count - 1);
        m_columnOf[i] = int(std::lround(x));
    }
}

// Gathers the columns from the point before to the point after; one queued call then asks for
// them all at once, so that a point costs no more than a comparison or two.
void LineChart::markPoint(std::size_t index) {
    if (m_columnOf.size() != m_values.size() || m_placedWidth != width())
        placePoints();
    m_dirtyFrom = std::min(m_dirtyFrom, m_columnOf[index == 0 ? 0 : index - 1]);
    m_dirtyTo = std::max(m_dirtyTo, m_columnOf[std::min(index + 1, m_values.size() - 1)]);
    if (m_repaintPosted)
        return;
    m_repaintPosted = true;
    QMetaObject::invokeMethod(this, &LineChart::repaintMarked, Qt::QueuedConnection);
}

void LineChart::repaintMarked() {
    m_repaintPosted = false;
    if (m_dirtyFrom <= m_dirtyTo)
        update(QRect(m_dirtyFrom, 0, m_dirtyTo - m_dirtyFrom + 1, height()));
    m_dirtyFrom = INT_MAX;
    m_dirtyTo = INT_MIN;
}

// Works out, column by column, the rows that the straight lines between the points pass through.
void LineChart::traceLine(int bottomRow) {
    const auto columns = static_cast<std::size_t>(width());
    m_topRow.assign(columns, INT_MAX);
    m_bottomRow.assign(columns, INT_MIN);
    const auto cover = [this](int column, double rowA, double rowB) {
        const auto c = static_cast<std::size_t>(column);
        const int a = int(std::lround(rowA));
        const int b = int(std::lround(rowB));
        m_topRow[c] = std::min({m_topRow[c], a, b});
        m_bottomRow[c] = std::max({m_bottomRow[c], a, b});
    };
    const auto rowOf = [&](double value) {
        if (value >= verticalMaximum)
            return 0.0;
        return double(bottomRow - int(std::lround(value / verticalMaximum * bottomRow)));
    };

    if (m_values.size() == 1) {
        const double row = rowOf(m_values[0]);
        for (std::size_t c = 0; c < columns; ++c)
            cover(int(c), row, row);
        return;
    }
    double fromRow = rowOf(m_values[0]);
    for (std::size_t i = 1; i < m_values.size(); ++i) {
        const double toRow = rowOf(m_values[i]);
        const int fromColumn = m_columnOf[i - 1];
        const int toColumn = m_columnOf[i];
        if (fromColumn == toColumn) {
            cover(fromColumn, fromRow, toRow);
        } else {
            // Each column gets the part of the segment that lies within half a column of it.
            const double span = toColumn - fromColumn;
            const auto rowAt = [&](double x) {
                const double t = std::clamp((x - fromColumn) / span, 0.0, 1.0);
                return fromRow + (toRow - fromRow) * t;
            };
            for (int c = fromColumn; c <= toColumn; ++c)
                cover(c, rowAt(c - 0.5), rowAt(c + 0.5));
        }
        fromRow = toRow;
    }
}

void LineChart::drawLine() {
    if (m_picture.size() != size())
        m_picture = QImage(size(), QImage::Format_RGB32);
    m_picture.fill(m_background);
    if (m_values.empty() || width() <= 0 || height() <= 0)
        return;
    if (m_columnOf.size() != m_values.size() || m_placedWidth != width())
        placePoints();
    traceLine(height() - 1);
    const QRgb line = seriesColour.rgb();
    uchar *const bits = m_picture.bits();
    const qsizetype stride = m_picture.bytesPerLine();
    for (int c = 0; c < width(); ++c) {
        const auto column = static_cast<std::size_t>(c);
        for (int y = m_topRow[column]; y <= m_bottomRow[column]; ++y)
            reinterpret_cast<QRgb *>(bits + y * stride)[c] = line;
    }
}

void LineChart::paintEvent(QPaintEvent *event) {
    drawLine();
    QPainter painter(this);
    painter.drawImage(event->rect(), m_picture, event->rect());
}
