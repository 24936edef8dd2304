// What the ALSA backend takes as exactly the format asked for. A period of a fractional number of
// frames is a real device's answer (tests/platform/wave_in/fractional_period_pcm.cpp grants one):
// the capture goes on with it. A rate granted only approximately comes from hardware alone, whose
// clock divides as it can; no software PCM grants one once the rate has been set exactly. So this
// program is linked with ALSA's rate queries wrapped, and a test makes them answer as such
// hardware answers: that must be refused.
#include "platform/wave_in/wave_in.h"
#include "tests/platform/wave_in/wave_in_probe.h"
#include "tests/support/alsa_file_source.h"

#include <alsa/asoundlib.h>

#include <QtTest>

#include <atomic>

namespace {
// What the next rate queries answer instead of ALSA's own; 0 and 0 for ALSA's own.
std::atomic<int> grantedRateDirection{0};
std::atomic<unsigned> grantedRateDenominator{0};
} // namespace

extern "C" int __real_snd_pcm_hw_params_get_rate(const snd_pcm_hw_params_t *params, unsigned *value,
                                                 int *dir);
extern "C" int __real_snd_pcm_hw_params_get_rate_numden(const snd_pcm_hw_params_t *params,
                                                        unsigned *num, unsigned *den);

extern "C" int __wrap_snd_pcm_hw_params_get_rate(const snd_pcm_hw_params_t *params, unsigned *value,
                                                 int *dir) {
    const int result = __real_snd_pcm_hw_params_get_rate(params, value, dir);
    if (const int granted = grantedRateDirection.load(); granted != 0 && dir != nullptr)
        *dir = granted;
    return result;
}

// A denominator d makes the ratio rate·d + 1 over d: a little above the rate asked for.
extern "C" int __wrap_snd_pcm_hw_params_get_rate_numden(const snd_pcm_hw_params_t *params,
                                                        unsigned *num, unsigned *den) {
    const int result = __real_snd_pcm_hw_params_get_rate_numden(params, num, den);
    if (const unsigned d = grantedRateDenominator.load(); d != 0 && result >= 0) {
        *num = *num / *den * d + 1;
        *den = d;
    }
    return result;
}

namespace {

QByteArray FractionalPeriodConfig() {
    return "pcm_type.tinglan_fractional { lib \"" TINGLAN_FRACTIONAL_PCM "\" }\n"
           "pcm.!default { type tinglan_fractional }\n";
}

} // namespace

class TestWaveInAlsaFormat : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void aFractionalPeriodIsTaken();
    void anApproximateRateIsRefused_data();
    void anApproximateRateIsRefused();
};

void TestWaveInAlsaFormat::cleanup() {
    grantedRateDirection = 0;
    grantedRateDenominator = 0;
}

// Stereo 16-bit: the plugin's period of 3530 bytes is 882.5 frames.
void TestWaveInAlsaFormat::aFractionalPeriodIsTaken() {
    ScopedAlsaConfig alsa(FractionalPeriodConfig());
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    QCOMPARE(waveInOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);

    NoticeLog log;
    HWAVEIN device = nullptr;
    QCOMPARE(log.Open(&device, format), MMSYSERR_NOERROR);
    BufferSet buffers({4096, 4096, 4096});
    QCOMPARE(buffers.QueueAllAndStart(device), MMSYSERR_NOERROR);
    QVERIFY(log.WaitFor(WIM_DATA, 3));
    QCOMPARE(waveInReset(device), MMSYSERR_NOERROR);
    for (std::size_t i = 0; i < buffers.Size(); ++i)
        QCOMPARE(buffers[i].dwBytesRecorded, buffers[i].dwBufferLength);
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);
}

void TestWaveInAlsaFormat::anApproximateRateIsRefused_data() {
    QTest::addColumn<int>("direction");
    QTest::addColumn<unsigned>("denominator");
    QTest::newRow("a little below") << -1 << 0u;
    QTest::newRow("a little above") << 1 << 0u;
    QTest::newRow("a ratio that is no whole number") << 0 << 1001u;
}

void TestWaveInAlsaFormat::anApproximateRateIsRefused() {
    QFETCH(int, direction);
    QFETCH(unsigned, denominator);
    AlsaFileSource alsa(KnownBytes(1 << 16));
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    // The file plugin takes the rate exactly, and the queries say so.
    NoticeLog exact;
    HWAVEIN device = nullptr;
    QCOMPARE(exact.Open(&device, format), MMSYSERR_NOERROR);
    QCOMPARE(waveInClose(device), MMSYSERR_NOERROR);

    grantedRateDirection = direction;
    grantedRateDenominator = denominator;
    NoticeLog log;
    device = nullptr;
    QCOMPARE(log.Open(&device, format), WAVERR_BADFORMAT);
    QCOMPARE(device, HWAVEIN{});
    QCOMPARE(log.Count(WIM_OPEN), 0);
}

QTEST_GUILESS_MAIN(TestWaveInAlsaFormat)
#include "tst_wave_in_alsa_format.moc"
