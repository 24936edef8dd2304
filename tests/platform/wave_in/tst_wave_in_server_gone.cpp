// A device that disappears mid-capture: the test run's sound server is stopped, or killed, under
// running streams; once it is started again, the next open captures from it.
#include "platform/wave_in/wave_in.h"
#include "tests/platform/wave_in/wave_in_probe.h"
#include "tests/support/pulse_source.h"

#include <QtTest>

namespace {

// Runs a callback-notified and an event-notified capture side by side, takes the sound server away
// under both, and checks that each queued buffer returns and both handles can still be closed. The
// slots share the server's state, so their order matters: each data row leaves the server down,
// the next row starts it again, and the last test begins from the outage the rows left behind.
// Cleanup puts a server back for whatever runs next.
constexpr int firstSoundTimeoutMs = 10000;
constexpr int handBackTimeoutMs = 10000;

} // namespace

class TestWaveInServerGone : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyBufferComesBackAndTheDeviceCanBeReleased_data();
    void everyBufferComesBackAndTheDeviceCanBeReleased();
    void theNextOpenCapturesFromTheServerStartedAgain();
    void cleanupTestCase();
};

void TestWaveInServerGone::initTestCase() {
    // A skip here keeps the test functions from running at all, since QtTest passes them over once
    // initTestCase has skipped.
    if (!PulseSource::Available())
        QSKIP("needs the test run's sound server (tests/run_suite.sh)");
}

void TestWaveInServerGone::everyBufferComesBackAndTheDeviceCanBeReleased_data() {
    // The value goes to ControlServer as its command, so a row is one way of ending the server.
    QTest::addColumn<QByteArray>("how");
    QTest::newRow("stopped") << QByteArray("stop");
    QTest::newRow("killed") << QByteArray("kill");
}

void TestWaveInServerGone::everyBufferComesBackAndTheDeviceCanBeReleased() {
    QFETCH(QByteArray, how);
    // The "stopped" row ends with the server down, so the "killed" row has to start it before it
    // can open anything.
    if (!PulseSource::Available())
        QVERIFY2(PulseSource::ControlServer("start"), "the sound server did not come back");
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    NoticeLog log;
    HWAVEIN recorder = nullptr;
    QCOMPARE(log.Open(&recorder, format), MMSYSERR_NOERROR);
    AutoResetEvent event;
    HWAVEIN tap = nullptr;
    const WAVEFORMATEX tapFormat = PcmFormat(1, 11025, 16);
    // OpenWithEvent takes the open's own signal, so the later wait on the event can't be satisfied
    // by it.
    QCOMPARE(OpenWithEvent(&tap, tapFormat, event), MMSYSERR_NOERROR);

    // Far more room than the capture fills before the server has gone.
    BufferSet buffers(std::vector<std::uint32_t>(4, format.nAvgBytesPerSec * 8));
    // Each buffer holds 8 seconds, 32 in all, and the tap's single one 60, so a return within the
    // timeouts comes from the loss and not from filling up.
    QCOMPARE(buffers.PrepareAndQueueAll(recorder), MMSYSERR_NOERROR);
    BufferSet tapBuffer({tapFormat.nAvgBytesPerSec * 60});
    QCOMPARE(tapBuffer.PrepareAndQueueAll(tap), MMSYSERR_NOERROR);
    QCOMPARE(waveInStart(recorder), MMSYSERR_NOERROR);
    QCOMPARE(waveInStart(tap), MMSYSERR_NOERROR);
    // Sound must have arrived before the server goes, or the first buffer could come back empty
    // and fail the dwBytesRecorded check.
    QTRY_VERIFY_WITH_TIMEOUT(Position(recorder) > 0, firstSoundTimeoutMs);

    QVERIFY(PulseSource::ControlServer(how.constData()));
    QVERIFY(log.WaitFor(WIM_DATA, 4, handBackTimeoutMs));
    QVERIFY(WaitEvent(event, handBackTimeoutMs));
    // WaitFor is met by four or more notices; this rules out a buffer handed back twice.
    QCOMPARE(log.Count(WIM_DATA), 4);
    for (std::size_t i = 0; i < buffers.Size(); ++i)
        QCOMPARE(buffers[i].dwFlags.load(), WHDR_DONE | WHDR_PREPARED);
    QVERIFY(buffers[0].dwBytesRecorded > 0);
    QVERIFY(IsDone(tapBuffer[0]));

    // The handles stay valid after the loss: position and start report the missing driver, while
    // stop, reset, unprepare and close still succeed.
    for (const HWAVEIN device : {recorder, tap}) {
        MMTIME time;
        QCOMPARE(waveInGetPosition(device, &time, sizeof time), MMSYSERR_NODRIVER);
        QCOMPARE(waveInStart(device), MMSYSERR_NODRIVER);
    }
    QCOMPARE(waveInUnprepareHeader(recorder, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    QCOMPARE(buffers.PrepareAndQueue(recorder, 0), MMSYSERR_NODRIVER);
    for (const HWAVEIN device : {recorder, tap}) {
        QCOMPARE(waveInStop(device), MMSYSERR_NOERROR);
        QCOMPARE(waveInReset(device), MMSYSERR_NOERROR);
    }
    buffers.UnprepareAll(recorder);
    tapBuffer.UnprepareAll(tap);
    QCOMPARE(waveInClose(recorder), MMSYSERR_NOERROR);
    QCOMPARE(waveInClose(tap), MMSYSERR_NOERROR);
    QCOMPARE(log.Count(WIM_CLOSE), 1);
    QCOMPARE(waveInGetNumDevs(), 0u);
}

// The server that comes back is a new one, on the same socket: the layer must not hold on to the
// connection to the one that went.
void TestWaveInServerGone::theNextOpenCapturesFromTheServerStartedAgain() {
    QCOMPARE(waveInGetNumDevs(), 0u);
    QVERIFY2(PulseSource::ControlServer("start"), "the sound server did not come back");
    // The server's one source; through ALSA, its default PCM and whatever else ALSA's hints list.
    QVERIFY(waveInGetNumDevs() >= 1u);
    PulseSource::Playback playback(PulseSource::FrameCountingWav(44100, 12));
    QVERIFY(playback.waitStarted());
    RequeuingCapture capture(PcmFormat(2, 44100, 16));
    QCOMPARE(capture.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(capture.Start(), MMSYSERR_NOERROR);
    // 44100 * 4 bytes is one second of stereo 16-bit sound, well inside the 12 seconds being
    // played.
    QVERIFY(capture.WaitFor(44100 * 4, firstSoundTimeoutMs));
    // Closing first ends the capture, so both calls to Sound() below see the same bytes.
    capture.Close();
    const QByteArray witnessed = playback.witnessed();
    QVERIFY2(FrameCountBreaks(capture.Sound(), witnessed) == 0,
             DescribeBreaks(capture.Sound(), witnessed).constData());
}

void TestWaveInServerGone::cleanupTestCase() {
    if (!PulseSource::Available())
        QVERIFY2(PulseSource::ControlServer("start"), "the sound server did not come back");
}

QTEST_GUILESS_MAIN(TestWaveInServerGone)
#include "tst_wave_in_server_gone.moc"
