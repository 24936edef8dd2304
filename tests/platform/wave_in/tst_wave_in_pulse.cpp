// The wave-input layer on the test run's sound server, a real-time source: on the server's own
// protocol, and registered a second time with TINGLAN_AUDIO=alsa, through ALSA's plugin for it.
#include "platform/wave_in/wave_in.h"
#include "tests/platform/wave_in/wave_in_probe.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/pulse_source.h"

#include <QtTest>

namespace {

using Capture = RequeuingCapture;

constexpr int rate = 44100;
constexpr std::uint32_t blockBytes = Capture::blockBytes;
constexpr int firstSoundTimeoutMs = 10000; // the null sink's monitor can take 2 s to start

// Pauses the capture for 300 ms, starts it again, and waits for half a second more of sound.
void PauseAndGoOn(Capture &capture) {
    QCOMPARE(waveInStop(capture.Device()), MMSYSERR_NOERROR);
    QThread::msleep(300);
    const qsizetype paused = capture.Sound().size();
    QCOMPARE(waveInStart(capture.Device()), MMSYSERR_NOERROR);
    QVERIFY(capture.WaitFor(paused + rate * 4 / 2, 5000));
}

// How many times buffers came back over `milliseconds`, a burst of them counted once: the
// deliveries of sound that woke the driver.
int Deliveries(const Capture &capture, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    int deliveries = 0;
    int seen = capture.Log().Count(WIM_DATA);
    while (clock.elapsed() < milliseconds) {
        QThread::msleep(2);
        const int now = capture.Log().Count(WIM_DATA);
        if (now != seen)
            ++deliveries;
        seen = now;
    }
    return deliveries;
}

} // namespace

class TestWaveInPulse : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void stopDoesNotWaitForASilentDevice();
    void soundComesAtTheDevicesPace();
    void countedFramesComeBackUnbroken_data();
    void countedFramesComeBackUnbroken();
    void twoStreamsShareTheDefaultDevice();
    void anUnhurriedStreamKeepsEveryFrame();
    void aPauseIsOneGapInTheCount();
    void soundOnItsWayAtAPauseIsKept();
    void formatTheServerCannotTakeIsRefused_data();
    void formatTheServerCannotTakeIsRefused();
    void deviceCountFollowsTheDefaultDevice();
};

void TestWaveInPulse::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's sound server (tests/run_suite.sh)");
}

// A fresh daemon's null-sink monitor gives nothing for a second or two: the driver is then waiting
// on the device, and a stop must wake it rather than wait for sound.
void TestWaveInPulse::stopDoesNotWaitForASilentDevice() {
    constexpr qint64 promptMs = 500; // far beyond a wake-up, well short of the driver's poll
    const WAVEFORMATEX format = PcmFormat(1, 11025, 16);
    HWAVEIN device = nullptr;
    QCOMPARE(waveInOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    BufferSet buffers({4096});
    QCOMPARE(buffers.QueueAllAndStart(device), MMSYSERR_NOERROR);
    QThread::msleep(100);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(waveInStop(device), MMSYSERR_NOERROR);
    QCOMPARE(waveInReset(device), MMSYSERR_NOERROR);
    const qint64 took = clock.elapsed();
    qInfo("stop and reset took %lld ms", took);
    QVERIFY2(took < promptMs, "a stop waited for the device");
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);
}

// The buffer is written as the periods arrive, at the device's pace: neither all at once nor
// only when full.
void TestWaveInPulse::soundComesAtTheDevicesPace() {
    const WAVEFORMATEX format = PcmFormat(1, 11025, 16);
    NoticeLog log;
    HWAVEIN device = nullptr;
    QCOMPARE(log.Open(&device, format), MMSYSERR_NOERROR);
    BufferSet buffers({format.nAvgBytesPerSec * 8});
    QCOMPARE(buffers.QueueAllAndStart(device), MMSYSERR_NOERROR);
    QTRY_VERIFY_WITH_TIMEOUT(Position(device) > 0, firstSoundTimeoutMs);

    QElapsedTimer clock;
    clock.start();
    const std::uint64_t from = Position(device);
    QThread::msleep(1000);
    const std::uint64_t to = Position(device);
    const double seconds = double(to - from) / format.nAvgBytesPerSec;
    const double elapsed = clock.elapsed() / 1000.0;
    qInfo("%.3f s of sound in %.3f s", seconds, elapsed);
    QVERIFY2(seconds > 0.5 * elapsed && seconds < 1.5 * elapsed, "not paced like the device");
    QVERIFY(!IsDone(buffers[0]));

    QCOMPARE(waveInStop(device), MMSYSERR_NOERROR);
    QVERIFY(IsDone(buffers[0]));
    QCOMPARE(std::uint64_t{buffers[0].dwBytesRecorded}, Position(device));
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);
}

void TestWaveInPulse::countedFramesComeBackUnbroken_data() {
    QTest::addColumn<int>("freezeMs");
    QTest::newRow("running") << 0;
    // The driver thread is frozen with the rest of the process; the device's buffer must hold
    // what arrives meanwhile.
    QTest::newRow("process frozen for 1.5 s") << 1500;
}

void TestWaveInPulse::countedFramesComeBackUnbroken() {
    QFETCH(int, freezeMs);
    constexpr qsizetype seconds = 3;
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, 12));
    QVERIFY(playback.waitStarted());
    const std::uint64_t overrunsBefore = waveInOverrunCount();
    Capture capture(PcmFormat(2, rate, 16));
    QCOMPARE(capture.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(capture.Start(), MMSYSERR_NOERROR);
    QVERIFY(capture.WaitFor(blockBytes, firstSoundTimeoutMs));
    if (freezeMs > 0)
        QVERIFY(FreezeSelf(freezeMs / 1000.0));
    QVERIFY(capture.WaitFor(seconds * rate * 4, freezeMs + int(seconds) * 1000 + 3000));
    capture.Close();
    const QByteArray sound = capture.Sound();
    QVERIFY(sound.size() >= seconds * rate * 4);
    const QByteArray witnessed = playback.witnessed();
    QVERIFY2(FrameCountBreaks(sound, witnessed) == 0, DescribeBreaks(sound, witnessed).constData());
    QCOMPARE(waveInOverrunCount(), overrunsBefore);
}

// The recorder's stream and the waveform tap's are open at once.
void TestWaveInPulse::twoStreamsShareTheDefaultDevice() {
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, 12));
    QVERIFY(playback.waitStarted());
    Capture tap(PcmFormat(1, 11025, 16), WAVE_MAPPER);
    QCOMPARE(tap.Opened(), MMSYSERR_NOERROR);
    Capture recorder(PcmFormat(2, rate, 16), WAVE_MAPPER);
    QCOMPARE(recorder.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(tap.Start(), MMSYSERR_NOERROR);
    QCOMPARE(recorder.Start(), MMSYSERR_NOERROR);
    QVERIFY(recorder.WaitFor(rate * 4, firstSoundTimeoutMs + 2000));
    QVERIFY(tap.WaitFor(11025 * 2 / 2, 2000));
    recorder.Close();
    tap.Close();
    const QByteArray witnessed = playback.witnessed();
    QVERIFY2(FrameCountBreaks(recorder.Sound(), witnessed) == 0,
             DescribeBreaks(recorder.Sound(), witnessed).constData());
}

// A stream let hand its sound over late gets it in fewer, longer deliveries, and asked back to its
// usual periods goes back to them; not a frame is lost or doubled on the way, nor taken for lost.
void TestWaveInPulse::anUnhurriedStreamKeepsEveryFrame() {
    constexpr int spanMs = 1500;
    constexpr int settleMs = 300; // what was on its way at the old pace
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, 12));
    QVERIFY(playback.waitStarted());
    const std::uint64_t overrunsBefore = waveInOverrunCount();
    Capture capture(PcmFormat(2, rate, 16));
    QCOMPARE(capture.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(capture.Start(), MMSYSERR_NOERROR);
    QVERIFY(capture.WaitFor(blockBytes, firstSoundTimeoutMs));
    const int hurried = Deliveries(capture, spanMs);
    QCOMPARE(waveInSetLatency(capture.Device(), 150), MMSYSERR_NOERROR);
    QThread::msleep(settleMs);
    const int unhurried = Deliveries(capture, spanMs);
    QCOMPARE(waveInSetLatency(capture.Device(), 0), MMSYSERR_NOERROR);
    QThread::msleep(settleMs);
    const int again = Deliveries(capture, spanMs);
    capture.Close();
    qInfo("deliveries in %d ms: %d at the usual periods, %d unhurried, %d at the usual again",
          spanMs, hurried, unhurried, again);
    QVERIFY2(unhurried * 2 < hurried, "the latency asked for changed nothing");
    QVERIFY2(again * 2 > hurried, "the usual periods did not come back");
    const QByteArray sound = capture.Sound();
    QVERIFY(sound.size() >= (3 * spanMs + 2 * settleMs) / 1000 * rate * 4);
    const QByteArray witnessed = playback.witnessed();
    QVERIFY2(FrameCountBreaks(sound, witnessed) == 0, DescribeBreaks(sound, witnessed).constData());
    QCOMPARE(waveInOverrunCount(), overrunsBefore);
}

// A pause and a start again leave the count broken once, where the pause was: no period made up
// as the device resumes, and none lost but on PipeWire, whose pulse server may skip one quantum
// just after a corked record stream resumes. Through ALSA's plugin, which connects a new stream
// at every start, PipeWire puts a quantum of silence where the first sound would be.
void TestWaveInPulse::aPauseIsOneGapInTheCount() {
    constexpr int rounds = 3;
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, 20));
    QVERIFY(playback.waitStarted());
    Capture capture(PcmFormat(2, rate, 16));
    QCOMPARE(capture.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(capture.Start(), MMSYSERR_NOERROR);
    QVERIFY(capture.WaitFor(rate * 4, firstSoundTimeoutMs));
    for (int round = 1; round <= rounds; ++round) {
        PauseAndGoOn(capture);
        if (QTest::currentTestFailed())
            return;
    }
    capture.Close();
    const QByteArray sound = capture.Sound();
    const QByteArray witnessed = playback.witnessed();
    const PulseSource::PauseBreaks breaks =
        PulseSource::CountPauseBreaks(reinterpret_cast<const std::int16_t *>(sound.constData()),
                                      std::size_t(sound.size()) / 4, rate, witnessed);
    QVERIFY2(breaks.pauses == rounds && breaks.others == 0,
             DescribeBreaks(sound, witnessed).constData());
}

// A pause that comes just after the process was kept from the processor: the server captured
// meanwhile, and that sound, still on its way to the device at the pause, is the take's. The count
// runs on unbroken past where it stood before the stall, by most of the stall.
void TestWaveInPulse::soundOnItsWayAtAPauseIsKept() {
    if (qgetenv("TINGLAN_AUDIO") == "alsa")
        QSKIP("through ALSA's pulse plugin a pause drops the PCM, and the sound on its way with it "
              "(measured: 160 to 200 ms of a 400 ms stall kept); the native backend keeps it");
    constexpr int stallMs = 400;
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, 12));
    QVERIFY(playback.waitStarted());
    Capture capture(PcmFormat(2, rate, 16));
    QCOMPARE(capture.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(capture.Start(), MMSYSERR_NOERROR);
    QVERIFY(capture.WaitFor(rate * 4, firstSoundTimeoutMs));
    const qsizetype beforeStall = capture.Sound().size() / 4;
    QVERIFY(FreezeSelf(stallMs / 1000.0, true));
    PauseAndGoOn(capture);
    if (QTest::currentTestFailed())
        return;
    capture.Close();
    const QByteArray sound = capture.Sound();
    const std::vector<PulseSource::Break> breaks =
        PulseSource::BreaksBeyond(reinterpret_cast<const std::int16_t *>(sound.constData()),
                                  std::size_t(sound.size()) / 4, playback.witnessed());
    QVERIFY2(!breaks.empty(), "no pause in the count");
    const qsizetype unbroken = qsizetype(breaks.front().at);
    QVERIFY2(unbroken >= beforeStall + rate * stallMs / 1000 * 3 / 4,
             qPrintable(QStringLiteral("%1 frames before the stall, the count unbroken for %2: ")
                            .arg(beforeStall)
                            .arg(unbroken) +
                        QString::fromLatin1(PulseSource::Describe(breaks))));
}

void TestWaveInPulse::formatTheServerCannotTakeIsRefused_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("samplesPerSec");
    QTest::newRow("a rate beyond the server's") << 2 << 1000000;
    QTest::newRow("more channels than the server's") << 64 << 44100;
}

// The device must take exactly the format or refuse it: nothing near it will do.
void TestWaveInPulse::formatTheServerCannotTakeIsRefused() {
    QFETCH(int, channels);
    QFETCH(int, samplesPerSec);
    const WAVEFORMATEX format = PcmFormat(channels, samplesPerSec, 16);
    const int filesBefore = OpenFileCount();
    QCOMPARE(waveInOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    HWAVEIN device = nullptr;
    QCOMPARE(waveInOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    QCOMPARE(device, nullptr);
    QCOMPARE(OpenFileCount(), filesBefore);
}

void TestWaveInPulse::deviceCountFollowsTheDefaultDevice() {
    QVERIFY(waveInGetNumDevs() >= 1u);
    AlsaNoDevice none;
    QCOMPARE(waveInGetNumDevs(), 0u);
    const WAVEFORMATEX format = PcmFormat(1, 11025, 16);
    HWAVEIN device = nullptr;
    QCOMPARE(waveInOpen(&device, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    QCOMPARE(waveInOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_BADDEVICEID);
}

QTEST_GUILESS_MAIN(TestWaveInPulse)
#include "tst_wave_in_pulse.moc"
