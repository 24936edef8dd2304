// The recorder in real time: the test run's sound server's null sink plays a stereo source whose
// right channel counts frames, and the recorder captures the sink's monitor.
#include "capture/wave_record.h"
#include "tests/capture/capture_checks.h"
#include "tests/capture/window_save.h"
#include "tests/support/pulse_source.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <optional>

namespace {
constexpr int rate = 44100;
constexpr int frameBytes = 4;
constexpr int recordSeconds = 10;
constexpr double playSeconds = recordSeconds + 8.0; // still playing when the capture stops
constexpr double tolerance = 0.01;
constexpr int firstSoundPatienceMs = 5000;
constexpr int paceSampleMs = 50;
} // namespace

class TestWaveRecordPulse : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tenSecondsComeBackUnbroken_data();
    void tenSecondsComeBackUnbroken();
};

void TestWaveRecordPulse::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's PulseAudio daemon (tests/run_suite.sh)");
}

void TestWaveRecordPulse::tenSecondsComeBackUnbroken_data() {
    QTest::addColumn<bool>("loaded");
    QTest::newRow("idle machine") << false;
    QTest::newRow("every core busy") << true;
}

void TestWaveRecordPulse::tenSecondsComeBackUnbroken() {
    QFETCH(bool, loaded);

    QProcess stress;
    if (loaded) {
        stress.start(QStringLiteral("stress-ng"),
                     {QStringLiteral("--cpu"), QStringLiteral("0"), QStringLiteral("--timeout"),
                      QStringLiteral("%1s").arg(playSeconds + 10), QStringLiteral("--quiet")});
        QVERIFY2(stress.waitForStarted(), "stress-ng did not start");
    }
    const auto endStress = qScopeGuard([&stress] {
        if (stress.state() != QProcess::NotRunning) {
            stress.terminate();
            if (!stress.waitForFinished(5000))
                stress.kill();
        }
    });

    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, playSeconds));
    QVERIFY(playback.waitStarted());

    WaveRecord recorder;
    QCOMPARE(recorder.setFormat(2, rate, 16), 1);
    QCOMPARE(recorder.start(), 1);
    // The sink's monitor hands over its first sound only after the sink's latency (up to two
    // seconds with paplay's default): the ten seconds are counted from then, so that what is
    // measured is the capture keeping every frame, not the sound server's delay.
    QElapsedTimer waited;
    waited.start();
    while (recorder.bytePosition() <= 0) {
        QVERIFY2(!waited.hasExpired(firstSoundPatienceMs), "no sound came from the sink");
        QThread::msleep(1);
    }
    PulseSource::ServerPace pace;
    QElapsedTimer recording;
    recording.start();
    while (!recording.hasExpired(recordSeconds * 1000)) {
        pace.sample(recording.elapsed(), playback.witnessedFrames());
        QThread::msleep(paceSampleMs);
    }
    QCOMPARE(recorder.stop(), 1);
    const double recordedSeconds = double(recording.elapsed()) / 1000.0;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pulse.wav"));
    QCOMPARE(SaveAsTheWindowDoes(recorder, path), 1);
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QCOMPARE(int(wav.blockAlign), frameBytes);

    // As much sound as the server gave while the take ran: on an idle machine the rate, on a
    // loaded one's PipeWire a few hundredths less.
    const double framesPerSecond = pace.framesPerSecond();
    QVERIFY2(framesPerSecond > rate / 2.0,
             qPrintable(QStringLiteral("the witness received %1 frames a second (%2 samples)")
                            .arg(framesPerSecond)
                            .arg(pace.samples())));
    qInfo("the server gave %.0f frames a second, %.1f %% of the rate", framesPerSecond,
          100.0 * framesPerSecond / rate);
    const auto frames = static_cast<std::size_t>(wav.data.size() / frameBytes);
    const double expected = framesPerSecond * recordedSeconds;
    QVERIFY2(std::abs(double(frames) - expected) <= expected * tolerance,
             qPrintable(QStringLiteral("%1 frames for %2 expected").arg(frames).arg(expected)));
    const auto *samples = reinterpret_cast<const std::int16_t *>(wav.data.constData());
    QCOMPARE(PulseSource::CountBreaks(samples, frames, playback.witnessed()), 0);
}

QTEST_MAIN(TestWaveRecordPulse)
#include "tst_wave_record_pulse.moc"
