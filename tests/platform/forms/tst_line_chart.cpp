// The line chart judged by its pixels and by the values it keeps.
#include "platform/forms/line_chart.h"
#include "tests/support/widget_picture.h"

#include <QFrame>
#include <QImage>
#include <QScreen>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

constexpr QSize chartSize{389, 189}; // as the main window's form places it
constexpr int bottomRow = 188;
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

} // namespace

class TestLineChart : public QObject {
    Q_OBJECT
private slots:
    void levelLineRow_data();
    void levelLineRow();
    void pointZeroIsLeftmost();
    void resizingKeepsOldValues();
    void outOfRangePointIsIgnored();
    void frameShowsOnlyItsColumns();
    void setsRepaintOnceAfterwards();
    void screenFollowsPartialChanges();
};

void TestLineChart::levelLineRow_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("row");
    QTest::addColumn<double>("stored");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("silence") << 0.0 << bottomRow << 0.0;
    QTest::newRow("negative") << -1.0 << bottomRow << 0.0;
    QTest::newRow("most negative sample") << -32768.0 << bottomRow << 0.0;
    QTest::newRow("not a number") << nan << bottomRow << 0.0;
    QTest::newRow("half scale") << 32767.0 / 2 << bottomRow / 2 << 32767.0 / 2;
    QTest::newRow("one step") << 32767.0 / bottomRow << bottomRow - 1 << 32767.0 / bottomRow;
    QTest::newRow("full scale") << 32767.0 << 0 << 32767.0;
    QTest::newRow("above the maximum") << 40000.0 << 0 << 40000.0;
    QTest::newRow("infinity") << inf << 0 << inf;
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

void TestLineChart::pointZeroIsLeftmost() {
    LineChart chart;
    chart.resize(chartSize);
    fill(chart, 2048, 0);
    chart.setCurrentPoint(0);
    chart.setPointValue(32767);
    chart.setCurrentPoint(2047);
    chart.setPointValue(32767 / 2.0);
    const QImage image = Picture(chart);
    // Point 0 on the first column, joined by a straight line down to point 1 on the bottom row.
    QCOMPARE(LineRows(image, 0).first(), 0);
    QCOMPARE(LineRows(image, 0).last(), bottomRow);
    for (int x = 1; x < chartSize.width() - 1; ++x)
        QCOMPARE(LineRows(image, x), QList<int>{bottomRow});
    QCOMPARE(LineRows(image, chartSize.width() - 1).first(), bottomRow / 2);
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
    QFrame frame;
    frame.setFrameShape(QFrame::Box);
    frame.resize(325, 190);
    auto *chart = new LineChart(&frame);
    chart->setGeometry(-46, 1, chartSize.width(), chartSize.height());
    chart->setNumberOfPoints(2048);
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

QTEST_MAIN(TestLineChart)
#include "tst_line_chart.moc"
