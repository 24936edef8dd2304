// What the capture keeps of the buffers that come back, on the scripted wave-input device: whole
// frames only, nothing for an empty buffer, nothing past what one WAV file holds, and capturing
// that goes on when memory for a block can't be had.
#include "capture/wave_in_capture.h"
#include "platform/wave_in/scripted_wave_in.h"
#include "tests/capture/capture_checks.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {
constexpr std::uint32_t bufferBytes = 4096;

WAVEFORMATEX Format(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) {
    CWave wave;
    wave.SetFormat(channels, rate, bits);
    return wave.GetFormat();
}

// Whether the sound's samples are bytes [from, from + count) of the scripted device's counter.
bool IsCounterRun(const CWave &sound, qsizetype from, qsizetype count) {
    const auto *samples = reinterpret_cast<const char *>(sound.GetSamples());
    return QByteArray::fromRawData(samples, count) == CounterBytes(from, count);
}
// Delivers `bytes` bytes (the running counter when data is null) a buffer's worth at a time,
// letting each buffer that fills come back and be queued again before the next.
void DeliverAll(ScriptedWaveIn &device, std::uint64_t bytes, std::uint32_t step = bufferBytes,
                const void *data = nullptr) {
    while (bytes > 0) {
        const std::uint32_t taken =
            device.Deliver(std::uint32_t(std::min<std::uint64_t>(bytes, step)), data);
        QVERIFY(taken > 0);
        device.Flush();
        bytes -= taken;
    }
}
} // namespace

class TestWaveInCapture : public QObject {
    Q_OBJECT

private slots:
    void buffersBecomeWholeFrameBlocks_data();
    void buffersBecomeWholeFrameBlocks();
    void blockThatCantBeHadLosesOnlyItsBuffer();
    void recordingStopsGrowingAtTheFileLimit();
    void positionPassesTwoGibibytes();
    void pauseAndStopHandBackEveryByte_data();
    void pauseAndStopHandBackEveryByte();
    void askingThePositionKeepsWhyTheStartFailed();

private:
    static void StartCapture(CWaveInCapture &capture, const WAVEFORMATEX &format,
                             std::uint32_t bufferSize = bufferBytes);
};

void TestWaveInCapture::StartCapture(CWaveInCapture &capture, const WAVEFORMATEX &format,
                                     std::uint32_t bufferSize) {
    capture.SetFormat(format);
    QVERIFY(capture.Open());
    QVERIFY(capture.Start(bufferSize));
}

void TestWaveInCapture::buffersBecomeWholeFrameBlocks_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("delivered");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("frames");

    // Stop hands back the buffer being filled and the empty one queued behind it.
    QTest::newRow("nothing") << 1 << 16 << 0 << 0 << 0;
    QTest::newRow("less than a frame") << 1 << 16 << 1 << 1 << 0;
    QTest::newRow("3 bytes, 2 a frame") << 1 << 16 << 3 << 1 << 1;
    QTest::newRow("7 bytes, 4 a frame") << 2 << 16 << 7 << 1 << 1;
    QTest::newRow("one byte a frame") << 1 << 8 << 3 << 1 << 3;
    QTest::newRow("one full buffer") << 2 << 16 << 4096 << 1 << 1024;
    QTest::newRow("a buffer and a part") << 2 << 8 << 5001 << 2 << 2500;
}

void TestWaveInCapture::buffersBecomeWholeFrameBlocks() {
    QFETCH(int, channels);
    QFETCH(int, bits);
    QFETCH(int, delivered);
    QFETCH(int, blocks);
    QFETCH(int, frames);

    ScriptedWaveIn device;
    CWaveInCapture capture;
    const WAVEFORMATEX format = Format(channels, 8000, bits);
    StartCapture(capture, format);
    QCOMPARE(device.Deliver(delivered), std::uint32_t(delivered));
    QVERIFY(capture.Stop());

    QCOMPARE(capture.GetBlockCount(), std::size_t(blocks));
    const CWave joined = capture.JoinBlocks();
    QCOMPARE(joined.GetFormat(), format);
    QCOMPARE(joined.GetFrameCount(), std::uint32_t(frames));
    QVERIFY(IsCounterRun(joined, 0, qsizetype(frames) * format.nBlockAlign));
}

void TestWaveInCapture::blockThatCantBeHadLosesOnlyItsBuffer() {
    ScriptedWaveIn device;
    CWaveInCapture capture;
    StartCapture(capture, Format(2, 44100, 16));
    CWaveInCapture::FailBlockAllocationsForTesting(1);
    DeliverAll(device, 3 * bufferBytes);

    QCOMPARE(device.QueuedBuffers(), std::size_t(2));
    QVERIFY(capture.IsRecording());
    QVERIFY(capture.Stop());
    const CWave joined = capture.JoinBlocks();
    QCOMPARE(joined.GetFrameCount(), 2 * bufferBytes / 4);
    QVERIFY(IsCounterRun(joined, bufferBytes, 2 * bufferBytes));
}

// The window asks the take's length and position after a start that failed, before it tells why:
// neither question, failing too, may put the start's own failure out of sight.
void TestWaveInCapture::askingThePositionKeepsWhyTheStartFailed() {
    ScriptedWaveIn device;
    CWaveInCapture capture;
    capture.SetFormat(Format(1, 8000, 16));
    QVERIFY(capture.Open());
    device.Fail(ScriptedWaveIn::Call::Start, MMSYSERR_ALLOCATED);
    QVERIFY(!capture.Start(bufferBytes));
    device.FailAlways(ScriptedWaveIn::Call::GetPosition, MMSYSERR_NODRIVER);
    QCOMPARE(capture.GetPosition(), std::int64_t(-1));
    QCOMPARE(capture.GetRecordedBytes(), std::uint64_t(0));
    QCOMPARE(capture.GetLastResult(), MMSYSERR_ALLOCATED);
}

void TestWaveInCapture::recordingStopsGrowingAtTheFileLimit() {
    // As one WAV file's limit, but small: 2500 whole frames of 4 bytes and one byte spare.
    constexpr std::uint32_t limit = 10001;
    ScriptedWaveIn device;
    CWaveInCapture capture(limit);
    StartCapture(capture, Format(2, 44100, 16));
    DeliverAll(device, 5 * bufferBytes);

    QCOMPARE(device.QueuedBuffers(), std::size_t(2)); // capturing goes on, keeping nothing
    QCOMPARE(capture.GetPosition(), std::int64_t(5 * bufferBytes));
    QVERIFY(capture.Stop());
    const CWave joined = capture.JoinBlocks();
    QCOMPARE(joined.GetFrameCount(), limit / 4);
    QVERIFY(IsCounterRun(joined, 0, limit / 4 * 4));
}

// Past 2^31 bytes the position still counts up: it is carried in 64 bits.
void TestWaveInCapture::positionPassesTwoGibibytes() {
#if defined(__SANITIZE_THREAD__)
    QSKIP("2 GiB through the driver thread takes minutes under ThreadSanitizer, and it shares "
          "nothing between threads that the other tests don't");
#endif
    constexpr std::uint64_t target = (std::uint64_t{1} << 31) + bufferBytes;
    constexpr std::uint32_t bigBuffer = 1 << 20; // fewer trips through the driver thread
    const std::vector<std::byte> silence(bigBuffer);
    ScriptedWaveIn device;
    CWaveInCapture capture(0); // keeps no sound: only the position is looked at
    StartCapture(capture, Format(2, 44100, 16), bigBuffer);
    DeliverAll(device, target, bigBuffer, silence.data());
    QCOMPARE(capture.GetPosition(), std::int64_t(target));
    QVERIFY(capture.Stop());
    QCOMPARE(capture.GetBlockCount(), std::size_t(0));
}

void TestWaveInCapture::pauseAndStopHandBackEveryByte_data() {
    QTest::addColumn<QString>("ending");
    QTest::newRow("stop") << "stop";
    QTest::newRow("pause") << "pause";
    QTest::newRow("pause, continue, stop") << "pause, continue, stop";
}

// A thread of its own delivers as fast as the device takes sound while the owner ends the take at
// a moment the seed picks, a buffer's completion likely under way: once the call returns, every
// byte the device took is in the recording, in order, and nothing more.
void TestWaveInCapture::pauseAndStopHandBackEveryByte() {
    QFETCH(QString, ending);
    constexpr int rounds = 30;
    constexpr std::uint32_t piece = 1200; // whole frames of 4 bytes, never a buffer's worth
    QRandomGenerator random(7);
    for (int round = 0; round < rounds; ++round) {
        ScriptedWaveIn device; // its counter begins again with every open
        CWaveInCapture capture;
        StartCapture(capture, Format(2, 44100, 16));
        std::atomic<bool> feeding{true};
        std::atomic<std::uint64_t> taken{0};
        std::thread feeder([&] {
            while (feeding.load())
                taken += device.Deliver(piece);
        });
        // From the device's first sound on: a loaded machine may start the feeder late.
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (taken == 0 && std::chrono::steady_clock::now() < patience)
            std::this_thread::yield();
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(random.bounded(3000));
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        const QStringList steps = ending.split(QStringLiteral(", "));
        bool done = true;
        for (const QString &step : steps) {
            if (step == QLatin1String("stop"))
                done = done && capture.Stop();
            else if (step == QLatin1String("pause"))
                done = done && capture.Pause();
            else
                done = done && capture.Continue();
        }
        // The device takes nothing once paused or stopped, so the count is final.
        feeding = false;
        feeder.join();
        QVERIFY(done);
        QVERIFY2(taken > 0, "the device took nothing before the take ended");
        const CWave joined = capture.JoinBlocks();
        QCOMPARE(std::uint64_t(joined.GetFrameCount()) * 4, taken.load());
        QVERIFY2(IsCounterRun(joined, 0, qsizetype(taken.load())),
                 qPrintable(QStringLiteral("round %1").arg(round)));
    }
}

QTEST_GUILESS_MAIN(TestWaveInCapture)
#include "tst_wave_in_capture.moc"
