// The tap beside a recorder's stream on the real-time sound server: both open the default device
// at once and hear the same sound.
#include "platform/auto_reset_event.h"
#include "tests/support/pulse_source.h"
#include "tests/waveform/waveform_fixtures.h"

#include <QtTest>

#include <cstdlib>

namespace {

int Loudest(const unsigned char *bytes, std::size_t length) {
    int loudest = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        const auto sample = static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8);
        loudest = std::max(loudest, std::abs(int(sample)));
    }
    return loudest;
}

} // namespace

class TestWaveInTapPulse : public QObject {
    Q_OBJECT
private slots:
    void sharesTheDefaultDeviceWithTheRecorder();
};

void TestWaveInTapPulse::sharesTheDefaultDeviceWithTheRecorder() {
    if (!qEnvironmentVariableIsSet("TINGLAN_TEST_PULSE"))
        QSKIP("needs the test run's PulseAudio daemon (tests/run_suite.sh)");
    QVERIFY2(PulseSource::Available(), "the test run's PulseAudio daemon does not answer");
    PulseSource::Playback playback(PulseSource::FrameCountingWav(44100, 4.0));
    QVERIFY(playback.waitStarted());

    // The recorder's kind of stream: the default device, stereo 44100 Hz 16-bit.
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    AutoResetEvent recorded;
    HWAVEIN recorder = nullptr;
    QCOMPARE(waveInOpen(&recorder, WAVE_MAPPER, &format,
                        reinterpret_cast<std::uintptr_t>(&recorded), 0, CALLBACK_EVENT),
             MMSYSERR_NOERROR);
    // Half a second: a new stream may begin with a period of the server's silence.
    std::vector<unsigned char> data(44100 * 4 / 2);
    WAVEHDR header;
    header.lpData = reinterpret_cast<char *>(data.data());
    header.dwBufferLength = std::uint32_t(data.size());
    QCOMPARE(waveInPrepareHeader(recorder, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(waveInAddBuffer(recorder, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(waveInStart(recorder), MMSYSERR_NOERROR);

    CountingTap tap;
    QVERIFY(tap.Open());
    QTRY_VERIFY_WITH_TIMEOUT(tap.blocks >= 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(header.dwFlags & WHDR_DONE, 5000);
    QVERIFY(tap.Close());

    int tapLoudest = 0;
    for (int k = 1; k <= CWaveInTap::blockLength; ++k) {
        std::int16_t sample = 0;
        QVERIFY(tap.SampleAt(sample, k));
        tapLoudest = std::max(tapLoudest, std::abs(int(sample)));
    }
    QVERIFY2(tapLoudest > 1000, "the tap heard silence");
    QVERIFY2(Loudest(data.data(), header.dwBytesRecorded) > 1000, "the recorder heard silence");

    QCOMPARE(waveInReset(recorder), MMSYSERR_NOERROR);
    QCOMPARE(waveInUnprepareHeader(recorder, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(waveInClose(recorder), MMSYSERR_NOERROR);
}

QTEST_GUILESS_MAIN(TestWaveInTapPulse)
#include "tst_wave_in_tap_pulse.moc"
