// The levels reckoned from a take's samples: dBFS of the loudest sample, the peak mark's hold and
// fall, clipping at full scale and a step short of it, and silence counted in the sound's frames.
#include "waveform/sound_levels.h"

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

// Frames of `channels` samples, each given as the value around silence (-32768 .. 32767, or
// -128 .. 127 for 8-bit, stored as the byte 128 above it).
std::vector<unsigned char> Bytes(int bits, const std::vector<int> &values) {
    std::vector<unsigned char> bytes;
    for (const int value : values) {
        if (bits == 8) {
            bytes.push_back(static_cast<unsigned char>(value + 128));
        } else {
            const auto word = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
            bytes.push_back(static_cast<unsigned char>(word & 0xff));
            bytes.push_back(static_cast<unsigned char>(word >> 8));
        }
    }
    return bytes;
}

// Feeds `frames` frames of `value` on every channel, in pieces of about 31 ms as the tap does.
void Feed(CSoundLevels &levels, const WAVEFORMATEX &format, int value, std::uint64_t frames) {
    const std::uint64_t piece = format.nSamplesPerSec * 31 / 1000;
    const std::vector<int> values(std::size_t(piece) * format.nChannels, value);
    const std::vector<unsigned char> bytes = Bytes(format.wBitsPerSample, values);
    while (frames > 0) {
        const std::uint64_t now = std::min(frames, piece);
        levels.Take(bytes.data(), std::uint32_t(now * format.nBlockAlign));
        frames -= now;
    }
}

} // namespace

class TestSoundLevels : public QObject {
    Q_OBJECT
private slots:
    void peakInDecibels_data();
    void peakInDecibels();
    void clipping_data();
    void clipping();
    void eachChannelOnItsOwn();
    void peakOfTheLastFiftyMilliseconds();
    void peakMarkHoldsThenFalls();
    void silence_data();
    void silence();
    void resetForgetsTheTakeBefore();
};

void TestSoundLevels::peakInDecibels_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("value");
    QTest::addColumn<double>("decibels");
    QTest::newRow("16-bit lowest") << 16 << -32768 << 0.0;
    QTest::newRow("16-bit highest") << 16 << 32767 << 20 * std::log10(32767.0 / 32768);
    QTest::newRow("16-bit half") << 16 << 16384 << -6.0206;
    QTest::newRow("16-bit -6 dBFS tone's top") << 16 << -16423 << -6.0;
    QTest::newRow("16-bit one step") << 16 << 1 << -90.309;
    QTest::newRow("16-bit nothing") << 16 << 0 << CSoundLevels::silentDb;
    QTest::newRow("8-bit byte 0") << 8 << -128 << 0.0;
    QTest::newRow("8-bit byte 255") << 8 << 127 << 20 * std::log10(127.0 / 128);
    QTest::newRow("8-bit byte 192") << 8 << 64 << -6.0206;
    QTest::newRow("8-bit byte 128") << 8 << 0 << CSoundLevels::silentDb;
}

void TestSoundLevels::peakInDecibels() {
    QFETCH(int, bits);
    QFETCH(int, value);
    QFETCH(double, decibels);
    for (const int channels : {1, 2}) {
        const WAVEFORMATEX format = PcmFormat(channels, 44100, bits);
        CSoundLevels levels;
        levels.Reset(format);
        QCOMPARE(levels.Channels(), channels);
        Feed(levels, format, value, 441);
        for (int c = 0; c < channels; ++c) {
            QVERIFY2(std::abs(levels.PeakDb(c) - decibels) < 0.01,
                     qPrintable(QString::number(levels.PeakDb(c))));
            QCOMPARE(levels.HeldDb(c), levels.PeakDb(c));
        }
    }
}

void TestSoundLevels::clipping_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<int>("clipped");
    QTest::newRow("16-bit at the top") << 16 << QList<int>{0, 32767, 0} << 1;
    QTest::newRow("16-bit at the bottom") << 16 << QList<int>{0, -32768, 0} << 1;
    QTest::newRow("16-bit a step short, three in a row")
        << 16 << QList<int>{32766, 32766, 32766, 0} << 1;
    QTest::newRow("16-bit a step short at the bottom, four in a row")
        << 16 << QList<int>{-32767, -32767, -32767, -32767} << 2;
    QTest::newRow("16-bit a step short, twice") << 16 << QList<int>{32766, 32766, 0, 32766} << 0;
    QTest::newRow("16-bit a step short, one on each side")
        << 16 << QList<int>{32766, -32767, 32766} << 0;
    QTest::newRow("16-bit two steps short, many")
        << 16 << QList<int>{32765, 32765, 32765, 32765, -32766, -32766, -32766} << 0;
    QTest::newRow("8-bit byte 255") << 8 << QList<int>{0, 127} << 1;
    QTest::newRow("8-bit byte 0") << 8 << QList<int>{-128, 0} << 1;
    QTest::newRow("8-bit byte 254, three in a row") << 8 << QList<int>{126, 126, 126} << 1;
    QTest::newRow("8-bit byte 1, three in a row") << 8 << QList<int>{-127, -127, -127} << 1;
    QTest::newRow("8-bit byte 253 and 2, many")
        << 8 << QList<int>{125, 125, 125, -126, -126, -126} << 0;
}

// Within one piece, and split across pieces one sample at a time: a run goes on across them.
void TestSoundLevels::clipping() {
    QFETCH(int, bits);
    QFETCH(QList<int>, values);
    QFETCH(int, clipped);
    const WAVEFORMATEX format = PcmFormat(1, 8000, bits);
    const std::vector<unsigned char> bytes = Bytes(bits, {values.begin(), values.end()});
    CSoundLevels whole;
    whole.Reset(format);
    whole.Take(bytes.data(), std::uint32_t(bytes.size()));
    QCOMPARE(int(whole.Clips(0)), clipped);
    CSoundLevels split;
    split.Reset(format);
    for (std::size_t at = 0; at < bytes.size(); at += format.nBlockAlign)
        split.Take(bytes.data() + at, format.nBlockAlign);
    QCOMPARE(int(split.Clips(0)), clipped);
}

void TestSoundLevels::eachChannelOnItsOwn() {
    for (const int bits : {8, 16}) {
        const int top = bits == 8 ? 127 : 32767;
        const WAVEFORMATEX format = PcmFormat(2, 22050, bits);
        CSoundLevels levels;
        levels.Reset(format);
        // Left a step short of full scale, right at it, then left a step short twice more.
        const std::vector<unsigned char> bytes =
            Bytes(bits, {top - 1, 0, top - 1, top, top - 1, 0, 0, 0});
        levels.Take(bytes.data(), std::uint32_t(bytes.size()));
        QCOMPARE(levels.Clips(0), 1u);
        QCOMPARE(levels.Clips(1), 1u);
        const std::vector<unsigned char> quiet = Bytes(bits, {0, top / 2});
        CSoundLevels halves;
        halves.Reset(format);
        halves.Take(quiet.data(), std::uint32_t(quiet.size()));
        QCOMPARE(halves.PeakDb(0), CSoundLevels::silentDb);
        QVERIFY(std::abs(halves.PeakDb(1) + 6.1) < 0.1);
    }
}

// A loud moment is read while it lies within the last 50 ms, and is gone once it lies further
// back (the reading's 10 ms spans: gone after 50 ms at most, kept for 40 ms at least).
void TestSoundLevels::peakOfTheLastFiftyMilliseconds() {
    const WAVEFORMATEX format = PcmFormat(1, 48000, 16);
    CSoundLevels levels;
    levels.Reset(format);
    const std::vector<unsigned char> loud = Bytes(16, {16384});
    levels.Take(loud.data(), 2);
    const std::vector<unsigned char> quiet = Bytes(16, std::vector<int>(480, 100));
    for (int ms = 10; ms <= 40; ms += 10) {
        levels.Take(quiet.data(), std::uint32_t(quiet.size()));
        QVERIFY2(std::abs(levels.PeakDb(0) + 6.02) < 0.01, qPrintable(QString::number(ms)));
    }
    levels.Take(quiet.data(), std::uint32_t(quiet.size()));
    levels.Take(quiet.data(), std::uint32_t(quiet.size()));
    QVERIFY(std::abs(levels.PeakDb(0) - 20 * std::log10(100.0 / 32768)) < 0.01);
}

// The mark holds the loudest reading for 1.5 s of sound, then falls 20 dB a second, never below
// the reading; a louder reading sets it again.
void TestSoundLevels::peakMarkHoldsThenFalls() {
    const WAVEFORMATEX format = PcmFormat(1, 8000, 16);
    CSoundLevels levels;
    levels.Reset(format);
    Feed(levels, format, 16384, 800); // -6 dB for 0.1 s
    Feed(levels, format, 328, 8000);  // -40 dB for 1 s
    QVERIFY(std::abs(levels.HeldDb(0) + 6.02) < 0.01);
    QVERIFY(std::abs(levels.PeakDb(0) + 40) < 0.01);
    // 1 s more: held for 1.5 s from the last piece whose reading had the loud sound (31 ms into
    // the quiet one), then falling for 0.47 s.
    Feed(levels, format, 328, 8000);
    QVERIFY2(std::abs(levels.HeldDb(0) + 15.4) < 0.5,
             qPrintable(QString::number(levels.HeldDb(0))));
    Feed(levels, format, 328, 16000); // down to the reading, and no further
    QVERIFY(std::abs(levels.HeldDb(0) + 40) < 0.01);
    Feed(levels, format, 3277, 80); // -20 dB
    QVERIFY(std::abs(levels.HeldDb(0) + 20) < 0.01);
}

void TestSoundLevels::silence_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("quiet");   // the value of the quiet sound
    QTest::addColumn<bool>("silent"); // whether it counts as none
    QTest::newRow("16-bit mono, nothing") << 16 << 1 << 0 << true;
    QTest::newRow("16-bit mono, 2 steps") << 16 << 1 << -2 << true;
    QTest::newRow("16-bit stereo, 2 steps") << 16 << 2 << 2 << true;
    QTest::newRow("16-bit mono, 3 steps") << 16 << 1 << 3 << false;
    QTest::newRow("16-bit, -50 dBFS") << 16 << 2 << 104 << false;
    QTest::newRow("8-bit mono, byte 130") << 8 << 1 << 2 << true;
    QTest::newRow("8-bit stereo, byte 126") << 8 << 2 << -2 << true;
    QTest::newRow("8-bit mono, byte 125") << 8 << 1 << -3 << false;
}

// No sound in a take's first 10 s of frames is told; later, 30 s without sound after there was
// some. A hair short of either is not.
void TestSoundLevels::silence() {
    QFETCH(int, bits);
    QFETCH(int, channels);
    QFETCH(int, quiet);
    QFETCH(bool, silent);
    const WAVEFORMATEX format = PcmFormat(channels, 8000, bits);
    CSoundLevels levels;
    levels.Reset(format);
    Feed(levels, format, quiet, 79'000);
    QCOMPARE(levels.Silence(), 0);
    Feed(levels, format, quiet, 1'000);
    QCOMPARE(levels.Silence(), silent ? CSoundLevels::silentFromTheStart : 0);

    CSoundLevels later;
    later.Reset(format);
    Feed(later, format, 1000, 80); // sound, then the quiet for 30 s
    Feed(later, format, quiet, 239'000);
    QCOMPARE(later.Silence(), 0);
    Feed(later, format, quiet, 1'000);
    QCOMPARE(later.Silence(), silent ? CSoundLevels::silentLater : 0);
}

void TestSoundLevels::resetForgetsTheTakeBefore() {
    const WAVEFORMATEX format = PcmFormat(2, 8000, 16);
    CSoundLevels levels;
    levels.Reset(format);
    Feed(levels, format, 32767, 80'000);
    QVERIFY(levels.Clips(1) > 0);
    levels.Reset(PcmFormat(1, 8000, 8));
    QCOMPARE(levels.Channels(), 1);
    for (const int c : {0, 1}) {
        QCOMPARE(levels.Clips(c), 0u);
        QCOMPARE(levels.PeakDb(c), CSoundLevels::silentDb);
        QCOMPARE(levels.HeldDb(c), CSoundLevels::silentDb);
    }
    QCOMPARE(levels.Silence(), 0);
    // A format the levels do not reckon in takes nothing.
    levels.Reset(PcmFormat(3, 8000, 16));
    QCOMPARE(levels.Channels(), 0);
    const std::vector<unsigned char> loud = Bytes(16, {32767, 32767, 32767});
    levels.Take(loud.data(), 6);
    QCOMPARE(levels.Clips(0), 0u);
}

QTEST_GUILESS_MAIN(TestSoundLevels)
#include "tst_sound_levels.moc"
