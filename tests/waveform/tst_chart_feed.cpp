// The chart feed with the real chart, tap component and recorder component, the tap on the
// file-plugin source; the chart sits in its frame as the main window's form places it.
#include "capture/wave_record.h"
#include "platform/forms/line_chart.h"
#include "tests/waveform/waveform_fixtures.h"
#include "waveform/chart_feed.h"
#include "waveform/wave_in_form.h"

#include <QFrame>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>

namespace {

// Silence, 0, lies 32768 of the scale's 65535 steps above the bottom row, 188: on row 94.
constexpr int middleRow = 94;

// The pieces of the main window that the feed works on.
struct Window {
    Window() {
        frame.setFrameShape(QFrame::Box);
        frame.setGeometry(7, 50, 325, 190);
        chart.setGeometry(-46, 1, 389, 189);
        tap.setGeometry(-100, -100, 10, 10);
        recorder.setGeometry(-100, -100, 10, 10);
    }
    QWidget top;
    QFrame frame{&top};
    LineChart chart{&frame};
    WaveInForm tap{&top};
    WaveRecord recorder{&top};
    ChartFeed feed{chart, tap, recorder};
};

// Half waves above and below zero, full scale at the first sample.
std::vector<std::int16_t> WaveBlock() {
    std::vector<std::int16_t> block(2048);
    for (std::size_t k = 0; k < block.size(); ++k)
        block[k] = std::int16_t(std::lround(30000 * std::sin(2 * M_PI * double(k) / 512)));
    block[0] = 32767;
    return block;
}

// The tap's block as the feed reads it.
std::vector<std::int16_t> BlockOf(const WaveInForm &tap) {
    return ReadBlock([&](std::int16_t &sample, int k) { return tap.sampleAt(sample, k); });
}

} // namespace

class TestChartFeed : public QObject {
    Q_OBJECT
private slots:
    void setUp_data();
    void setUp();
    void copyBlockShowsTheBlock();
    void tickFollowsTheRecorder_data();
    void tickFollowsTheRecorder();
};

void TestChartFeed::setUp_data() {
    QTest::addColumn<bool>("device");
    QTest::newRow("input device") << true;
    QTest::newRow("no input device") << false;
}

void TestChartFeed::setUp() {
    QFETCH(bool, device);
    std::unique_ptr<ScopedAlsaConfig> source;
    if (device)
        source = std::make_unique<RepeatingSource>(KnownBlock());
    else
        source = std::make_unique<AlsaNoDevice>();
    Window window;
    window.chart.setBackgroundColour(QColor(0, 0, 80));
    window.feed.tick(); // before set-up: no points to feed
    QCOMPARE(window.feed.pointCount(), 0);
    QCOMPARE(window.chart.numberOfPoints(), 1);

    window.feed.setUp();
    // The recording commands open the tap with each take: nothing is taken before one.
    QVERIFY(!window.tap.isOpen());
    QCOMPARE(window.chart.axisTextColour(), QColor(0, 0, 80));
    QCOMPARE(window.feed.pointCount(), 2048);
    QCOMPARE(window.chart.numberOfPoints(), 2048);
    // Silence: a flat line across the middle of the plot.
    const QImage image = Picture(window.chart);
    for (int x = 0; x < image.width(); ++x)
        QCOMPARE(LineRows(image, x), QList<int>{middleRow});

    window.feed.closeHandler();
    QVERIFY(!window.tap.isOpen());
}

// Point k shows sample k + 1; the whole copy costs one repaint.
void TestChartFeed::copyBlockShowsTheBlock() {
    const std::vector<std::int16_t> block = WaveBlock();
    RepeatingSource source(block);
    Window window;
    window.top.resize(345, 307);
    window.top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window.top));
    window.feed.setUp();
    QVERIFY(window.tap.open());
    QVERIFY(SpinUntil([&] { return BlockOf(window.tap) == block; }));
    window.feed.closeHandler();
    QTest::qWait(50);

    PaintCounter paints(window.chart);
    window.feed.copyBlock();
    QCOMPARE(paints.count, 0);
    QTRY_COMPARE(paints.count, 1);
    for (int k = 0; k < 2048; ++k)
        QCOMPARE(window.chart.pointValue(k), double(block[std::size_t(k)]));

    const QImage image = Picture(window.chart);
    QCOMPARE(LineRows(image, 0).first(), 0); // the first sample, full scale, leftmost
    // The crest of the first positive half wave (sample 128), and the troughs of the first
    // negative one (sample 384) and of the last (1920), as far below the middle as the crest is
    // above it: 30000 is 62768 of the scale's 65535 steps up, row 8; -30000 is 2768, row 180.
    const auto columnOf = [](int k) {
        return int(std::floor(k * 388.0 / 2047));
    };
    QCOMPARE(LineRows(image, columnOf(128)).first(), 8);
    QCOMPARE(LineRows(image, columnOf(384)).last(), 180);
    QCOMPARE(LineRows(image, columnOf(1920)).last(), 180);
}

void TestChartFeed::tickFollowsTheRecorder_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("copies");
    QTest::newRow("never started") << "idle" << false;
    QTest::newRow("recording") << "recording" << true;
    QTest::newRow("paused: still recording") << "paused" << true;
    QTest::newRow("stopped") << "stopped" << false;
}

// A tick copies the tap's block while the recorder reports recording and touches nothing
// otherwise, not even the chart's current point, and then nothing is repainted.
void TestChartFeed::tickFollowsTheRecorder() {
    QFETCH(QString, state);
    QFETCH(bool, copies);
    const std::vector<std::int16_t> block = WaveBlock();
    RepeatingSource source(block);
    Window window;
    window.top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window.top));
    window.feed.setUp();
    QVERIFY(window.tap.open());
    QVERIFY(SpinUntil([&] { return BlockOf(window.tap) == block; }));
    window.feed.closeHandler(); // the block stands still from here
    window.chart.setCurrentPoint(5);
    window.chart.setPointValue(777);

    // The recorder captures the same unpaced source: keep it recording no longer than needed.
    if (state != "idle")
        QCOMPARE(window.recorder.start(), 1);
    if (state == "paused") {
        QCOMPARE(window.recorder.pause(), 1);
        // What the unpaced source gave before the pause still flows through the two buffers for
        // a moment, and while both are back at once the recorder reads as not recording. Once
        // the position holds, the last buffer queued waits in the device.
        qint64 before = -1;
        QVERIFY(SpinUntil([&] {
            const qint64 now = window.recorder.bytePosition();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return std::exchange(before, now) == now;
        }));
    }
    if (state == "stopped")
        QCOMPARE(window.recorder.stop(), 1);
    QCOMPARE(window.recorder.isRecording(), copies ? 1 : 0);
    QTest::qWait(50);
    PaintCounter paints(window.chart);
    window.feed.tick();
    window.recorder.stop();

    for (int k = 0; k < 2048; ++k) {
        const double shown = copies ? double(block[std::size_t(k)]) : (k == 5 ? 777.0 : 0.0);
        QCOMPARE(window.chart.pointValue(k), shown);
    }
    if (copies) {
        QTRY_COMPARE(paints.count, 1);
    } else {
        QCOMPARE(window.chart.currentPoint(), 5);
        QTest::qWait(50);
        QCOMPARE(paints.count, 0);
    }
}

QTEST_MAIN(TestChartFeed)
#include "tst_chart_feed.moc"
