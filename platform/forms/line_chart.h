// The line chart that shows the live waveform: one series of points drawn as one line across the
// whole widget, on a plain background, with a vertical scale from 0 at the bottom row to a
// maximum at the top row. It draws no text, legend or border.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <climits>
#include <vector>

class LineChart : public QWidget {
    Q_OBJECT
public:
    explicit LineChart(QWidget *parent = nullptr);

    // Every set below only marks the chart for repainting, and only when the picture changes: a
    // run of sets between two returns to the event loop costs one repaint, of the columns that
    // changed.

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
    void setCurrentPoint(int index);

    // Stores value at the current point; a value below 0 (or not a number) is stored as 0.
    void setPointValue(double value);
    // The stored value of point index; 0 outside the series.
    double pointValue(int index) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void placePoints();
    void markPoint(std::size_t index);
    void repaintMarked();
    void traceLine(int bottomRow);
    void drawLine();

    QColor m_background{Qt::black};
    QColor m_axisText{Qt::black};
    // The series and its vertical scale, as the main window's form sets them: a value at or above
    // the maximum is drawn on the top row.
    static constexpr QColor seriesColour{0, 255, 0};
    static constexpr double verticalMaximum = 32767;
    std::vector<double> m_values = std::vector<double>(1, 0.0);
    int m_current = 0;
    // The column of each point, placed for m_placedWidth columns (none yet when empty).
    std::vector<int> m_columnOf;
    int m_placedWidth = 0;
    // What the line covers in each column, from its top row to its bottom row; filled on each
    // paint, so that a paint costs one short vertical run per column however many points there
    // are.
    std::vector<int> m_topRow;
    std::vector<int> m_bottomRow;
    // The columns that changed points have touched since repaintMarked last ran (none when
    // m_dirtyFrom > m_dirtyTo), and whether a call of it is on its way.
    int m_dirtyFrom = INT_MAX;
    int m_dirtyTo = INT_MIN;
    bool m_repaintPosted = false;
    // The picture, drawn pixel by pixel (far cheaper than a painter call per column) and handed
    // to the widget in one piece.
    QImage m_picture;
};
