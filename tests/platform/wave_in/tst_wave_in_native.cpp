// What the wave-input layer does on the sound server's own protocol beyond what every backend
// does: its streams tell the server who they are, one thread serves every device, and sound that
// the server drops for a process that has not read in time is counted as an overrun.
#include "platform/wave_in/wave_in.h"
#include "tests/platform/wave_in/wave_in_probe.h"
#include "tests/support/pulse_source.h"
#include "tests/support/scoped_env.h"

#include <QtTest>

#include <unistd.h>

namespace {

constexpr int rate = 44100;
constexpr int frameBytes = 4;
constexpr int firstSoundTimeoutMs = 10000;

// What `pactl list source-outputs` says of each capture stream of this process open now.
QStringList OwnSourceOutputs() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("list"), QStringLiteral("source-outputs")});
    if (!pactl.waitForFinished(5000))
        return {};
    const QString self = QStringLiteral("application.process.id = \"%1\"").arg(getpid());
    QStringList own;
    for (const QString &block : QString::fromUtf8(pactl.readAllStandardOutput())
                                    .split(QStringLiteral("Source Output #"), Qt::SkipEmptyParts)) {
        if (block.contains(self))
            own += block;
    }
    return own;
}

} // namespace

class TestWaveInNative : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void streamsTellTheServerWhoTheyAre_data();
    void streamsTellTheServerWhoTheyAre();
    void oneThreadServesEveryDevice();
    void soundTheServerDroppedIsAnOverrunAndCaptureGoesOn();
};

void TestWaveInNative::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's sound server (tests/run_suite.sh)");
}

void TestWaveInNative::streamsTellTheServerWhoTheyAre_data() {
    QTest::addColumn<QByteArray>("audio");
    QTest::addColumn<bool>("own");
    QTest::newRow("the server's own protocol") << QByteArray() << true;
    QTest::newRow("TINGLAN_AUDIO=alsa: through ALSA's plugin") << QByteArray("alsa") << false;
}

// The desktop's sound settings list the recorder by name, as a production stream, not as an ALSA
// plug-in; and TINGLAN_AUDIO=alsa is heeded even with a server that answers.
void TestWaveInNative::streamsTellTheServerWhoTheyAre() {
    QFETCH(QByteArray, audio);
    QFETCH(bool, own);
    const ScopedEnv chosen("TINGLAN_AUDIO", audio.isEmpty() ? QByteArray() : audio);
    QVERIFY(OwnSourceOutputs().isEmpty());
    RequeuingCapture capture(PcmFormat(1, 11025, 16));
    QCOMPARE(capture.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(capture.Start(), MMSYSERR_NOERROR);
    const QStringList listed = OwnSourceOutputs();
    capture.Close();
    QCOMPARE(listed.size(), 1);
    qInfo("%s", qPrintable(listed.front()));
    const QStringList ours = {QStringLiteral("application.name = \"汀岚音频录音软件\""),
                              QStringLiteral("application.icon_name = \"tinglan-recorder\""),
                              QStringLiteral("media.role = \"production\"")};
    for (const QString &property : ours)
        QVERIFY2(listed.front().contains(property) == own, qPrintable(property));
    QTRY_VERIFY(OwnSourceOutputs().isEmpty());
}

// The recorder's stream and the tap's get their notices from one thread, not one each: no second
// thread wakes for every period.
void TestWaveInNative::oneThreadServesEveryDevice() {
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, 12));
    QVERIFY(playback.waitStarted());
    RequeuingCapture recorder(PcmFormat(2, rate, 16));
    RequeuingCapture tap(PcmFormat(1, 11025, 16), 0);
    QCOMPARE(recorder.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(tap.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(recorder.Start(), MMSYSERR_NOERROR);
    QCOMPARE(tap.Start(), MMSYSERR_NOERROR);
    QVERIFY(recorder.WaitFor(rate * frameBytes, firstSoundTimeoutMs));
    QVERIFY(tap.WaitFor(11025 * 2 / 2, 2000));
    recorder.Close();
    tap.Close();
    const auto notices = recorder.Log().Notices();
    const auto tapNotices = tap.Log().Notices();
    QVERIFY(notices.size() > 10 && tapNotices.size() > 3);
    const std::thread::id driver = notices.front().thread;
    QVERIFY(driver != std::this_thread::get_id());
    for (const auto &log : {notices, tapNotices}) {
        for (const NoticeLog::Notice &notice : log) {
            if (notice.message != WIM_CLOSE)
                QVERIFY(notice.thread == driver);
        }
    }
    const QByteArray witnessed = playback.witnessed();
    QVERIFY2(FrameCountBreaks(recorder.Sound(), witnessed) == 0,
             DescribeBreaks(recorder.Sound(), witnessed).constData());
}

// A process frozen for longer than the server keeps sound for it loses some: the server drops it
// without a word, and the layer must still count it, as ALSA's overrun is counted, and capture on.
void TestWaveInNative::soundTheServerDroppedIsAnOverrunAndCaptureGoesOn() {
    constexpr double freezeSeconds = 4; // the server keeps two seconds, or less
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, 20));
    QVERIFY(playback.waitStarted());
    RequeuingCapture capture(PcmFormat(2, rate, 16));
    QCOMPARE(capture.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(capture.Start(), MMSYSERR_NOERROR);
    QVERIFY(capture.WaitFor(rate * frameBytes, firstSoundTimeoutMs));
    const std::uint64_t overrunsBefore = waveInOverrunCount();

    QVERIFY(FreezeSelf(freezeSeconds));
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= freezeSeconds * 1000, 10000);
    const qsizetype thawed = capture.Sound().size();
    QTRY_COMPARE_WITH_TIMEOUT(waveInOverrunCount() - overrunsBefore, std::uint64_t{1}, 5000);
    QVERIFY2(capture.WaitFor(thawed + 2 * rate * frameBytes, 5000), "capture stopped");
    capture.Close();
    QCOMPARE(waveInOverrunCount() - overrunsBefore, std::uint64_t{1});
    QVERIFY2(FrameCountBreaks(capture.Sound(), playback.witnessed()) > 0,
             "no sound was lost: the freeze was too short");
}

QTEST_GUILESS_MAIN(TestWaveInNative)
#include "tst_wave_in_native.moc"
