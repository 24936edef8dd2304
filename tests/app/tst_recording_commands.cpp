// The recording commands through the real window where real time does not matter: the window's
// opening, the buttons clicked in an order that leaves the recorder with nothing to record or
// nothing to save, and the caption against the file that is saved. The default capture device is
// ALSA's file plugin, which delivers known bytes at once.
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/window_driver.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <optional>

namespace {
constexpr qsizetype sourceBytes = 8 << 20;
constexpr int patienceMs = 5000;

QAbstractButton *Button(const Ui::MainWindow &ui, const QString &text) {
    for (QAbstractButton *button :
         {ui.录音按钮, ui.暂停按钮, ui.继续按钮, ui.停止按钮, ui.保存按钮}) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

const QString nothingPausedText = QStringLiteral("无法继续录音：没有暂停的录音。");
const QString noDeviceText = QStringLiteral("无法开始录音：没有可用的录音设备。");
const QString nothingToSaveText = QStringLiteral("没有可保存的录音。");

// The caption shows the saved file's length, to the hundredth.
void CheckCaptionIsTheTake(const MainWindow &window, const WavFile &wav) {
    const double saved = double(wav.data.size()) / wav.avgBytesPerSec;
    const double shown = CaptionSeconds(window);
    QVERIFY2(
        ShowsToTheHundredth(shown, saved),
        qPrintable(QStringLiteral("caption %1, saved %2 s").arg(window.windowTitle()).arg(saved)));
}

// Spins without running the window's events, so that no tick comes in between: the source is
// unpaced and has sound at once.
bool WaitForSound(WaveRecord &recorder) {
    QElapsedTimer waited;
    waited.start();
    while (recorder.bytePosition() <= 0) {
        if (waited.hasExpired(patienceMs))
            return false;
    }
    return true;
}
} // namespace

class TestRecordingCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_sourceBytes = KnownBytes(sourceBytes); }
    void init() { m_source.emplace(m_sourceBytes); }
    void cleanup() { m_source.reset(); }
    void opensShowingTheRecorderFormat_data();
    void opensShowingTheRecorderFormat();
    void continueWithNothingPaused_data();
    void continueWithNothingPaused();
    void saveWithNoTake_data();
    void saveWithNoTake();
    void captionCountsTheTakeInItsOwnFormat();
    void saveDuringATake();
    void replacesAnExistingFileOnceAsked();

private:
    QByteArray m_sourceBytes;
    std::optional<AlsaFileSource> m_source;
};

void TestRecordingCommands::opensShowingTheRecorderFormat_data() {
    QTest::addColumn<QList<int>>("format"); // what the recorder holds when the window is created
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("a new recorder") << QList<int>{} << QStringList{"单声道", "8000Hz", "16位"};
    QTest::newRow("stereo, 22050, 8 bits")
        << QList<int>{2, 22050, 8} << QStringList{"立体声双声道", "22050Hz", "8位"};
    QTest::newRow("mono, 44100, 8 bits")
        << QList<int>{1, 44100, 8} << QStringList{"单声道", "44100Hz", "8位"};
    QTest::newRow("stereo, 48000, 16 bits")
        << QList<int>{2, 48000, 16} << QStringList{"立体声双声道", "48000Hz", "16位"};
}

// The format synchronisation selects the recorder's format without raising item selected, and the
// caption is the program's name, which nothing but the time timer replaces.
void TestRecordingCommands::opensShowingTheRecorderFormat() {
    QFETCH(QList<int>, format);
    QFETCH(QStringList, shown);
    MainWindow window;
    const Ui::MainWindow &ui = window.form();
    if (!format.isEmpty())
        QCOMPARE(ui.录音控件->setFormat(format[0], format[1], format[2]), 1);
    QSignalSpy picked1(ui.组合框1, &QComboBox::activated);
    QSignalSpy picked2(ui.组合框2, &QComboBox::activated);
    QSignalSpy picked3(ui.组合框3, &QComboBox::activated);
    StartAsTheProgramDoes(window);

    QCOMPARE((QStringList{ui.组合框1->currentText(), ui.组合框2->currentText(),
                          ui.组合框3->currentText()}),
             shown);
    QCOMPARE(picked1.count() + picked2.count() + picked3.count(), 0);
    QCOMPARE(window.windowTitle(), programName);
    QTest::qWait(300);
    QCOMPARE(window.windowTitle(), programName);
    QCOMPARE(ui.时间时钟->period(), 0);
    QVERIFY(!ui.录音音波控件->isOpen()); // nothing is taken from the microphone before a take
}

void TestRecordingCommands::continueWithNothingPaused_data() {
    QTest::addColumn<QStringList>("clicks");
    QTest::newRow("before any take") << QStringList{"继续"};
    QTest::newRow("after stop") << QStringList{"录音", "停止", "继续"};
    QTest::newRow("after pause and stop") << QStringList{"录音", "暂停", "停止", "继续"};
}

// Nothing to go on with: 继续 is off and a click on it does nothing; no timer starts, and the
// caption keeps the take's length (or the program's name before any take). Should the handler
// run all the same, it says that nothing is paused. A take held still saves, as long as the
// caption says.
void TestRecordingCommands::continueWithNothingPaused() {
    QFETCH(QStringList, clicks);
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    ClickOutcome last;
    for (const QString &text : clicks) {
        QAbstractButton *button = Button(ui, text);
        QVERIFY2(button != nullptr, qPrintable(text));
        last = ClickAndAnswer(button);
        if (button == ui.录音按钮)
            QVERIFY(WaitForSound(*ui.录音控件));
    }
    QVERIFY(!ui.继续按钮->isEnabled());
    QCOMPARE(last.boxes, QStringList{});
    QCOMPARE(last.otherModals, 0);
    BoxAnswerer answerer;
    emit ui.继续按钮->clicked();
    QCOMPARE(answerer.boxes, QStringList{nothingPausedText});
    QCOMPARE(ui.时间时钟->period(), 0);
    QVERIFY(!ui.录音音波控件->isOpen());
    const QString shown = window.windowTitle();
    QTest::qWait(300);
    QCOMPARE(window.windowTitle(), shown);
    if (clicks.size() == 1) {
        QCOMPARE(shown, programName);
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("held.wav"));
    SaveThroughDialog(window, path);
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QVERIFY(!wav.data.isEmpty());
    QVERIFY(AgreesWithSource(wav.data, m_sourceBytes));
    CheckCaptionIsTheTake(window, wav);
}

// Before any take, and after a record that found no device: 保存 is off, and a click on it opens
// no dialog and writes no file. Should the handler run all the same, it says why.
void TestRecordingCommands::saveWithNoTake_data() {
    QTest::addColumn<bool>("device");
    QTest::newRow("before any take") << true;
    QTest::newRow("after a record that could not start") << false;
}

void TestRecordingCommands::saveWithNoTake() {
    QFETCH(bool, device);
    std::optional<AlsaNoDevice> none;
    if (!device) {
        m_source.reset();
        none.emplace();
    }
    QTemporaryDir dir;
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    if (!device)
        QCOMPARE(ClickAndAnswer(ui.录音按钮).boxes, QStringList{noDeviceText});
    QVERIFY(!ui.保存按钮->isEnabled());
    const ClickOutcome saved = ClickAndAnswer(ui.保存按钮);
    QCOMPARE(saved.boxes, QStringList{});
    QCOMPARE(saved.otherModals, 0); // no save dialog
    BoxAnswerer answerer;
    emit ui.保存按钮->clicked();
    QCOMPARE(answerer.boxes, QStringList{nothingToSaveText});
    QCOMPARE(Listing(dir.path()), QStringList{});
    QCOMPARE(window.windowTitle(), programName);
}

// The lists take no keys while a take records. The caption counts the take in the format it is
// recorded in, also once the recorder holds another for the next take, and once it has stopped
// shows just what the file holds.
void TestRecordingCommands::captionCountsTheTakeInItsOwnFormat() {
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    Click(ui.录音按钮);
    QVERIFY(WaitForSound(*ui.录音控件));
    ChooseValueWithKeys(ui.组合框1, 2);
    ChooseValueWithKeys(ui.组合框2, 44100);
    QCOMPARE(ui.组合框1->currentText(), QStringLiteral("单声道"));
    QCOMPARE(ui.组合框2->currentText(), QStringLiteral("8000Hz"));
    QCOMPARE(ui.录音控件->setFormat(2, 44100, 16), 1);
    const qint64 before = ui.录音控件->takeBytes();
    emit ui.时间时钟->tick();
    const qint64 after = ui.录音控件->takeBytes();
    const double shown = CaptionSeconds(window);
    QVERIFY2(shown >= before / 16000.0 - 0.005 && shown <= after / 16000.0 + 0.005,
             qPrintable(QStringLiteral("caption %1 s for %2 to %3 bytes of 8000 Hz mono 16-bit")
                            .arg(shown)
                            .arg(before)
                            .arg(after)));
    Click(ui.停止按钮);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mono.wav"));
    SaveThroughDialog(window, path);
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QCOMPARE(int(wav.channels), 1);
    QCOMPARE(int(wav.samplesPerSec), 8000);
    CheckCaptionIsTheTake(window, wav);
}

// The save ends the take and writes all of it; from then on nothing ticks and the caption shows
// what was saved.
void TestRecordingCommands::saveDuringATake() {
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    Click(ui.录音按钮);
    QVERIFY(WaitForSound(*ui.录音控件));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("during.wav"));
    SaveThroughDialog(window, path);
    QCOMPARE(ui.时间时钟->period(), 0);
    QVERIFY(!ui.录音音波控件->isOpen());
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QVERIFY(AgreesWithSource(wav.data, m_sourceBytes));
    CheckCaptionIsTheTake(window, wav);
    const QString shown = window.windowTitle();
    QTest::qWait(300);
    QCOMPARE(window.windowTitle(), shown);
}

// The dialog asks; the save that follows replaces the file rather than refusing it.
void TestRecordingCommands::replacesAnExistingFileOnceAsked() {
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("旧的录音.wav"));
    QVERIFY(WriteFile(existing, "not a recording"));
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    Click(ui.录音按钮);
    QVERIFY(WaitForSound(*ui.录音控件));
    Click(ui.停止按钮);

    std::shared_ptr<QString> question;
    DialogSteps steps;
    steps.beforeEnter = [&](QWidget *dialog) {
        question = ReadNextMessageBox(dialog, QMessageBox::Yes);
    };
    SaveThroughDialog(window, existing, steps);
    QVERIFY(question != nullptr);
    QVERIFY2(question->contains(QStringLiteral("旧的录音.wav")), qPrintable(*question));
    const WavFile wav = ReadWav(existing);
    QVERIFY(wav.valid);
    QVERIFY(!wav.data.isEmpty());
    QVERIFY(AgreesWithSource(wav.data, m_sourceBytes));
}

QTEST_MAIN(TestRecordingCommands)
#include "tst_recording_commands.moc"
