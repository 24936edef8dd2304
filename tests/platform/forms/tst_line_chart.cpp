// The line chart judged by its pixels and by the values it keeps.
#include "platform/forms/line_chart.h"
#include "tests/support/widget_picture.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QtTest>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

constexpr QSize chartSize{389, 189}; // as the main window's form places it
constexpr int bottomRow = 188;
// Silence: 0 lies 32768 of the scale's 65535 steps above the bottom, 94.003 of 188 rows.
constexpr int middleRow = 94;
// The value that the scale puts `rows` rows above the bottom row.
constexpr double ValueAt(double rows) {
    return rows * 65535.0 / bottomRow - 32768;
}
constexpr QRgb black = 0xff000000;
// Pixels that are neither background nor line.
int strayPixels(const QImage &image) {
    int stray = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            stray += p != black && p != lineGreen;
        }
    }
    return stray;
}

void fill(LineChart &chart, int count, double value) {
    chart.setNumberOfPoints(count);
    for (int k = 0; k < count; ++k) {
        chart.setCurrentPoint(k);
        chart.setPointValue(value);
    }
}

void setValues(LineChart &chart, const QList<double> &values, int from = 0) {
    for (int k = 0; k < values.size(); ++k) {
        chart.setCurrentPoint(from + k);
        chart.setPointValue(values[k]);
    }
}

// Signals that swing over the whole scale, as samples come from the tap.
QList<double> FullScale(const QString &kind, int count) {
    QList<double> values(count);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int k = 0; k < count; ++k) {
        const double t = double(k) / count;
        if (kind == "noise")
            values[k] = sample(random);
        else if (kind == "chirp") // from two cycles across the chart to about one a column
            values[k] = 32767 * std::sin(2 * M_PI * (2 + 200 * t) * t);
        else if (kind == "square")
            values[k] = (k / 37) % 2 == 0 ? 32767 : -32768;
        else if (kind == "spikes") // lone full-scale samples on silence, some at the very ends
            values[k] = (k == 0 || k == count - 1 || k % 97 == 5) ? 32767 : 0;
    }
    return values;
}

// The plain drawing of every point: a one-pixel polyline through all of them, each at its exact
// place on the scale.
QImage PlainDrawing(const QList<double> &values, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(black);
    const double bottom = size.height() - 1;
    QPolygonF line;
    for (int k = 0; k < values.size(); ++k) {
        const double x = values.size() == 1 ? 0 : k * (size.width() - 1.0) / (values.size() - 1);
        const double v = std::clamp(values[k], -32768.0, 32767.0);
        line << QPointF(x, bottom - (v + 32768) / 65535 * bottom);
    }
    QPainter painter(&image);
    painter.setPen(QPen(QColor::fromRgb(lineGreen), 0));
    painter.drawPolyline(line);
    return image;
}

// A line pixel of `a` that has no line pixel of `b` within one pixel in any direction, or
// (-1, -1).
QPoint FarPixel(const QImage &a, const QImage &b) {
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != lineGreen)
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy) {
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    const QPoint p(x + dx, y + dy);
                    near = b.rect().contains(p) && b.pixel(p) == lineGreen;
                }
            }
            if (!near)
                return {x, y};
        }
    }
    return {-1, -1};
}

// The chart of 2048 points in its frame, as the main window's form places them.
struct FramedChart {
    FramedChart() {
        frame.setFrameShape(QFrame::Box);
        frame.resize(325, 190);
        chart->setGeometry(-46, 1, chartSize.width(), chartSize.height());
        chart->setNumberOfPoints(2048);
    }
    QFrame frame;
    LineChart *chart = new LineChart(&frame);
};

} // namespace

class TestLineChart : public QObject {
    Q_OBJECT
private slots:
    void levelLineRow_data();
    void levelLineRow();
    void drawsWhatEveryPointDraws_data();
    void drawsWhatEveryPointDraws();
    void pointZeroIsLeftmost();
    void resizingKeepsOldValues();
    void outOfRangePointIsIgnored();
    void frameShowsOnlyItsColumns();
    void setsRepaintOnceAfterwards();
    void screenFollowsPartialChanges();
    void repaintsOnlyWhatShows_data();
    void repaintsOnlyWhatShows();
    void repaintsNoFasterThanTheScreen();
};

void TestLineChart::levelLineRow_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("row");
    QTest::addColumn<double>("stored");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("silence") << 0.0 << middleRow << 0.0;
    QTest::newRow("the smallest negative sample") << -1.0 << middleRow << -1.0;
    QTest::newRow("not a number") << nan << middleRow << 0.0;
    QTest::newRow("a row above the middle") << ValueAt(95) << middleRow - 1 << ValueAt(95);
    QTest::newRow("a row below the middle") << ValueAt(93) << middleRow + 1 << ValueAt(93);
    QTest::newRow("half scale up") << 16383.5 << 47 << 16383.5;
    QTest::newRow("half scale down") << -16384.0 << 141 << -16384.0;
    QTest::newRow("full scale") << 32767.0 << 0 << 32767.0;
    QTest::newRow("most negative sample") << -32768.0 << bottomRow << -32768.0;
    QTest::newRow("above the maximum") << 40000.0 << 0 << 40000.0;
    QTest::newRow("below the minimum") << -40000.0 << bottomRow << -40000.0;
    QTest::newRow("infinity") << inf << 0 << inf;
    QTest::newRow("minus infinity") << -inf << bottomRow << -inf;
}

// A series of one value everywhere is a level line across the whole width at that value's row.
void TestLineChart::levelLineRow() {
    QFETCH(double, value);
    QFETCH(int, row);
    QFETCH(double, stored);
    for (int count : {1, 2048}) {
        LineChart chart;
        chart.resize(chartSize);
        fill(chart, count, value);
        QCOMPARE(chart.pointValue(count - 1), stored);
        const QImage image = Picture(chart);
        for (int x = 0; x < chartSize.width(); ++x)
            QCOMPARE(LineRows(image, x), QList<int>{row});
        QCOMPARE(strayPixels(image), 0);
    }
}

void TestLineChart::drawsWhatEveryPointDraws_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");
    for (const char *kind : {"noise", "chirp", "square", "spikes"}) {
        // The tap's block, and fewer points than columns, one a column, and many more.
        for (int count : {2048, 150, 389, 6000})
            QTest::addRow("%s, %d points", kind, count) << QString(kind) << count;
    }
}

// At most two points a column, yet every pixel of the line through all the points has one of the
// chart's within a pixel, and every pixel of the chart's has one of that line's.
void TestLineChart::drawsWhatEveryPointDraws() {
    QFETCH(QString, kind);
    QFETCH(int, count);
    const QList<double> values = FullScale(kind, count);
    LineChart chart;
    chart.resize(chartSize);
    chart.setNumberOfPoints(count);
    setValues(chart, values);
    const QImage drawn = Picture(chart);
    const QImage plain = PlainDrawing(values, chartSize);
    const QPoint missing = FarPixel(plain, drawn);
    QVERIFY2(
        missing.x() < 0,
        qPrintable(
            QStringLiteral("the chart leaves out (%1, %2)").arg(missing.x()).arg(missing.y())));
    const QPoint extra = FarPixel(drawn, plain);
    QVERIFY2(extra.x() < 0,
             qPrintable(QStringLiteral("the chart adds (%1, %2)").arg(extra.x()).arg(extra.y())));
    QCOMPARE(strayPixels(drawn), 0);
}

void TestLineChart::pointZeroIsLeftmost() {
    LineChart chart;
    chart.resize(chartSize);
    fill(chart, 2048, 0);
    chart.setCurrentPoint(0);
    chart.setPointValue(32767);
    chart.setCurrentPoint(2047);
    chart.setPointValue(-32768);
    const QImage image = Picture(chart);
    // Point 0 on the first column, joined by a straight line down to point 1 on the middle row;
    // the last point alone on the last column, the line falling to it from the column before.
    QCOMPARE(LineRows(image, 0).first(), 0);
    QCOMPARE(LineRows(image, 0).last(), middleRow);
    for (int x = 1; x < chartSize.width() - 2; ++x)
        QCOMPARE(LineRows(image, x), QList<int>{middleRow});
    QCOMPARE(LineRows(image, chartSize.width() - 2).first(), middleRow);
    QCOMPARE(LineRows(image, chartSize.width() - 1).last(), bottomRow);
}

void TestLineChart::resizingKeepsOldValues() {
    LineChart chart;
    QCOMPARE(chart.numberOfPoints(), 1);
    chart.setNumberOfPoints(4);
    for (int k = 0; k < 4; ++k) {
        chart.setCurrentPoint(k);
        chart.setPointValue(k + 1);
    }
    chart.setNumberOfPoints(6);
    QCOMPARE(chart.currentPoint(), 0);
    const QList<double> grown{1, 2, 3, 4, 0, 0};
    for (int k = 0; k < 6; ++k)
        QCOMPARE(chart.pointValue(k), grown[k]);

    // Points cut off by shrinking come back as 0.
    chart.setNumberOfPoints(2);
    chart.setNumberOfPoints(4);
    const QList<double> regrown{1, 2, 0, 0};
    for (int k = 0; k < 4; ++k)
        QCOMPARE(chart.pointValue(k), regrown[k]);

    chart.setCurrentPoint(3);
    chart.setNumberOfPoints(4);
    QCOMPARE(chart.currentPoint(), 0);
    chart.setPointValue(9);
    QCOMPARE(chart.pointValue(0), 9.0);

    chart.setNumberOfPoints(-5);
    QCOMPARE(chart.numberOfPoints(), 0);
}

void TestLineChart::outOfRangePointIsIgnored() {
    LineChart chart;
    chart.setNumberOfPoints(3);
    for (int index : {-1, 3, std::numeric_limits<int>::max()}) {
        chart.setCurrentPoint(index);
        chart.setPointValue(100);
    }
    for (int k = 0; k < 3; ++k)
        QCOMPARE(chart.pointValue(k), 0.0);
}

// Inside its 325 x 190 frame at -46, 1 the chart shows its columns 46 to 370, nothing else.
void TestLineChart::frameShowsOnlyItsColumns() {
    FramedChart placed;
    QFrame &frame = placed.frame;
    LineChart *chart = placed.chart;
    for (int k = 0; k < 2048; ++k) {
        chart->setCurrentPoint(k);
        chart->setPointValue(std::abs(std::sin(k / 40.0)) * 32767);
    }
    const QImage whole = Picture(*chart);
    const QImage framed = Picture(frame);
    QCOMPARE(framed.size(), QSize(325, 190));
    QCOMPARE(framed.copy(0, 1, 325, 189), whole.copy(46, 0, 325, 189));
}

void TestLineChart::setsRepaintOnceAfterwards() {
    LineChart chart;
    chart.resize(chartSize);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    chart.setNumberOfPoints(2048);
    QTest::qWait(50);
    PaintCounter paints(chart);

    for (int round = 1; round <= 2; ++round) {
        for (int k = 0; k < 2048; ++k) {
            chart.setCurrentPoint(k);
            chart.setPointValue(round * 100 + k);
        }
        QCOMPARE(paints.count, round - 1);
        QTRY_COMPARE(paints.count, round);
        QTest::qWait(50);
        QCOMPARE(paints.count, round);
    }

    // The same values again change nothing, so nothing is repainted.
    for (int k = 0; k < 2048; ++k) {
        chart.setCurrentPoint(k);
        chart.setPointValue(200 + k);
    }
    chart.setAxisTextColour(Qt::white);
    chart.setNumberOfPoints(2048);
    QTest::qWait(100);
    QCOMPARE(paints.count, 2);
}

// A change repaints only the columns it touches; what reaches the screen must still become the
// whole, current picture (a column left out would stay stale for good).
void TestLineChart::screenFollowsPartialChanges() {
    LineChart chart;
    chart.resize(chartSize);
    chart.setNumberOfPoints(2048);
    // The screen shows what lies on top: keep clear of the windows of the tests running beside
    // this one, which open in the middle or at the top left.
    const QRect screen = chart.screen()->geometry();
    chart.move(screen.right() - chartSize.width(), screen.bottom() - chartSize.height());
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const auto set = [&](int from, int to, double scale) {
        for (int k = from; k < to; ++k) {
            chart.setCurrentPoint(k);
            chart.setPointValue(std::abs(std::sin(k / 30.0)) * scale);
        }
    };
    const auto onScreen = [&] {
        return chart.screen()
            ->grabWindow(chart.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    set(0, 2048, 32767);
    QTRY_COMPARE(onScreen(), Picture(chart));
    const struct {
        int from, to;
    } changes[] = {{700, 900}, {0, 1}, {2047, 2048}, {1000, 1001}, {5, 2040}};
    for (const auto &change : changes) {
        set(change.from, change.to, 9000 + change.from);
        QTRY_COMPARE(onScreen(), Picture(chart));
    }
}

void TestLineChart::repaintsOnlyWhatShows_data() {
    // In its frame the chart shows its columns 46 to 370; point k lies in column
    // floor(k * 388 / 2047), so column 45 holds points 238 to 242 and column 372 begins with
    // point 1963.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("repaints");
    QTest::newRow("left of the frame") << 0 << 237 << false;
    QTest::newRow("right of the frame") << 1963 << 2048 << false;
    QTest::newRow("a point whose line reaches into the frame") << 242 << 243 << true;
    QTest::newRow("inside the frame") << 700 << 900 << true;
    QTest::newRow("across the whole chart") << 0 << 2048 << true;
}

// Only columns that show are repainted, and the hidden ones still come out right when the whole
// chart is drawn.
void TestLineChart::repaintsOnlyWhatShows() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, repaints);
    FramedChart placed;
    QFrame &frame = placed.frame;
    LineChart *chart = placed.chart;
    setValues(*chart, FullScale("chirp", 2048));
    Picture(*chart); // every column drawn once, the hidden ones too
    const QRect screen = frame.screen()->geometry();
    frame.move(screen.right() - 325, screen.top());
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QTest::qWait(100);
    const auto drawnAfresh = [&] {
        LineChart fresh;
        fresh.resize(chartSize);
        fresh.setNumberOfPoints(2048);
        for (int k = 0; k < 2048; ++k) {
            fresh.setCurrentPoint(k);
            fresh.setPointValue(chart->pointValue(k));
        }
        return Picture(fresh);
    };

    const auto onScreen = [&] {
        return frame.screen()
            ->grabWindow(frame.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    PaintCounter paints(*chart);
    setValues(*chart, FullScale("noise", 2048).mid(from, to - from), from);
    QTest::qWait(100);
    QCOMPARE(paints.count > 0, repaints);
    QTRY_COMPARE(onScreen(), Picture(frame));
    QCOMPARE(Picture(*chart), drawnAfresh()); // the hidden columns too

    // Drawn whole at once, before the change has reached the screen.
    setValues(*chart, FullScale("square", 2048).mid(from, to - from), from);
    QCOMPARE(Picture(*chart), drawnAfresh());
    QTRY_COMPARE(onScreen(), Picture(frame));
}

// Points changed every millisecond: the chart repaints at most once a frame of its screen, and
// the last picture reaches the screen.
void TestLineChart::repaintsNoFasterThanTheScreen() {
    LineChart chart;
    chart.resize(chartSize);
    chart.setNumberOfPoints(2048);
    const QRect screen = chart.screen()->geometry();
    chart.move(screen.left(), screen.bottom() - chartSize.height());
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QTest::qWait(100);
    const double rate = chart.screen()->refreshRate();
    QCOMPARE(chart.frameIntervalMicroseconds(), int(std::lround(1e6 / rate)));

    PaintCounter paints(chart);
    QTimer changer;
    changer.setTimerType(Qt::PreciseTimer);
    int round = 0;
    connect(&changer, &QTimer::timeout, [&] {
        ++round;
        for (int k = 0; k < 2048; ++k) {
            chart.setCurrentPoint(k);
            chart.setPointValue(std::abs(std::sin((k + 7 * round) / 50.0)) * 32767);
        }
    });
    QElapsedTimer clock;
    clock.start();
    changer.start(1);
    QEventLoop loop; // not qWait, which sleeps between its rounds of events
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    changer.stop();
    const double frames = double(clock.nsecsElapsed()) / 1000 / chart.frameIntervalMicroseconds();
    QVERIFY2(paints.count >= 1 && paints.count <= frames + 1,
             qPrintable(QStringLiteral("%1 repaints in %2 frames of the screen (%3 Hz), %4 changes")
                            .arg(paints.count)
                            .arg(frames)
                            .arg(rate)
                            .arg(round)));
    QTRY_COMPARE(
        chart.screen()->grabWindow(chart.winId()).toImage().convertToFormat(QImage::Format_RGB32),
        Picture(chart));
}

QTEST_MAIN(TestLineChart)
#include "tst_line_chart.moc"
