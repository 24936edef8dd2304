// A journal in trouble while a take goes on in real time, through the real window: the journal's
// disk is a small tmpfs that the take fills in about twenty seconds from the test run's sound
// server. The window tells the low disk once, with its folder, while the take goes on; tells at
// once (within 2 s) that the journal is given up when the disk fills; and the take goes on in
// memory, whole.
#include "app/main_window.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/file_checks.h"
#include "tests/support/pulse_source.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/window_driver.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
constexpr int rate = 48000;
constexpr int bytesPerSecond = rate * 4;
const char *diskSize = "4m"; // about 22 s of the take
constexpr int fillPatienceMs = 60000;
constexpr qint64 toldWithinMs = 2000;
constexpr int goesOnMs = 2000;
constexpr int patienceMs = 10000;
} // namespace

class TestJournalTroublePulse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void aDiskThatFillsIsToldOnceThenAtOnceAndTheTakeGoesOn();
};

void TestJournalTroublePulse::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's sound server (tests/run_suite.sh)");
    ScopedMount::PrivateMounts();
}

void TestJournalTroublePulse::aDiskThatFillsIsToldOnceThenAtOnceAndTheTakeGoesOn() {
    QTemporaryDir state;
    QTemporaryDir dir;
    const auto mount = ScopedMount::Tmpfs(state.path(), diskSize);
    if (!mount)
        QSKIP("this process may not mount a file system: no disk filling mid-take measured");
    const ScopedEnv stateHome("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString folder = state.filePath(QStringLiteral("tinglan-recorder"));

    WindowDriver driver;
    const Ui::MainWindow &ui = driver.window().form();
    ChooseValueWithKeys(ui.组合框1, 2);
    ChooseValueWithKeys(ui.组合框2, rate);
    ChooseValueWithKeys(ui.组合框3, 16);
    BoxAnswerer answerer;
    QElapsedTimer clock;
    clock.start();
    qint64 troubleAtMs = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (troubleAtMs < 0 && driver.recorder().journalTrouble() != JournalTrouble::None)
            troubleAtMs = clock.elapsed();
    });
    watch.start(5);
    // Sound for the take, so that no word on its silence comes between the journal's boxes.
    PulseSource::Playback tone(PulseSource::ToneWav(rate, 90));
    QVERIFY(tone.waitStarted());
    driver.Record();

    const QString lowDisk =
        QStringLiteral("磁盘空间不足：%1 所在的磁盘还能录制不到 1 分钟。").arg(folder);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1, patienceMs);
    QCOMPARE(answerer.boxes[0], lowDisk);
    // The take goes on, and fills the disk: told of the low disk no more meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(troubleAtMs >= 0, fillPatienceMs);
    QVERIFY2(driver.recorder().bytePosition() > 10 * bytesPerSecond,
             qPrintable(QString::number(driver.recorder().bytePosition())));
    QCOMPARE(driver.recorder().journalTrouble(), JournalTrouble::FileFailed);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 2, patienceMs);
    QCOMPARE(answerer.boxes.count(lowDisk), 1);
    QVERIFY2(answerer.boxes[1].contains(QStringLiteral("只保存在内存里")),
             qPrintable(answerer.boxes[1]));
    const qint64 toldAfterMs = answerer.shownAtMs[1] - troubleAtMs;
    qInfo("told %lld ms after the journal was given up", toldAfterMs);
    QVERIFY2(toldAfterMs <= toldWithinMs, qPrintable(QString::number(toldAfterMs)));

    // The take goes on beneath, in memory.
    const qint64 toldAt = driver.recorder().bytePosition();
    QTest::qWait(goesOnMs);
    QVERIFY(driver.recorder().isCapturing());
    QVERIFY(driver.recorder().bytePosition() - toldAt >= bytesPerSecond * goesOnMs / 2000);
    driver.Stop();
    QTest::qWait(300);
    QCOMPARE(answerer.boxes.size(), 2);
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    const WindowDriver::SaveOutcome outcome = driver.Save(path);
    QCOMPARE(outcome.errorText, QString());
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QCOMPARE(qint64(wav.data.size()), driver.recorder().takeBytes());
    QVERIFY(wav.data.size() > 4 << 20); // more than the disk held
}

QTEST_MAIN(TestJournalTroublePulse)
#include "tst_journal_trouble_pulse.moc"
