// The tap beside a recorder's stream on the real-time sound server: both open the default device
// at once and hear the same sound.
#include "platform/auto_reset_event.h"
#include "tests/support/pulse_source.h"
#include "tests/waveform/waveform_fixtures.h"

#include <QtTest>

#include <cstdlib>

namespace {

// Takes the bytes as little-endian 16-bit samples, two per step; an odd last byte is ignored, and
// fewer than two bytes give 0.
int Loudest(const unsigned char *bytes, std::size_t length) {
    int loudest = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        // Bytes 00 80 make 0x8000, which the cast turns into -32768; widening to int before abs
        // lets that come out as 32768.
        const auto sample = static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8);
        loudest = std::max(loudest, std::abs(int(sample)));
    }
    return loudest;
}

// How many times the tap was told of sound over `milliseconds`, a burst of pieces counted once;
// and how many pieces came meanwhile.
struct Told {
    int deliveries = 0;
    int pieces = 0;
};
Told ToldOver(const CountingTap &tap, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    Told told;
    const int first = tap.sounds;
    int seen = first;
    while (clock.elapsed() < milliseconds) {
        QThread::msleep(2);
        const int now = tap.sounds;
        if (now != seen)
            ++told.deliveries;
        seen = now;
    }
    told.pieces = seen - first;
    return told;
}

} // namespace

class TestWaveInTapPulse : public QObject {
    Q_OBJECT
private slots:
    void sharesTheDefaultDeviceWithTheRecorder();
    void unhurriedItTakesTheSoundInFewerDeliveries_data();
    void unhurriedItTakesTheSoundInFewerDeliveries();
};

void TestWaveInTapPulse::sharesTheDefaultDeviceWithTheRecorder() {
    if (!qEnvironmentVariableIsSet("TINGLAN_TEST_PULSE"))
        QSKIP("needs the test run's PulseAudio daemon (tests/run_suite.sh)");
    QVERIFY2(PulseSource::Available(), "the test run's PulseAudio daemon does not answer");
    PulseSource::Playback playback(PulseSource::FrameCountingWav(44100, 4.0));
    QVERIFY(playback.waitStarted());

    // The recorder's kind of stream: the default device, stereo 44100 Hz 16-bit.
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    // Never waited on, because the test polls the header's done flag, but the device signals it
    // and so it must outlive the device.
    AutoResetEvent recorded;
    HWAVEIN recorder = nullptr;
    QCOMPARE(waveInOpen(&recorder, WAVE_MAPPER, &format,
                        reinterpret_cast<std::uintptr_t>(&recorded), 0, CALLBACK_EVENT),
             MMSYSERR_NOERROR);
    // Half a second: a new stream may begin with a period of the server's silence.
    std::vector<unsigned char> data(44100 * 4 / 2);
    // The device writes into the header and data until the reset below, so both stay in place
    // until then.
    WAVEHDR header;
    header.lpData = reinterpret_cast<char *>(data.data());
    header.dwBufferLength = std::uint32_t(data.size());
    QCOMPARE(waveInPrepareHeader(recorder, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(waveInAddBuffer(recorder, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(waveInStart(recorder), MMSYSERR_NOERROR);

    CountingTap tap;
    QVERIFY(tap.Open());
    // Two blocks take about 0.37 s (2 x 2048 samples at 11025 Hz); the second overwrites any
    // silence that the first began with.
    QTRY_VERIFY_WITH_TIMEOUT(tap.blocks >= 2, 5000);
    // The recorded byte count is final only once the done flag is set.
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

    // The order matters: a queued buffer can't be unprepared, so the reset hands back whatever is
    // queued before the device is closed.
    QCOMPARE(waveInReset(recorder), MMSYSERR_NOERROR);
    QCOMPARE(waveInUnprepareHeader(recorder, &header, sizeof header), MMSYSERR_NOERROR);
    QCOMPARE(waveInClose(recorder), MMSYSERR_NOERROR);
}

void TestWaveInTapPulse::unhurriedItTakesTheSoundInFewerDeliveries_data() {
    QTest::addColumn<bool>("toldBeforeTheOpen");
    QTest::newRow("told while open") << false;
    QTest::newRow("told before the open") << true;
}

// A tap nobody watches closely is handed its sound in fewer, longer deliveries, yet as many pieces
// come as at its usual pace: every sample still reaches the levels. Told while open or before, and
// back to its usual pace when told so.
void TestWaveInTapPulse::unhurriedItTakesTheSoundInFewerDeliveries() {
    QFETCH(bool, toldBeforeTheOpen);
    if (!PulseSource::Available())
        QSKIP("needs the test run's sound server (tests/run_suite.sh)");
    constexpr int spanMs = 2000;
    constexpr int settleMs = 300; // what was on its way at the old pace
    PulseSource::Playback playback(PulseSource::FrameCountingWav(44100, 12.0));
    QVERIFY(playback.waitStarted());
    CountingTap tap;
    QVERIFY(tap.Open(PcmFormat(2, 44100, 16), true));
    QTRY_VERIFY_WITH_TIMEOUT(tap.blocks >= 1, 10000);
    const Told usual = ToldOver(tap, spanMs);
    if (toldBeforeTheOpen) {
        QVERIFY(tap.Close());
        tap.SetUnhurried(true);
        QVERIFY(tap.Open(PcmFormat(2, 44100, 16), false));
        QTRY_VERIFY_WITH_TIMEOUT(tap.blocks >= 1, 10000);
    } else {
        tap.SetUnhurried(true);
    }
    QThread::msleep(settleMs);
    const Told unhurried = ToldOver(tap, spanMs);
    tap.SetUnhurried(false);
    QThread::msleep(settleMs);
    const Told again = ToldOver(tap, spanMs);
    QVERIFY(tap.Close());
    qInfo("in %d ms: %d deliveries of %d pieces at the usual pace, %d of %d unhurried, %d of %d at "
          "the usual pace again",
          spanMs, usual.deliveries, usual.pieces, unhurried.deliveries, unhurried.pieces,
          again.deliveries, again.pieces);
    QVERIFY2(unhurried.deliveries * 2 < usual.deliveries, "unhurried changed nothing");
    QVERIFY2(again.deliveries * 2 > usual.deliveries, "the usual pace did not come back");
    // The sound's own pace: a piece every 31 ms either way, give or take the bursts at the ends.
    const double piecesPerSpan =
        spanMs / 1000.0 * CWaveInTap::pieceCount * CWaveInTap::sampleRate / CWaveInTap::blockLength;
    for (const Told &told : {usual, unhurried, again})
        QVERIFY2(
            std::abs(told.pieces - piecesPerSpan) < piecesPerSpan / 4,
            qPrintable(
                QStringLiteral("%1 pieces, not about %2").arg(told.pieces).arg(piecesPerSpan)));
}

QTEST_GUILESS_MAIN(TestWaveInTapPulse)
#include "tst_wave_in_tap_pulse.moc"
