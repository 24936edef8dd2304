// An overrun, or a suspend, in the middle of a capture from a real ALSA device: the capture must
// go on. Neither ALSA's file plugin nor a sound server's PCM overruns on demand, so this program
// is linked with its reads of ALSA wrapped, and a test makes the next read answer as ALSA answers
// when the device's buffer has overflowed (-EPIPE) or the system has suspended it (-ESTRPIPE).
#include "platform/wave_in/wave_in.h"
#include "tests/platform/wave_in/wave_in_probe.h"
#include "tests/support/alsa_file_source.h"

#include <alsa/asoundlib.h>

#include <QtTest>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int> nextReadFails{0}; // the code the next read answers with; 0 for none
} // namespace

extern "C" snd_pcm_sframes_t __real_snd_pcm_readi(snd_pcm_t *pcm, void *buffer,
                                                  snd_pcm_uframes_t size);

extern "C" snd_pcm_sframes_t __wrap_snd_pcm_readi(snd_pcm_t *pcm, void *buffer,
                                                  snd_pcm_uframes_t size) {
    if (const int code = nextReadFails.exchange(0); code != 0)
        return code;
    return __real_snd_pcm_readi(pcm, buffer, size);
}

namespace {

constexpr int sourceBytes = 1 << 20;
constexpr int buffersBefore = 4;
constexpr int buffersAfter = 20;

void Requeue(HWAVEIN device, WAVEHDR *header) {
    waveInUnprepareHeader(device, header, sizeof(WAVEHDR));
    header->dwFlags = 0;
    waveInPrepareHeader(device, header, sizeof(WAVEHDR));
    waveInAddBuffer(device, header, sizeof(WAVEHDR));
}

} // namespace

class TestWaveInOverrun : public QObject {
    Q_OBJECT

private slots:
    void captureGoesOnAfterTheDeviceFails_data();
    void captureGoesOnAfterTheDeviceFails();
};

void TestWaveInOverrun::captureGoesOnAfterTheDeviceFails_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("overrunsCounted");
    QTest::newRow("overrun") << -EPIPE << 1;
    QTest::newRow("suspended") << -ESTRPIPE << 0;
}

void TestWaveInOverrun::captureGoesOnAfterTheDeviceFails() {
    QFETCH(int, code);
    QFETCH(int, overrunsCounted);
    AlsaFileSource alsa(KnownBytes(sourceBytes));
    NoticeLog log;
    std::atomic<bool> requeue{true};
    log.onData = [&requeue](HWAVEIN device, WAVEHDR *header) {
        if (requeue)
            Requeue(device, header);
    };
    HWAVEIN device = nullptr;
    QCOMPARE(log.Open(&device, PcmFormat(2, 44100, 16)), MMSYSERR_NOERROR);
    BufferSet buffers({4096, 4096});
    QCOMPARE(buffers.QueueAllAndStart(device), MMSYSERR_NOERROR);
    QVERIFY(log.WaitFor(WIM_DATA, buffersBefore));

    const std::uint64_t overrunsBefore = waveInOverrunCount();
    const int deliveredBefore = log.Count(WIM_DATA);
    nextReadFails = code;
    QTRY_COMPARE(nextReadFails.load(), 0);
    QVERIFY(log.WaitFor(WIM_DATA, deliveredBefore + buffersAfter));
    QCOMPARE(waveInOverrunCount() - overrunsBefore, std::uint64_t(overrunsCounted));
    // Still a working device: it tells its position, which went on growing.
    MMTIME time;
    QCOMPARE(waveInGetPosition(device, &time, sizeof time), MMSYSERR_NOERROR);
    QVERIFY(time.cb >= std::uint64_t(deliveredBefore + buffersAfter) * 4096);

    requeue = false;
    QCOMPARE(waveInReset(device), MMSYSERR_NOERROR);
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);
}

QTEST_MAIN(TestWaveInOverrun)
#include "tst_wave_in_overrun.moc"
