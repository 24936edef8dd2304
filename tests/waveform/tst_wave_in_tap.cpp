// The waveform tap on real ALSA devices (the file plugin: exact, known samples, unpaced), and on
// the scripted device for the failures a real device can't be made to produce.
#include "platform/wave_in/scripted_wave_in.h"
#include "platform/worker_thread.h"
#include "tests/waveform/waveform_fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <climits>
#include <cmath>
#include <random>

namespace {

using std::chrono::milliseconds;

int ThreadsOfThisProcess() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// Like RepeatingSource, but the file plugin also writes what it captures to a WAV file, whose
// header tells the format the device was opened with.
class RecordingSource {
public:
    explicit RecordingSource(const QByteArray &bytes) {
        QFile raw(m_dir.filePath(QStringLiteral("in.raw")));
        QVERIFY(raw.open(QIODevice::WriteOnly));
        QCOMPARE(raw.write(bytes), bytes.size());
        raw.close();
        m_config.emplace("pcm.null { type null }\n"
                         "pcm.!default {\n"
                         "    type file\n"
                         "    slave.pcm \"null\"\n"
                         "    file \"" +
                         QFile::encodeName(wavPath()) +
                         "\"\n"
                         "    infile \"" +
                         QFile::encodeName(raw.fileName()) +
                         "\"\n"
                         "    format \"wav\"\n"
                         "}\n");
    }
    QString wavPath() const { return m_dir.filePath(QStringLiteral("out.wav")); }

private:
    QTemporaryDir m_dir;
    std::optional<ScopedAlsaConfig> m_config;
};

// Frames of the given values around silence, each value on every channel but the ones `last`
// replaces on the last channel (at the same places), as 8-bit (the byte 128 above) or 16-bit
// samples.
QByteArray Frames(int bits, int channels, const std::vector<int> &values,
                  const std::vector<int> &last) {
    QByteArray bytes;
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (int c = 0; c < channels; ++c) {
            const int value = c == channels - 1 && !last.empty() ? last[i] : values[i];
            if (bits == 8) {
                bytes.append(char(value + 128));
            } else {
                char word[2];
                qToLittleEndian<qint16>(qint16(value), word);
                bytes.append(word, 2);
            }
        }
    }
    return bytes;
}

} // namespace

class TestWaveInTap : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void freshTapHoldsSilence();
    void capturesTheDeviceBlock();
    void samplePositions_data();
    void samplePositions();
    void closingAClosedTapChangesNothing();
    void reopens();
    void noInputDevice();
    void driverThatCannotStart();
    void deviceThatRefuses();
    void bufferThatCannotBeQueued_data();
    void bufferThatCannotBeQueued();
    void toldOfEachPiece_data();
    void toldOfEachPiece();
    void openAndCloseWhileBlocksArrive();
    void opensAnewAfterTheDeviceHasGone();
    void pointsOfTheTakesFormat_data();
    void pointsOfTheTakesFormat();
    void levelsInTheTakesFormat_data();
    void levelsInTheTakesFormat();

private:
    const std::vector<std::int16_t> m_block = KnownBlock();
    CountingTap m_captured; // closed, holding m_block
};

void TestWaveInTap::initTestCase() {
    RepeatingSource source(m_block);
    QVERIFY(m_captured.Open());
    QVERIFY(m_captured.WaitForBlocks(1));
    QVERIFY(m_captured.Close());
    QCOMPARE(m_captured.Block(), m_block);
}

void TestWaveInTap::freshTapHoldsSilence() {
    CountingTap tap;
    QVERIFY(!tap.IsOpen());
    QCOMPARE(tap.PointCount(), 2048);
    QCOMPARE(tap.Block(), std::vector<std::int16_t>(2048, 0));
}

// A block from device 0, read back position by position, in the tap's fixed format; after close
// the buffer keeps it.
void TestWaveInTap::capturesTheDeviceBlock() {
    RecordingSource source(Repeated(m_block, 4096));
    CountingTap tap;
    QVERIFY(tap.Open());
    QVERIFY(tap.IsOpen());
    QCOMPARE(tap.PointCount(), 2048);
    QVERIFY(tap.WaitForBlocks(2));
    QVERIFY(tap.Close());
    QVERIFY(!tap.IsOpen());
    QCOMPARE(tap.Block(), m_block);

    // The hook was handed the block buffer itself.
    const unsigned char *hooked = tap.lastBlock;
    QVERIFY(hooked);
    QCOMPARE(qFromLittleEndian<qint16>(hooked), m_block[0]);
    QCOMPARE(qFromLittleEndian<qint16>(hooked + 4094), m_block[2047]);

    QFile wav(source.wavPath());
    QVERIFY(wav.open(QIODevice::ReadOnly));
    const QByteArray header = wav.read(44);
    QCOMPARE(header.size(), 44);
    const auto *fmt = reinterpret_cast<const uchar *>(header.constData()) + 20;
    QCOMPARE(qFromLittleEndian<quint16>(fmt), quint16(1));         // PCM
    QCOMPARE(qFromLittleEndian<quint16>(fmt + 2), quint16(1));     // mono
    QCOMPARE(qFromLittleEndian<quint32>(fmt + 4), quint32(11025)); // samples per second
    QCOMPARE(qFromLittleEndian<quint32>(fmt + 8), quint32(22050)); // bytes per second
    QCOMPARE(qFromLittleEndian<quint16>(fmt + 12), quint16(2));    // bytes per frame
    QCOMPARE(qFromLittleEndian<quint16>(fmt + 14), quint16(16));   // bits per sample
}

void TestWaveInTap::samplePositions_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("index"); // into the block, or -1: refused
    QTest::newRow("0") << 0 << -1;
    QTest::newRow("-1") << -1 << -1;
    QTest::newRow("2049") << 2049 << -1;
    QTest::newRow("lowest int") << INT_MIN << -1;
    QTest::newRow("highest int") << INT_MAX << -1;
    QTest::newRow("1: the first sample") << 1 << 0;
    QTest::newRow("2") << 2 << 1;
    QTest::newRow("2048: the last sample") << 2048 << 2047;
}

void TestWaveInTap::samplePositions() {
    QFETCH(int, position);
    QFETCH(int, index);
    constexpr std::int16_t untouched = 12345;
    std::int16_t sample = untouched;
    QCOMPARE(m_captured.SampleAt(sample, position), index >= 0);
    QCOMPARE(sample, index >= 0 ? m_block[std::size_t(index)] : untouched);
}

void TestWaveInTap::closingAClosedTapChangesNothing() {
    CountingTap tap;
    for (int i = 0; i < 2; ++i) {
        QVERIFY(tap.Close());
        QVERIFY(!tap.IsOpen());
    }
    QCOMPARE(tap.blocks.load(), 0);
}

// Opening a running tap restarts it on a new device, and a closed one opens again. Each open
// brings blocks, however quickly the unpaced source fills the first pieces.
void TestWaveInTap::reopens() {
    RepeatingSource source(m_block);
    CountingTap tap;
    for (int round = 0; round < 20; ++round) {
        if (round % 4 == 3)
            QVERIFY(tap.Close());
        QVERIFY(tap.Open());
        QVERIFY(tap.IsOpen());
        QVERIFY(tap.WaitForBlocks(tap.blocks + 1));
    }
    QVERIFY(tap.Close());
    QCOMPARE(tap.Block(), m_block);
}

void TestWaveInTap::noInputDevice() {
    AlsaNoDevice none;
    CWaveInTap tap;
    const int threads = ThreadsOfThisProcess();
    QVERIFY(!tap.Open());
    QCOMPARE(ThreadsOfThisProcess(), threads); // no driver
    QVERIFY(!tap.IsOpen());
    QVERIFY(tap.Close());
}

// The device's driver thread can't be had: the tap holds no device, and the next open works. The
// scripted device, because it can say how many devices are open.
void TestWaveInTap::driverThatCannotStart() {
    ScriptedWaveIn device;
    CWaveInTap tap;
    WorkerThread::FailNextStartForTesting();
    QVERIFY(!tap.Open());
    QVERIFY(!tap.IsOpen());
    QCOMPARE(device.OpenDevices(), 0);

    QVERIFY(tap.Open());
    QCOMPARE(device.OpenDevices(), 1);
    QVERIFY(tap.Close());
    QCOMPARE(device.OpenDevices(), 0);
}

// A device that refuses to open leaves nothing held, and the next open works.
void TestWaveInTap::deviceThatRefuses() {
    ScriptedWaveIn device;
    device.Fail(ScriptedWaveIn::Call::Open, MMSYSERR_ALLOCATED);
    CWaveInTap tap;
    QVERIFY(!tap.Open());
    QVERIFY(!tap.IsOpen());
    QCOMPARE(device.OpenDevices(), 0);
    QVERIFY(tap.Close());
    QVERIFY(tap.Open());
    QVERIFY(tap.IsOpen());
}

void TestWaveInTap::bufferThatCannotBeQueued_data() {
    QTest::addColumn<ScriptedWaveIn::Call>("failing");
    QTest::newRow("prepare") << ScriptedWaveIn::Call::PrepareHeader;
    QTest::newRow("add buffer") << ScriptedWaveIn::Call::AddBuffer;
    QTest::newRow("start") << ScriptedWaveIn::Call::Start;
}

// The device stays held, but nothing is ever captured into the buffer.
void TestWaveInTap::bufferThatCannotBeQueued() {
    QFETCH(ScriptedWaveIn::Call, failing);
    ScriptedWaveIn device;
    device.Fail(failing, MMSYSERR_NOMEM);
    CountingTap tap;
    QVERIFY(tap.Open());
    QVERIFY(tap.IsOpen());
    QCOMPARE(device.OpenDevices(), 1);
    const QByteArray loud(4096, char(0x7f));
    QCOMPARE(device.Deliver(4096, loud.constData()), 0u);
    device.Flush();
    QCOMPARE(tap.blocks.load(), 0);
    QCOMPARE(tap.Block(), std::vector<std::int16_t>(2048, 0));
    QVERIFY(tap.Close());
    QCOMPARE(device.OpenDevices(), 0);
}

void TestWaveInTap::toldOfEachPiece_data() {
    QTest::addColumn<ScriptedWaveIn::Driver>("driver");
    QTest::newRow("a driver thread of the device's own") << ScriptedWaveIn::Driver::OwnThread;
    QTest::newRow("one thread serving every device, as a sound server's")
        << ScriptedWaveIn::Driver::SharedThread;
}

// The device fills the block's pieces in turn, from the buffer's start to its end and then over
// it again; each piece is told of as it comes back, and queued again at once, so that sound never
// waits for a buffer. Nothing is told once the tap is closed.
void TestWaveInTap::toldOfEachPiece() {
    QFETCH(ScriptedWaveIn::Driver, driver);
    ScriptedWaveIn device(driver);
    CountingTap tap;
    QVERIFY(tap.Open());
    constexpr auto pieces = std::size_t{CWaveInTap::pieceCount};
    const std::uint32_t piece = tap.PieceStart(1);
    QVERIFY(SpinUntil([&] { return device.Running() && device.QueuedBuffers() == pieces; }));
    const QByteArray first = Repeated(m_block, 1);
    std::vector<std::int16_t> reversed(m_block.rbegin(), m_block.rend());
    const QByteArray second = Repeated(reversed, 1);

    QCOMPARE(device.Deliver(piece - 2, first.constData()), piece - 2);
    device.Flush();
    QCOMPARE(tap.sounds.load(), 0); // not a whole piece yet
    QCOMPARE(device.Deliver(2, first.constData() + piece - 2), 2u);
    device.Flush();
    QCOMPARE(tap.sounds.load(), 1);
    QCOMPARE(tap.blocks.load(), 0);
    QCOMPARE(device.QueuedBuffers(), pieces);

    const std::uint32_t rest = tap.BlockBytes() - piece;
    QCOMPARE(device.Deliver(rest, first.constData() + piece), rest);
    device.Flush();
    QCOMPARE(tap.sounds.load(), int(pieces));
    QCOMPARE(tap.blocks.load(), 1);
    QCOMPARE(device.QueuedBuffers(), pieces);
    QCOMPARE(tap.Block(), m_block);

    // Half a block more: the buffer's first half is new, its second half the block before.
    const std::uint32_t half = tap.BlockBytes() / 2;
    QCOMPARE(device.Deliver(half, second.constData()), half);
    device.Flush();
    QCOMPARE(tap.sounds.load(), int(pieces + pieces / 2));
    QCOMPARE(tap.blocks.load(), 1);
    std::vector<std::int16_t> expected(reversed.begin(), reversed.begin() + m_block.size() / 2);
    expected.insert(expected.end(), m_block.begin() + m_block.size() / 2, m_block.end());
    QCOMPARE(tap.Block(), expected);

    QVERIFY(tap.Close());
    device.Flush();
    QCOMPARE(tap.sounds.load(), int(pieces + pieces / 2));
    QCOMPARE(device.Deliver(piece, first.constData()), 0u);
    QCOMPARE(device.OpenDevices(), 0);
}

// Close and a restarting open come at any moment of the driver's re-queue while the unpaced source
// keeps it busy, and the window thread reads the buffer and the levels meanwhile;
// ThreadSanitizer watches.
void TestWaveInTap::openAndCloseWhileBlocksArrive() {
    AlsaFileSource source(KnownBytes(4 << 20));
    CountingTap tap;
    std::mt19937 random(5);
    for (int round = 0; round < 12; ++round) {
        QVERIFY(tap.Open());
        // Every open brings blocks, however quickly the first one comes back.
        QVERIFY(tap.WaitForBlocks(tap.blocks + 1));
        const auto until = std::chrono::steady_clock::now() + milliseconds(random() % 4);
        std::int16_t sample = 0;
        double loudest = CSoundLevels::silentDb;
        while (std::chrono::steady_clock::now() < until) {
            tap.SampleAt(sample, int(random() % 2048) + 1);
            // The levels the notices reckon, read as the window reads them.
            loudest = std::max({loudest, tap.Levels().PeakDb(0), tap.Levels().HeldDb(0)});
        }
        QVERIFY(loudest <= 0);
        if (round % 3 == 2)
            continue; // the next open closes the running tap
        QVERIFY(tap.Close());
        QVERIFY(!tap.IsOpen());
    }
}

// A tap whose device went away while running gets a new one from the next open, and its blocks
// come again. The scripted device, because it can disappear and tells how often one was opened.
void TestWaveInTap::opensAnewAfterTheDeviceHasGone() {
    ScriptedWaveIn device;
    CountingTap tap;
    QVERIFY(tap.Open());
    const int adds = device.CallCount(ScriptedWaveIn::Call::AddBuffer);
    device.Disappear();
    // Handed back, and refused when the tap queues them again.
    QVERIFY(SpinUntil([&] { return device.CallCount(ScriptedWaveIn::Call::AddBuffer) > adds; }));
    QCOMPARE(device.QueuedBuffers(), std::size_t{0});

    QVERIFY(tap.Open());
    QVERIFY(tap.IsOpen());
    QCOMPARE(device.CallCount(ScriptedWaveIn::Call::Open), 2);
    QCOMPARE(device.OpenDevices(), 1);
    QVERIFY(SpinUntil([&] {
        return device.Running() && device.QueuedBuffers() == std::size_t{CWaveInTap::pieceCount};
    }));
    const int blocks = tap.blocks;
    const QByteArray loud = Repeated(m_block, 1);
    QCOMPARE(device.Deliver(tap.BlockBytes(), loud.constData()), tap.BlockBytes());
    QVERIFY(tap.WaitForBlocks(blocks + 1));
    QCOMPARE(tap.Block(), m_block);
    QVERIFY(tap.Close());
    QCOMPARE(device.OpenDevices(), 0);
}

void TestWaveInTap::pointsOfTheTakesFormat_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("blockFrames"); // about 0.19 s: 2048 frames at 11025 Hz, rounded up
    QTest::newRow("8-bit mono 8000 Hz") << 8 << 1 << 8000 << 1487;
    QTest::newRow("16-bit stereo 22050 Hz") << 16 << 2 << 22050 << 4096;
    QTest::newRow("8-bit stereo 48000 Hz") << 8 << 2 << 48000 << 8917;
}

// In the take's format, the block is about 0.19 s of its frames, and the waveform's point k is
// the frame at k's share of it, its channels' mean as a 16-bit sample.
void TestWaveInTap::pointsOfTheTakesFormat() {
    QFETCH(int, bits);
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, blockFrames);
    const int full = bits == 8 ? 128 : 32768;
    // Frame j: the left channel steps through the range, the right one runs the other way.
    const auto valueAt = [&](int frame, int channel) {
        const int left = (frame * 37) % (2 * full) - full;
        return channel == 0 ? left : -1 - left;
    };
    std::vector<int> values;
    std::vector<int> right;
    for (int j = 0; j < blockFrames; ++j) {
        values.push_back(valueAt(j, 0));
        right.push_back(valueAt(j, 1));
    }
    // Past the source's end the device gives its last read again, which is not a whole block: so
    // much of the source that the unpaced device is closed long before it runs out.
    const QByteArray block =
        Frames(bits, channels, values, channels == 2 ? right : std::vector<int>{});
    const qsizetype sourceBytes = block.size() * std::max<qsizetype>(64, (16 << 20) / block.size());
    RecordingSource source(block.repeated(sourceBytes / block.size()));
    CountingTap tap;
    QVERIFY(tap.Open(PcmFormat(channels, rate, bits), true));
    QCOMPARE(tap.BlockBytes(), std::uint32_t(blockFrames * channels * bits / 8));
    QVERIFY(tap.WaitForBlocks(2));
    QVERIFY(tap.Close());
    QVERIFY2(QFileInfo(source.wavPath()).size() - 44 <= sourceBytes,
             "the tap read past the source's end");
    const std::vector<std::int16_t> points = tap.Block();
    const int scale = bits == 8 ? 256 : 1;
    for (int k = 1; k <= CWaveInTap::blockLength; ++k) {
        const int frame = int(std::int64_t(k - 1) * blockFrames / CWaveInTap::blockLength);
        int sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += valueAt(frame, c) * scale;
        QCOMPARE(int(points[std::size_t(k - 1)]), sum / channels);
    }
}

void TestWaveInTap::levelsInTheTakesFormat_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::newRow("8-bit mono 8000 Hz") << 8 << 1 << 8000;
    QTest::newRow("8-bit stereo 22050 Hz") << 8 << 2 << 22050;
    QTest::newRow("16-bit mono 11025 Hz") << 16 << 1 << 11025;
    QTest::newRow("16-bit stereo 48000 Hz") << 16 << 2 << 48000;
}

// The tap opens its stream in the take's format and reckons the levels of every sample of it: a
// source whose samples come as near full scale as they may without clipping (a step short, twice
// in a row; two steps short, in long runs) is told a hair below 0 dBFS and never clipped; a full
// scale sample in each 46 frames on the last channel clips that channel alone, at 0 dBFS. The
// unpaced source may run out before the tap is closed, and past its end the device gives its last
// read again and again (four periods of about 20 ms): every 46 frames hold each value, so what is
// repeated is told as the source is, and the mark does not fall for want of a full scale sample
// the take has long been past.
void TestWaveInTap::levelsInTheTakesFormat() {
    QFETCH(int, bits);
    QFETCH(int, channels);
    QFETCH(int, rate);
    const int top = bits == 8 ? 127 : 32767;
    const int bottom = -top - 1;
    std::vector<int> nearly;
    std::vector<int> clips;
    while (nearly.size() < 4096) {
        for (const int value : {top - 1, top - 1, 0, bottom + 1, bottom + 1, 5})
            nearly.push_back(value);
        for (int i = 0; i < 40; ++i)
            nearly.push_back(i < 20 ? top - 2 : bottom + 2);
    }
    for (std::size_t i = 0; i < nearly.size(); ++i)
        clips.push_back(i % 46 == 3 ? bottom : nearly[i]);
    const WAVEFORMATEX format = PcmFormat(channels, rate, bits);
    const double belowFullScale = 20 * std::log10(double(top) / (top + 1)); // bottom + 1's
    for (const bool clipping : {false, true}) {
        RecordingSource source(
            Frames(bits, channels, nearly, clipping ? clips : std::vector<int>{}).repeated(64));
        CountingTap tap;
        QVERIFY(tap.Open(format, true));
        QVERIFY(tap.WaitForBlocks(3));
        QVERIFY(tap.Close());
        const CSoundLevels &levels = tap.Levels();
        QCOMPARE(levels.Channels(), channels);
        for (int c = 0; c < channels; ++c) {
            const bool clipped = clipping && c == channels - 1;
            QCOMPARE(levels.Clips(c) > 0, clipped);
            const double peak = levels.PeakDb(c);
            QVERIFY2(clipped ? peak == 0 : std::abs(peak - belowFullScale) < 1e-9,
                     qPrintable(QString::number(peak, 'g', 10)));
            QCOMPARE(levels.HeldDb(c), clipped ? 0.0 : belowFullScale);
        }
        QCOMPARE(levels.Silence(), 0);

        QFile wav(source.wavPath());
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray header = wav.read(44);
        QCOMPARE(header.size(), 44);
        const auto *fmt = reinterpret_cast<const uchar *>(header.constData()) + 20;
        QCOMPARE(qFromLittleEndian<quint16>(fmt + 2), quint16(channels));
        QCOMPARE(qFromLittleEndian<quint32>(fmt + 4), quint32(rate));
        QCOMPARE(qFromLittleEndian<quint16>(fmt + 14), quint16(bits));
    }
}

QTEST_GUILESS_MAIN(TestWaveInTap)
#include "tst_wave_in_tap.moc"
