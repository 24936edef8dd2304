// The program's window recording real-time sound (the test run's PulseAudio null sink playing a
// frame-counting source) while the process is frozen and while the sound server goes away.
#include "tests/capture/capture_checks.h"
#include "tests/support/pulse_source.h"
#include "tests/support/window_driver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdint>

namespace {

constexpr int rate = 44100;
constexpr int frameBytes = 4;
constexpr double playSeconds = 12.0; // still playing when each capture below ends
constexpr int firstSoundPatienceMs = 5000;
constexpr int settleMs = 1000;
constexpr int afterThawMs = 1500;
// The freeze: the child stops this process, sleeps, and lets it go on.
const QString freezeScript = QStringLiteral("kill -STOP $PPID; sleep 1.5; kill -CONT $PPID");

int Breaks(const WavFile &wav) {
    return PulseSource::CountBreaks(reinterpret_cast<const std::int16_t *>(wav.data.constData()),
                                    std::size_t(wav.data.size() / frameBytes));
}

// Clicks record with the playback going, and goes on once the capture has had its first sound and
// a second more.
void RecordPastTheFirstSound(WindowDriver &user) {
    user.Record();
    QVERIFY(WaitForPosition(user.recorder(), 1, firstSoundPatienceMs));
    QTest::qWait(settleMs);
}

// Saves through the dialog: no error is told, and the file is a WAV of at least `bytes` in which
// the frame count never breaks.
void CheckSavesWhole(WindowDriver &user, const QString &path, qint64 bytes) {
    const QString error = user.Save(path).errorText;
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QVERIFY2(wav.data.size() >= bytes, "sound captured before the save is lost");
    QCOMPARE(Breaks(wav), 0);
}

} // namespace

class TestRealtimeFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void frozenProcessLosesNothing();
    void serverGoneKeepsTheWindowAndTheSound();
    void cleanup();

private:
    // Stereo 44100 Hz 16-bit, chosen in the drop-downs.
    static void ChooseCdFormat(WindowDriver &user);
};

void TestRealtimeFaults::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's sound server (tests/run_suite.sh)");
}

void TestRealtimeFaults::cleanup() {
    // Whatever happened above, the tests after this one need the server.
    PulseSource::ControlServer("start");
}

void TestRealtimeFaults::ChooseCdFormat(WindowDriver &user) {
    const Ui::MainWindow &form = user.window().form();
    ChooseValueWithKeys(form.组合框1, 2);
    ChooseValueWithKeys(form.组合框2, rate);
    ChooseValueWithKeys(form.组合框3, 16);
}

void TestRealtimeFaults::frozenProcessLosesNothing() {
    QTemporaryDir dir;
    WindowDriver user;
    ChooseCdFormat(user);
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, playSeconds));
    QVERIFY(playback.waitStarted());
    RecordPastTheFirstSound(user);

    QElapsedTimer frozen;
    frozen.start();
    QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), freezeScript}), 0);
    QVERIFY2(frozen.elapsed() >= 1400, "the process was not frozen");
    const qint64 thawedAt = user.recorder().bytePosition();
    QTest::qWait(afterThawMs);
    QVERIFY2(user.recorder().bytePosition() > thawedAt, "recording did not go on after the freeze");
    const qint64 before = user.recorder().bytePosition();
    user.Stop();

    CheckSavesWhole(user, dir.filePath(QStringLiteral("frozen.wav")), before);
}

void TestRealtimeFaults::serverGoneKeepsTheWindowAndTheSound() {
    QTemporaryDir dir;
    WindowDriver user;
    ChooseCdFormat(user);
    {
        PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, playSeconds));
        QVERIFY(playback.waitStarted());
        RecordPastTheFirstSound(user);
        const qint64 beforeKill = user.recorder().bytePosition();
        QVERIFY(PulseSource::ControlServer("stop"));

        // The window goes on: a timer of the event loop fires, a click is handled.
        bool turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        user.Pause();
        QCOMPARE(user.recorder().isRecording(), 1); // paused, the queue in place

        CheckSavesWhole(user, dir.filePath(QStringLiteral("gone.wav")), beforeKill);
    }

    QVERIFY(PulseSource::ControlServer("start"));
    PulseSource::Playback again(PulseSource::FrameCountingWav(rate, playSeconds));
    QVERIFY(again.waitStarted());
    user.Record();
    QVERIFY2(WaitForPosition(user.recorder(), rate * frameBytes / 4, firstSoundPatienceMs),
             "record on the restarted server captures nothing");
    user.Stop();
    CheckSavesWhole(user, dir.filePath(QStringLiteral("again.wav")), 1);
}

QTEST_MAIN(TestRealtimeFaults)
#include "tst_realtime_faults.moc"
