// The level meter judged by its pixels, its clicks and what a screen reader is told.
#include "platform/forms/level_meter.h"
#include "tests/support/meter_reading.h"
#include "tests/support/widget_picture.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QSignalSpy>
#include <QtTest>

namespace {

constexpr QSize meterSize{40, 190}; // as the main window's form places it

// The accessible objects of the meter's bars, in order.
QList<QAccessibleInterface *> BarsOf(LevelMeter &meter) {
    QList<QAccessibleInterface *> bars;
    QAccessibleInterface *whole = QAccessible::queryAccessibleInterface(&meter);
    for (int i = 0; whole != nullptr && i < whole->childCount(); ++i)
        bars << whole->child(i);
    return bars;
}

} // namespace

class TestLevelMeter : public QObject {
    Q_OBJECT
private slots:
    void readsWhatItIsGiven_data();
    void readsWhatItIsGiven();
    void peakMarkAboveTheBar();
    void clipMarks();
    void clearedShowsNothing();
    void clicks();
    void screenReader();
};

void TestLevelMeter::readsWhatItIsGiven_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::newRow("mono -6") << 1 << -6.0 << 0.0;
    QTest::newRow("mono full scale") << 1 << 0.0 << 0.0;
    QTest::newRow("mono near the foot") << 1 << -58.0 << 0.0;
    QTest::newRow("stereo -6 and -30") << 2 << -6.0 << -30.0;
    QTest::newRow("stereo -45 and -1") << 2 << -45.0 << -1.0;
}

// The lit part of each bar reaches the level it was given, to within a dB, on the meter's scale;
// the bars of two channels stand side by side, each with its own.
void TestLevelMeter::readsWhatItIsGiven() {
    QFETCH(int, channels);
    QFETCH(double, left);
    QFETCH(double, right);
    LevelMeter meter;
    meter.resize(meterSize);
    meter.setChannelCount(channels);
    QCOMPARE(meter.channelCount(), channels);
    const QImage empty = Picture(meter);
    const double levels[] = {left, right};
    for (int c = 0; c < channels; ++c)
        meter.setLevel(c, levels[c], levels[c]);
    const QImage shown = Picture(meter);
    for (int c = 0; c < channels; ++c) {
        const double read = MeterReading(shown, empty, meter, c);
        QVERIFY2(std::abs(read - levels[c]) <= 1, qPrintable(QString::number(read)));
    }
    if (channels == 2)
        QVERIFY(meter.barArea(0).right() < meter.barArea(1).left());
    QVERIFY(QRect(QPoint(), meterSize).contains(meter.barArea(channels - 1)));
}

// The peak mark shows above a bar that has fallen below it.
void TestLevelMeter::peakMarkAboveTheBar() {
    LevelMeter meter;
    meter.resize(meterSize);
    const QImage empty = Picture(meter);
    meter.setLevel(0, -40, -10);
    const QImage shown = Picture(meter);
    QVERIFY(std::abs(MeterReading(shown, empty, meter, 0) + 10) <= 1);
    // Between the mark and the bar, nothing is lit.
    const QRect bar = meter.barArea(0);
    const int between =
        (bar.top() + bar.height() * 10 / 60 + bar.top() + bar.height() * 40 / 60) / 2;
    QCOMPARE(shown.pixel(bar.center().x(), between), empty.pixel(bar.center().x(), between));
}

void TestLevelMeter::clipMarks() {
    LevelMeter meter;
    meter.resize(meterSize);
    meter.setChannelCount(2);
    QVERIFY(!ClipMarkLit(Picture(meter), meter, 0));
    QVERIFY(!ClipMarkLit(Picture(meter), meter, 1));
    meter.setClipped(1, true);
    const QImage shown = Picture(meter);
    QVERIFY(!ClipMarkLit(shown, meter, 0));
    QVERIFY(ClipMarkLit(shown, meter, 1));
    QVERIFY(meter.clipped(1));
    // Nothing measured: the bars empty, the mark still lit until it is put out.
    meter.clearLevels();
    QVERIFY(ClipMarkLit(Picture(meter), meter, 1));
    meter.setClipped(1, false);
    QVERIFY(!ClipMarkLit(Picture(meter), meter, 1));
}

// After clearLevels, the meter looks as it did before it was ever given a level.
void TestLevelMeter::clearedShowsNothing() {
    LevelMeter meter;
    meter.resize(meterSize);
    meter.setChannelCount(2);
    const QImage fresh = Picture(meter);
    meter.setLevel(0, -3, -1);
    meter.setLevel(1, -20, -20);
    QVERIFY(Picture(meter) != fresh);
    meter.clearLevels();
    QCOMPARE(Picture(meter), fresh);
    QCOMPARE(MeterReading(Picture(meter), fresh, meter, 0), LevelMeter::floorDb - 1);
}

// A click with the left button anywhere on the meter, on a bar or between, is told; a press that
// is let go outside, or the right button, is not.
void TestLevelMeter::clicks() {
    LevelMeter meter;
    meter.resize(meterSize);
    meter.setChannelCount(2);
    meter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&meter));
    QSignalSpy clicked(&meter, &LevelMeter::clicked);
    QTest::mouseClick(&meter, Qt::LeftButton, {}, meter.barArea(1).center());
    QCOMPARE(clicked.size(), 1);
    QWidget *bar = meter.childAt(meter.clipArea(0).center());
    QVERIFY(bar != nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(clicked.size(), 2);
    QTest::mouseClick(&meter, Qt::LeftButton, {}, QPoint(1, 1)); // the margin
    QCOMPARE(clicked.size(), 3);
    QTest::mouseClick(&meter, Qt::RightButton, {}, meter.barArea(0).center());
    QCOMPARE(clicked.size(), 3);
    QTest::mousePress(&meter, Qt::LeftButton, {}, meter.barArea(0).center());
    QTest::mouseRelease(&meter, Qt::LeftButton, {}, QPoint(meterSize.width() + 20, 5));
    QCOMPARE(clicked.size(), 3);
}

// One object per channel, named for it, whose value is its reading in dBFS on the scale of -60 to
// 0, and whose description says 削波 while its clip mark is lit.
void TestLevelMeter::screenReader() {
    LevelMeter meter;
    meter.resize(meterSize);
    meter.show();
    QVERIFY(QTest::qWaitForWindowExposed(&meter));
    QList<QAccessibleInterface *> bars = BarsOf(meter);
    QCOMPARE(bars.size(), 1);
    QCOMPARE(bars[0]->text(QAccessible::Name), "单声道电平");
    meter.setChannelCount(2);
    bars = BarsOf(meter);
    QCOMPARE(bars.size(), 2);
    QCOMPARE(bars[0]->text(QAccessible::Name), "左声道电平");
    QCOMPARE(bars[1]->text(QAccessible::Name), "右声道电平");
    meter.setLevel(0, -6.04, -3);
    meter.setLevel(1, -75, -75);
    QAccessibleValueInterface *left = bars[0]->valueInterface();
    QAccessibleValueInterface *right = bars[1]->valueInterface();
    QVERIFY(left != nullptr && right != nullptr);
    QCOMPARE(left->currentValue().toDouble(), -6.0);
    QCOMPARE(right->currentValue().toDouble(), -60.0); // the foot of the scale
    QCOMPARE(left->minimumValue().toDouble(), -60.0);
    QCOMPARE(left->maximumValue().toDouble(), 0.0);
    QCOMPARE(bars[1]->text(QAccessible::Description), "");
    meter.setClipped(1, true);
    QCOMPARE(bars[1]->text(QAccessible::Description), "削波");
    QCOMPARE(bars[0]->text(QAccessible::Description), "");
    meter.setClipped(1, false);
    QCOMPARE(bars[1]->text(QAccessible::Description), "");
}

QTEST_MAIN(TestLevelMeter)
#include "tst_level_meter.moc"
