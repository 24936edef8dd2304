// The program's window on a real ALSA device when things go wrong around it: a save that the
// disk refuses, no input device at all, and every control used in a random order while
// recording. Whatever had been captured must still save whole afterwards.
#include "capture/wave_in_capture.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/window_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <optional>

namespace {

// More than most takes below. The device is unpaced: while a loaded machine keeps this thread
// from the next click or look at the position, it delivers 16 MiB in a tenth of a second or
// less, and a take that ran past the source's end is compared as far as the source goes.
constexpr qsizetype sourceBytes = 16 << 20;
constexpr qint64 recordedBytes = 256 << 10; // more than the small disk holds
constexpr const char *smallDisk = "64k";
constexpr int patienceMs = 20000;
constexpr int randomSteps = 300;
constexpr int answerPollMs = 10;
const QByteArray oldContents = QByteArray(4096, 'o');
const QString nothingToSaveText = QStringLiteral("没有可保存的录音。");

enum SaveFault { FullDisk, VanishedFolder, ReadOnlyFileSystem };

} // namespace

class TestWindowFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void failedSaveIsToldAndLosesNothing_data();
    void failedSaveIsToldAndLosesNothing();
    void noInputDeviceHarmsNothing();
    void soundLostForWantOfMemoryIsToldOnceARecording();
    void randomClicksWhileRecording_data();
    void randomClicksWhileRecording();

private:
    QByteArray m_source;
    bool m_privateMounts = false;
};

void TestWindowFaults::initTestCase() {
    m_source = KnownBytes(sourceBytes);
    m_privateMounts = ScopedMount::PrivateMounts();
}

void TestWindowFaults::failedSaveIsToldAndLosesNothing_data() {
    QTest::addColumn<SaveFault>("fault");
    QTest::newRow("full disk") << FullDisk;
    QTest::newRow("folder removed after the dialog") << VanishedFolder;
    QTest::newRow("read-only file system") << ReadOnlyFileSystem;
}

void TestWindowFaults::failedSaveIsToldAndLosesNothing() {
    QFETCH(SaveFault, fault);
    AlsaFileSource alsa(m_source);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/take.wav");
    std::unique_ptr<ScopedMount> mount;
    if (fault != VanishedFolder) {
        if (!m_privateMounts || !(mount = ScopedMount::Tmpfs(folder, smallDisk)))
            QSKIP("this process may not mount a file system");
    }
    if (fault != VanishedFolder)
        QVERIFY(WriteFile(target, oldContents));
    if (fault == ReadOnlyFileSystem)
        QVERIFY(mount->MakeReadOnly());

    WindowDriver user;
    user.Record();
    QVERIFY(WaitForPosition(user.recorder(), recordedBytes, patienceMs));
    user.Stop();

    std::function<void()> afterConfirm;
    if (fault == VanishedFolder)
        afterConfirm = [folder] {
            QDir(folder).removeRecursively();
        };
    const WindowDriver::SaveOutcome failed = user.Save(target, afterConfirm);
    QVERIFY(failed.dialogShown);
    QVERIFY2(!failed.errorText.isEmpty(), "the user was not told that the save failed");
    QVERIFY2(failed.errorText.contains(QStringLiteral("take.wav")), qPrintable(failed.errorText));
    if (fault == VanishedFolder)
        QVERIFY(!QFileInfo::exists(folder));
    else
        QCOMPARE(ReadAll(target), oldContents);
    if (fault == FullDisk)
        QCOMPARE(Listing(folder), QStringList{QStringLiteral("take.wav")});

    const QString good = dir.filePath(QStringLiteral("again.wav"));
    const WindowDriver::SaveOutcome saved = user.Save(good);
    QVERIFY2(saved.errorText.isEmpty(), qPrintable(saved.errorText));
    const WavFile wav = ReadWav(good);
    QVERIFY(wav.valid);
    QVERIFY2(wav.data.size() >= recordedBytes, "sound captured before the failed save is gone");
    QVERIFY2(AgreesWithSource(wav.data, m_source),
             qPrintable(DepartureFromSource(wav.data, m_source)));
}

// Every control with no device to record from: 录音 says why it can't record, the others are
// off and do nothing when clicked, no timer runs, and nothing is written.
void TestWindowFaults::noInputDeviceHarmsNothing() {
    AlsaNoDevice none;
    QTemporaryDir dir;
    WindowDriver user;
    const Ui::MainWindow &form = user.window().form();
    QVERIFY(user.window().isVisible());
    const QStringList noDevice{QStringLiteral("无法开始录音：没有可用的录音设备。")};
    const struct {
        QAbstractButton *button;
        QStringList told;
    } clicks[] = {
        {form.录音按钮, noDevice}, {form.暂停按钮, {}},       {form.继续按钮, {}},
        {form.停止按钮, {}},       {form.录音按钮, noDevice}, {form.保存按钮, {}},
    };
    for (const auto &click : clicks) {
        QCOMPARE(click.button->isEnabled(), click.button == form.录音按钮);
        const ClickOutcome outcome = ClickAndAnswer(click.button);
        QCOMPARE(outcome.boxes, click.told);
        QCOMPARE(outcome.otherModals, 0);
        QCOMPARE(form.时间时钟->period(), 0);
        QCOMPARE(user.recorder().bytePosition(), qint64{-1});
        QVERIFY(!form.录音音波控件->isOpen());
    }
    QCOMPARE(user.window().windowTitle(), programName);
    QCOMPARE(Listing(dir.path()), QStringList{});
    QVERIFY(user.window().isVisible());
}

void TestWindowFaults::soundLostForWantOfMemoryIsToldOnceARecording() {
    AlsaFileSource alsa(m_source);
    WindowDriver user;
    // Every box is answered, and counted, while this test runs; none is left waiting.
    QStringList told;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible() && box->button(QMessageBox::Ok) != nullptr) {
            told << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(answerPollMs);
    for (int recording = 1; recording <= 2; ++recording) {
        user.Record();
        QVERIFY(WaitForPosition(user.recorder(), recordedBytes, patienceMs));
        CWaveInCapture::FailBlockAllocationsForTesting(2);
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), recording, patienceMs);
        QCOMPARE(told.back(),
                 QStringLiteral("内存不足：录音的一部分没能保存在内存里。请保存已录制的声音。"));
        // More sound lost, and the ticks go on: no second box for the same recording.
        CWaveInCapture::FailBlockAllocationsForTesting(1);
        QTest::qWait(500);
        QCOMPARE(told.size(), recording);
        QVERIFY(user.recorder().isRecording() == 1);
        user.Stop();
    }
}

void TestWindowFaults::randomClicksWhileRecording_data() {
    QTest::addColumn<quint32>("seed");
    const quint32 fromEnv = qEnvironmentVariableIntValue("TINGLAN_FAULT_SEED");
    if (fromEnv != 0)
        QTest::newRow("seed from TINGLAN_FAULT_SEED") << fromEnv;
    QTest::newRow("seed 7") << quint32{7};
    QTest::newRow("seed 20240") << quint32{20240};
}

// Every button and drop-down, in a repeatable random order, with the device delivering as fast as
// it can; then one clean take that must save exactly what the device gave.
void TestWindowFaults::randomClicksWhileRecording() {
    QFETCH(quint32, seed);
    AlsaFileSource alsa(m_source);
    QTemporaryDir dir;
    WindowDriver user;
    const Ui::MainWindow &form = user.window().form();
    ComboBox *const lists[] = {form.组合框1, form.组合框2, form.组合框3};
    // A continue with nothing paused says so; every such box is answered as it comes.
    std::optional<BoxAnswerer> answerer(std::in_place);
    QRandomGenerator random(seed);
    QStringList done;
    const QString path = dir.filePath(QStringLiteral("random.wav"));
    for (int step = 0; step < randomSteps; ++step) {
        const int action = random.bounded(9);
        switch (action) {
        case 0:
            user.Record();
            done << "record";
            break;
        case 1:
            user.Pause();
            done << "pause";
            break;
        case 2:
            user.Continue();
            done << "continue";
            break;
        case 3:
            user.Stop();
            done << "stop";
            break;
        case 4:
        case 5:
        case 6: {
            const int list = random.bounded(3);
            const int steps = random.bounded(-2, 3);
            StepWithKeys(lists[list], steps);
            done << QStringLiteral("list %1 by %2").arg(list + 1).arg(steps);
            break;
        }
        case 7:
            if (random.bounded(10) == 0) {
                done << "save";
                if (!user.recorder().holdsTake()) {
                    answerer.reset();
                    QCOMPARE(ClickAndAnswer(form.保存按钮).boxes, QStringList{nothingToSaveText});
                    answerer.emplace();
                    break;
                }
                const QString error = user.Save(path).errorText;
                QVERIFY2(error.isEmpty(), qPrintable(error));
                QVERIFY2(ReadWav(path).valid, qPrintable(done.join(", ")));
            }
            break;
        default:
            QTest::qWait(random.bounded(20));
            done << "wait";
            break;
        }
        QVERIFY2(user.window().isVisible(), qPrintable(done.join(", ")));
    }
    for (const QString &told : answerer->boxes)
        QCOMPARE(told, QStringLiteral("无法继续录音：没有暂停的录音。"));
    answerer.reset();

    const QString clean = dir.filePath(QStringLiteral("clean.wav"));
    user.Record();
    const bool captured = WaitForPosition(user.recorder(), recordedBytes, patienceMs);
    QVERIFY2(captured, qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(done.join(", "))));
    user.Stop();
    const WindowDriver::SaveOutcome outcome = user.Save(clean);
    QVERIFY(outcome.dialogShown);
    QVERIFY2(outcome.errorText.isEmpty(), qPrintable(outcome.errorText));
    const WavFile wav = ReadWav(clean);
    const QString sequence = QStringLiteral("seed %1: %2").arg(seed).arg(done.join(", "));
    QVERIFY2(wav.valid,
             qPrintable(QString::number(QFileInfo(clean).size()) + " bytes, " + sequence));
    QVERIFY2(wav.data.size() >= recordedBytes,
             qPrintable(QString::number(wav.data.size()) + ", " + sequence));
    QVERIFY2(AgreesWithSource(wav.data, m_source),
             qPrintable(QStringLiteral("%1 ch %2 Hz %3 bits, ")
                            .arg(wav.channels)
                            .arg(wav.samplesPerSec)
                            .arg(wav.bitsPerSample) +
                        DepartureFromSource(wav.data, m_source) + ", " + sequence));
}

QTEST_MAIN(TestWindowFaults)
#include "tst_window_faults.moc"
