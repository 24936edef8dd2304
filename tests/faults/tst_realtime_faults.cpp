// The program's window recording real-time sound (the test run's PulseAudio null sink playing a
// frame-counting source) while the process is frozen and while the sound server goes away, and
// the window's record with no server to record from.
#include "platform/forms/line_chart.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/pulse_source.h"
#include "tests/support/window_driver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr int frameBytes = 4;
constexpr int byteRate = rate * frameBytes;
constexpr double playSeconds = 12.0; // still playing when each capture below ends
constexpr int firstSoundPatienceMs = 5000;
constexpr int settleMs = 1000;
constexpr int handBackPatienceMs = 10000;
const QString deviceLostText = QStringLiteral("录音设备已断开，录音已停止。已录制的声音仍可保存。");
const QString noDeviceText = QStringLiteral("无法开始录音：没有可用的录音设备。");
constexpr int afterThawMs = 1500;
// The freeze: the child stops this process, sleeps, and lets it go on.
const QString freezeScript = QStringLiteral("kill -STOP $PPID; sleep 1.5; kill -CONT $PPID");

int Breaks(const WavFile &wav, const QByteArray &witnessed) {
    return PulseSource::CountBreaks(reinterpret_cast<const std::int16_t *>(wav.data.constData()),
                                    std::size_t(wav.data.size() / frameBytes), witnessed);
}

// Clicks record with the playback going, and goes on once the capture has had its first sound and
// a second more.
void RecordPastTheFirstSound(WindowDriver &user) {
    user.Record();
    QVERIFY(WaitForPosition(user.recorder(), 1, firstSoundPatienceMs));
    QTest::qWait(settleMs);
}

// Saves through the dialog: no error is told, and the file is a WAV of at least `bytes` in which
// the frame count never breaks but where the playback's witness saw it break too. The caption then
// shows the file's length.
void CheckSavesWhole(WindowDriver &user, const QString &path, qint64 bytes,
                     const QByteArray &witnessed) {
    const QString error = user.Save(path).errorText;
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QVERIFY2(wav.data.size() >= bytes, "sound captured before the save is lost");
    QCOMPARE(Breaks(wav, witnessed), 0);
    const double saved = double(wav.data.size()) / wav.avgBytesPerSec;
    const double shown = CaptionSeconds(user.window());
    QVERIFY2(
        ShowsToTheHundredth(shown, saved),
        qPrintable(
            QStringLiteral("caption %1, saved %2 s").arg(user.window().windowTitle()).arg(saved)));
}

std::vector<double> ChartPoints(const LineChart &chart) {
    std::vector<double> points;
    for (int k = 0; k < chart.numberOfPoints(); ++k)
        points.push_back(chart.pointValue(k));
    return points;
}

// A take on a server that is there (again): the caption counts it, the waveform moves, and it
// saves whole.
void CheckATakeRecords(WindowDriver &user, const QString &path) {
    const Ui::MainWindow &form = user.window().form();
    const std::vector<double> before = ChartPoints(*form.曲线图控件1);
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, playSeconds));
    QVERIFY(playback.waitStarted());
    const ClickOutcome record = ClickAndAnswer(form.录音按钮);
    QCOMPARE(record.boxes, QStringList{});
    QVERIFY(form.录音音波控件->isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(CaptionSeconds(user.window()) >= 0.5, firstSoundPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(ChartPoints(*form.曲线图控件1) != before, firstSoundPatienceMs);
    const qint64 recorded = user.recorder().bytePosition();
    user.Stop();
    CheckSavesWhole(user, path, recorded, playback.witnessed());
}

} // namespace

class TestRealtimeFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void frozenProcessLosesNothing();
    void serverGoneMidTakeIsToldAndTheTakeKept();
    void recordWithTheServerGone_data();
    void recordWithTheServerGone();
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
    // Whatever happened above, the tests after this one need the server. Only when it is gone: a
    // second daemon started beside a running one may take over once that one is stopped.
    if (!PulseSource::Available())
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

    CheckSavesWhole(user, dir.filePath(QStringLiteral("frozen.wav")), before, playback.witnessed());
}

// The take ends when the server goes: the user is told once, nothing ticks, and the caption keeps
// the take's length, which a save then writes. The window goes on, and once the server is back
// the next take records with its waveform and its elapsed time.
void TestRealtimeFaults::serverGoneMidTakeIsToldAndTheTakeKept() {
    QTemporaryDir dir;
    WindowDriver user;
    const Ui::MainWindow &form = user.window().form();
    ChooseCdFormat(user);
    {
        PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, playSeconds));
        QVERIFY(playback.waitStarted());
        RecordPastTheFirstSound(user);
        const qint64 beforeKill = user.recorder().bytePosition();
        {
            BoxAnswerer answerer;
            QVERIFY(PulseSource::ControlServer("stop"));
            QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), handBackPatienceMs);
            QCOMPARE(answerer.boxes, QStringList{deviceLostText});
            QCOMPARE(form.时间时钟->period(), 0);
            QVERIFY(!form.录音音波控件->isOpen());
            const QString caption = user.window().windowTitle();
            QVERIFY2(CaptionSeconds(user.window()) >= double(beforeKill) / byteRate - 0.005,
                     qPrintable(caption));
            QTest::qWait(settleMs);
            QCOMPARE(answerer.boxes.size(), 1);
            QCOMPARE(user.window().windowTitle(), caption);
        }
        // Nothing offers to go on, nor to stop what has ended; the take is there to save.
        QVERIFY(!form.暂停按钮->isEnabled());
        QVERIFY(!form.继续按钮->isEnabled());
        QVERIFY(!form.停止按钮->isEnabled());
        QVERIFY(form.保存按钮->isEnabled());
        QVERIFY(form.组合框1->isEnabled());
        QCOMPARE(ClickAndAnswer(form.继续按钮).boxes, QStringList{});
        CheckSavesWhole(user, dir.filePath(QStringLiteral("gone.wav")), beforeKill,
                        playback.witnessed());
    }

    QVERIFY(PulseSource::ControlServer("start"));
    CheckATakeRecords(user, dir.filePath(QStringLiteral("again.wav")));
}

void TestRealtimeFaults::recordWithTheServerGone_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("gone before the window opened") << "before";
    QTest::newRow("gone while the window was idle") << "idle";
    QTest::newRow("gone after a take") << "after a take";
}

// Record says that there is nothing to record from, no timer starts, and the caption and any take
// held stay as they were; once the server is back, record works.
void TestRealtimeFaults::recordWithTheServerGone() {
    QFETCH(QString, when);
    QTemporaryDir dir;
    if (when == "before")
        QVERIFY(PulseSource::ControlServer("stop"));
    WindowDriver user;
    const Ui::MainWindow &form = user.window().form();
    ChooseCdFormat(user);
    QByteArray witnessed;
    if (when == "after a take") {
        PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, playSeconds));
        QVERIFY(playback.waitStarted());
        RecordPastTheFirstSound(user);
        user.Stop();
        witnessed = playback.witnessed();
    }
    if (when != "before")
        QVERIFY(PulseSource::ControlServer("stop"));
    const QString caption = user.window().windowTitle();

    QCOMPARE(ClickAndAnswer(form.录音按钮).boxes, QStringList{noDeviceText});
    QCOMPARE(form.时间时钟->period(), 0);
    QVERIFY(!form.录音音波控件->isOpen());
    QCOMPARE(user.window().windowTitle(), caption);
    if (when == "after a take") {
        CheckSavesWhole(user, dir.filePath(QStringLiteral("held.wav")), 1, witnessed);
    } else {
        QCOMPARE(caption, programName);
        QVERIFY(!form.保存按钮->isEnabled()); // nothing to save
        const ClickOutcome saved = ClickAndAnswer(form.保存按钮);
        QCOMPARE(saved.boxes, QStringList{});
        QCOMPARE(saved.otherModals, 0);
    }

    QVERIFY(PulseSource::ControlServer("start"));
    CheckATakeRecords(user, dir.filePath(QStringLiteral("back.wav")));
}

QTEST_MAIN(TestRealtimeFaults)
#include "tst_realtime_faults.moc"
