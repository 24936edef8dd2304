// The elapsed-time caption, as the user reads it in the title bar.
#include "app/elapsed_time.h"

#include <QtTest>

#include <cmath>

// Checks that a byte position divided by a byte rate becomes the right caption in seconds, and
// separately that seconds round to two decimals. Qt Test pairs each slot with the one of the same
// name ending in _data and runs it once per row, so the column names and types declared there must
// match what the slot fetches.
class TestElapsedTime : public QObject {
    Q_OBJECT
private slots:
    void caption_data();
    void caption();
    void rounding_data();
    void rounding();
};

void TestElapsedTime::caption_data() {
    QTest::addColumn<qint64>("bytePosition");
    QTest::addColumn<int>("byteRate");
    QTest::addColumn<QString>("text");

    const int mono8k16 = 16000;
    // Four bytes a frame, two channels of two bytes, so 176400 bytes are one second.
    const int stereo44k16 = 4 * 44100;
    QTest::newRow("nothing yet") << qint64(0) << mono8k16 << "0";
    QTest::newRow("twelve and a half") << qint64(200000) << mono8k16 << "12.5";
    QTest::newRow("cut to hundredths") << qint64(1234567) << mono8k16 << "77.16";
    QTest::newRow("a negative count: nothing recorded") << qint64(-1) << mono8k16 << "0";
    QTest::newRow("no format: nothing recorded") << qint64(16000) << 0 << "0";
    QTest::newRow("quarter second stereo") << qint64(44100) << stereo44k16 << "0.25";
    QTest::newRow("half rounds up") << qint64(80) << mono8k16 << "0.01"; // 0.005
    QTest::newRow("just below half") << qint64(79) << mono8k16 << "0";   // 0.0049375
    // -80 / 16000 is -0.005, which would round to -0.01, so a negative count has to be caught
    // before rounding.
    QTest::newRow("never negative") << qint64(-80) << mono8k16 << "0";
    QTest::newRow("past 2 GiB") << qint64(3) * 1024 * 1024 * 1024 << stereo44k16 << "18260.92";
    QTest::newRow("seven hours") << qint64(4294967259) << stereo44k16 << "24347.89";
    QTest::newRow("whole hour") << qint64(635040000) << stereo44k16 << "3600";
    // A take no longer stops at WAV's limit.
    QTest::newRow("past 4 GiB") << (qint64(1) << 32) + 176400 << stereo44k16 << "24348.89";
    // The extra 4 bytes are about 0.00002 s and vanish in the rounding.
    QTest::newRow("a day and a frame") << qint64(86400) * 176400 + 4 << stereo44k16 << "86400";
    QTest::newRow("three days and a half")
        << qint64(302400) * 176400 + 88200 << stereo44k16 << "302400.5";
    // The quotient is 1234567890123.45; the whole part uses up all thirteen digits, so no decimals
    // are expected.
    QTest::newRow("thirteen digits")
        << qint64(123456789012345) * 16000 / 100 << mono8k16 << "1234567890123";
    QTest::newRow("beyond thirteen digits")
        << qint64(100000000000000) * 16000 << mono8k16 << "1e+14";
}

void TestElapsedTime::caption() {
    QFETCH(qint64, bytePosition);
    QFETCH(int, byteRate);
    QFETCH(QString, text);
    QCOMPARE(ElapsedTimeCaption(bytePosition, byteRate),
             QStringLiteral("已经录制时间(秒):") + text);
}

void TestElapsedTime::rounding_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("rounded");

    QTest::newRow("0.285 held as 0.28499...") << 0.285 << 0.29;
    // 1.005 * 100 gives 100.49999999999999 in a double, so plain scaling and rounding would yield
    // 1.0.
    QTest::newRow("1.005 held as 1.00499...") << 1.005 << 1.01;
    QTest::newRow("2.675") << 2.675 << 2.68;
    // Halves go away from zero: floor(x + 0.5) on -267.5 would give -2.67.
    QTest::newRow("negative 2.675") << -2.675 << -2.68;
    QTest::newRow("0.994") << 0.994 << 0.99;
    QTest::newRow("0.995 carries") << 0.995 << 1.0;
}

void TestElapsedTime::rounding() {
    QFETCH(double, seconds);
    QFETCH(double, rounded);
    // For doubles QCOMPARE allows a tiny relative difference, so last-bit noise passes but a wrong
    // hundredth fails.
    QCOMPARE(RoundToHundredths(seconds), rounded);
}

QTEST_GUILESS_MAIN(TestElapsedTime)
#include "tst_elapsed_time.moc"
