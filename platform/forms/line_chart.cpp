#include "platform/forms/line_chart.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
// Qt itself takes a display that tells no rate for a 60 Hz one.
constexpr double fallbackRefreshRate = 60;
constexpr qint64 microsecondsPerSecond = 1'000'000;
} // namespace

LineChart::LineChart(QWidget *parent)
    : QWidget(parent) {
    // paintEvent covers every pixel, so Qt need not clear the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_clock.start();
    placePoints();
}

void LineChart::setBackgroundColour(const QColor &colour) {
    if (colour == m_background)
        return;
    m_background = colour;
    markAllDirty();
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
    placePoints();
    markAllDirty();
}

void LineChart::markAllDirty() {
    m_dirtyFrom = 0;
    m_dirtyTo = int(m_stale.size()) - 1;
    if (!m_repaintDue)
        scheduleRepaint();
}

double LineChart::pointValue(int index) const {
    if (index < 0 || index >= numberOfPoints())
        return 0;
    return m_values[static_cast<std::size_t>(index)];
}

int LineChart::frameIntervalMicroseconds() const {
    const QScreen *shownOn = screen();
    double rate = shownOn != nullptr ? shownOn->refreshRate() : 0;
    if (!(rate >= 1))
        rate = fallbackRefreshRate;
    return int(std::lround(double(microsecondsPerSecond) / rate));
}

// Spreads the points over the columns at equal spacing, point 0 at the left edge of the first
// column and the last point on the last column, and notes which columns each column's points
// reach. A point belongs to the column it lies in, as it does when a painter draws a line through
// it.
void LineChart::placePoints() {
    m_placedSize = size();
    const int columns = std::max(width(), 1);
    const std::size_t count = m_values.size();
    Placing &p = m_placing;
    p.columnOf.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = count == 1 ? 0 : double(i) * (columns - 1) / double(count - 1);
        p.columnOf[i] = int(std::floor(x));
    }
    const auto columnCount = static_cast<std::size_t>(columns);
    p.firstPoint.assign(columnCount + 1, int(count));
    for (std::size_t i = count; i-- > 0;)
        p.firstPoint[static_cast<std::size_t>(p.columnOf[i])] = int(i);
    for (std::size_t c = columnCount; c-- > 0;)
        p.firstPoint[c] = std::min(p.firstPoint[c], p.firstPoint[c + 1]);
    p.reachFrom.resize(columnCount);
    p.reachTo.resize(columnCount);
    for (std::size_t c = 0; c < columnCount; ++c) {
        const int first = p.firstPoint[c];
        const int end = p.firstPoint[c + 1];
        p.reachFrom[c] = first > 0 ? p.columnOf[std::size_t(first - 1)] : int(c);
        p.reachTo[c] = end < int(count) ? p.columnOf[std::size_t(end)] : int(c);
    }
    if (count == 1) { // one point is a level line across the whole width
        p.reachFrom.assign(columnCount, 0);
        p.reachTo.assign(columnCount, columns - 1);
    }
    m_stale.assign(columnCount, true);
}

// One repaint a frame at most: a change that comes in a frame that has had its repaint waits
// for the next frame. The timer, unlike a posted event, costs no wake-up of the event loop of its
// own when it is due at once.
void LineChart::scheduleRepaint() {
    m_repaintDue = true;
    const qint64 interval = frameIntervalMicroseconds();
    const qint64 now = m_clock.nsecsElapsed() / 1000;
    int waitMs = 0;
    if (now / interval <= m_lastRepaintFrame) {
        const qint64 left = (m_lastRepaintFrame + 1) * interval - now;
        waitMs = int((left + 999) / 1000);
    }
    m_repaintTimer.start(waitMs, Qt::PreciseTimer, this);
}

void LineChart::timerEvent(QTimerEvent *event) {
    if (event->timerId() != m_repaintTimer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_repaintTimer.stop();
    repaintMarked();
}

void LineChart::repaintMarked() {
    m_repaintDue = false;
    if (m_dirtyFrom > m_dirtyTo)
        return;
    const int from = std::max(m_dirtyFrom, 0);
    const int to = std::min(m_dirtyTo, int(m_stale.size()) - 1);
    m_dirtyFrom = INT_MAX;
    m_dirtyTo = INT_MIN;
    for (int c = from; c <= to; ++c)
        m_stale[std::size_t(c)] = true;
    // Columns hidden by the frame, or off screen, stay stale until something shows them.
    const QRect shown = QRect(from, 0, to - from + 1, height()) & visibleRegion().boundingRect();
    if (shown.isEmpty())
        return;
    m_lastRepaintFrame = m_clock.nsecsElapsed() / 1000 / frameIntervalMicroseconds();
    update(shown);
}

void LineChart::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (size() != m_placedSize)
        placePoints();
}

int LineChart::rowOf(double value) const {
    const int bottomRow = height() - 1;
    if (value >= verticalMaximum)
        return 0;
    if (value <= verticalMinimum)
        return bottomRow;
    const double above = (value - verticalMinimum) / (verticalMaximum - verticalMinimum);
    return bottomRow - int(std::lround(above * bottomRow));
}

// Draws columns from .. to of the picture again. Each column holds at most two points of the line
// it draws: the lowest and the highest value that fall in it, in the order they come. The line
// joins them, and joins the later of them to the earlier of the next column's; each column takes
// the part of every segment that lies within half a column of it, as one vertical run of rows.
void LineChart::drawColumns(int from, int to) {
    const auto span = static_cast<std::size_t>(to - from + 1);
    std::vector<int> top(span, INT_MAX);
    std::vector<int> bottom(span, INT_MIN);
    const auto cover = [&](int column, double rowA, double rowB) {
        if (column < from || column > to)
            return;
        const auto c = static_cast<std::size_t>(column - from);
        const int a = int(std::lround(rowA));
        const int b = int(std::lround(rowB));
        top[c] = std::min({top[c], a, b});
        bottom[c] = std::max({bottom[c], a, b});
    };
    const Placing &p = m_placing;
    const std::size_t count = m_values.size();
    if (count == 1) {
        const int row = rowOf(m_values[0]);
        for (int c = from; c <= to; ++c)
            cover(c, row, row);
    } else if (count > 1) {
        // From the last column with points before `from` to the first after `to`, since their
        // segments reach into the columns drawn.
        const int before = p.firstPoint[std::size_t(from)];
        const int after = p.firstPoint[std::size_t(to) + 1];
        const int firstColumn = before > 0 ? p.columnOf[std::size_t(before - 1)] : from;
        const int lastColumn = after < int(count) ? p.columnOf[std::size_t(after)] : to;
        bool joined = false;
        int lastRow = 0;
        int lastAt = 0;
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const auto first = static_cast<std::size_t>(p.firstPoint[std::size_t(column)]);
            const auto end = static_cast<std::size_t>(p.firstPoint[std::size_t(column) + 1]);
            if (first == end)
                continue;
            std::size_t lowest = first;
            std::size_t highest = first;
            for (std::size_t i = first + 1; i < end; ++i) {
                if (m_values[i] < m_values[lowest])
                    lowest = i;
                if (m_values[i] > m_values[highest])
                    highest = i;
            }
            const int earlier = rowOf(m_values[std::min(lowest, highest)]);
            const int later = rowOf(m_values[std::max(lowest, highest)]);
            if (joined) {
                const double width = column - lastAt;
                for (int c = lastAt; c <= column; ++c) {
                    const double t0 = std::clamp((c - 0.5 - lastAt) / width, 0.0, 1.0);
                    const double t1 = std::clamp((c + 0.5 - lastAt) / width, 0.0, 1.0);
                    cover(c, lastRow + (earlier - lastRow) * t0,
                          lastRow + (earlier - lastRow) * t1);
                }
            }
            cover(column, earlier, later);
            joined = true;
            lastRow = later;
            lastAt = column;
        }
    }

    const QRgb background = m_background.rgb();
    const QRgb line = seriesColour.rgb();
    uchar *const bits = m_picture.bits();
    const qsizetype stride = m_picture.bytesPerLine();
    const int rows = m_picture.height();
    for (int y = 0; y < rows; ++y) {
        QRgb *const row = reinterpret_cast<QRgb *>(bits + y * stride);
        std::fill(row + from, row + to + 1, background);
    }
    for (std::size_t c = 0; c < span; ++c) {
        // Read before the run: the pixels written could be the same memory, as far as the
        // compiler knows.
        const int first = std::max(top[c], 0);
        const int last = std::min(bottom[c], rows - 1);
        uchar *pixel = bits + first * stride + (from + int(c)) * qsizetype(sizeof(QRgb));
        for (int y = first; y <= last; ++y, pixel += stride)
            *reinterpret_cast<QRgb *>(pixel) = line;
    }
}

void LineChart::paintEvent(QPaintEvent *event) {
    if (size() != m_placedSize)
        placePoints();
    if (m_picture.size() != size())
        m_picture = QImage(size(), QImage::Format_RGB32);
    // Changes not yet handed to the screen count for this picture too (a grab comes at any time).
    for (int c = std::max(m_dirtyFrom, 0); c <= std::min(m_dirtyTo, int(m_stale.size()) - 1); ++c)
        m_stale[std::size_t(c)] = true;
    const QRect drawn = event->rect() & rect();
    if (drawn.isEmpty())
        return;
    for (int c = drawn.left(); c <= drawn.right();) {
        if (!m_stale[std::size_t(c)]) {
            ++c;
            continue;
        }
        const int from = c;
        while (c <= drawn.right() && m_stale[std::size_t(c)])
            m_stale[std::size_t(c++)] = false;
        drawColumns(from, c - 1);
    }
    QPainter painter(this);
    painter.drawImage(drawn, m_picture, drawn);
}
