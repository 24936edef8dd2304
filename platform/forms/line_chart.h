// The line chart that shows the live waveform: one series of points drawn as one line across the
// whole widget, on a plain background, with a vertical scale from the most negative sample at the
// bottom row to the most positive at the top row, so that silence runs across the middle. It
// draws no text, legend or border.
//
// Each pixel column draws at most two points: the lowest and the highest value of the points
// that fall in it, in the order they come, joined to the next column's. With thousands of points
// over a few hundred columns that draws what the line through every point draws, to within a
// pixel, for a fraction of the work. Only the columns that show on screen are drawn, and the
// chart repaints no more often than its screen shows frames.
//
// Threads: the window thread alone, as for any widget. Every member, the repaint timer and the
// paint events run there; nothing is locked, and the waveform's tap hands its sound to the window
// thread before any of it reaches the chart.
#pragma once

#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

class LineChart : public QWidget {
    Q_OBJECT
public:
    explicit LineChart(QWidget *parent = nullptr);

    // Every set below only marks the chart for repainting, and only when the picture changes: a
    // run of sets between two returns to the event loop costs at most one repaint, of the
    // columns that changed and show, and never sooner than a frame of the screen after the last.

    QColor backgroundColour() const { return m_background; }
    void setBackgroundColour(const QColor &colour);

    // The colour of every text the chart draws. It draws none, so nothing changes on screen.
    QColor axisTextColour() const { return m_axisText; }
    void setAxisTextColour(const QColor &colour);

    // Points that existed keep their values, added points are 0 and the current point becomes 0.
    // A count below 0 counts as 0.
    int numberOfPoints() const { return int(m_values.size()); }
    void setNumberOfPoints(int count);

    // The point that the next setPointValue goes to. An index outside 0 .. count - 1 makes
    // setPointValue do nothing until a valid point is chosen.
    int currentPoint() const { return m_current; }
    void setCurrentPoint(int index) { m_current = index; }

    // Stores value at the current point; not a number is stored as 0, silence.
    void setPointValue(double value) {
        if (m_current < 0 || m_current >= numberOfPoints())
            return;
        if (std::isnan(value))
            value = 0;
        const auto index = static_cast<std::size_t>(m_current);
        if (m_values[index] == value)
            return;
        m_values[index] = value;
        markPoint(index);
    }
    // The stored value of point index; 0 outside the series.
    double pointValue(int index) const;

    // The length of a frame of the chart's screen; the chart asks for one repaint a frame at most.
    int frameIntervalMicroseconds() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    // Where the points fall on the columns, worked out again when the count or the width changes.
    struct Placing {
        std::vector<int> columnOf;   // each point's column
        std::vector<int> firstPoint; // each column's first point; its end is the next column's
        // The columns whose picture depends on a point of each column: the line reaches from the
        // column of the point before the column's first to that of the point after its last.
        std::vector<int> reachFrom;
        std::vector<int> reachTo;
    };
    void placePoints();
    void markPoint(std::size_t index) {
        if (size() != m_placedSize)
            placePoints();
        const int column = m_placing.columnOf[index];
        m_dirtyFrom = std::min(m_dirtyFrom, m_placing.reachFrom[std::size_t(column)]);
        m_dirtyTo = std::max(m_dirtyTo, m_placing.reachTo[std::size_t(column)]);
        if (!m_repaintDue)
            scheduleRepaint();
    }
    void scheduleRepaint();
    void repaintMarked();
    void markAllDirty();
    void drawColumns(int from, int to);
    int rowOf(double value) const;

    QColor m_background{Qt::black};
    QColor m_axisText{Qt::black};
    // The series and its vertical scale, the whole range of a 16-bit sample: a value at or above
    // the maximum is drawn on the top row, one at or below the minimum on the bottom row.
    static constexpr QColor seriesColour{0, 255, 0};
    static constexpr double verticalMinimum = -32768;
    static constexpr double verticalMaximum = 32767;
    std::vector<double> m_values = std::vector<double>(1, 0.0);
    int m_current = 0;
    Placing m_placing;
    QSize m_placedSize; // the size m_placing and m_stale were made for

    // The columns that changed points have touched since the last repaint was asked for (none
    // when m_dirtyFrom > m_dirtyTo), and whether a repaint of them is on its way.
    int m_dirtyFrom = INT_MAX;
    int m_dirtyTo = INT_MIN;
    bool m_repaintDue = false;
    QBasicTimer m_repaintTimer;
    // Time is cut into frames of the screen, counted from the chart's making; a repaint is asked
    // for at most once a frame. (Measured from the last repaint instead, a tick that comes a
    // little less than a frame after it would wait, and so would every tick after it.)
    QElapsedTimer m_clock;
    qint64 m_lastRepaintFrame = -1;

    // The picture, drawn pixel by pixel (far cheaper than a painter call per column) and handed
    // to the widget in one piece. Columns whose points changed are drawn again when they are
    // next painted; until then they are stale.
    QImage m_picture;
    std::vector<bool> m_stale;
};
