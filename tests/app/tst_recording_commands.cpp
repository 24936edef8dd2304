// The recording commands through the real window where real time does not matter: the window's
// opening, and the buttons clicked in an order that leaves the recorder with nothing to record.
// The default capture device is ALSA's file plugin, which delivers known bytes at once.
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/window_driver.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {
constexpr qsizetype sourceBytes = 8 << 20;
constexpr int patienceMs = 5000;
constexpr int ticksWatched = 3;

QAbstractButton *Button(const Ui::MainWindow &ui, const QString &text) {
    for (QAbstractButton *button :
         {ui.录音按钮, ui.暂停按钮, ui.继续按钮, ui.停止按钮, ui.保存按钮}) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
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
    void captionAtEveryTick_data();
    void captionAtEveryTick();
    void replacesAnExistingFileOnceAsked();

private:
    QByteArray m_sourceBytes;
    std::optional<AlsaFileSource> m_source;
};

void TestRecordingCommands::opensShowingTheRecorderFormat_data() {
    QTest::addColumn<QList<int>>("format"); // what the recorder holds when the window is created
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("a new recorder") << QList<int>{} << QStringList{"单声道", "8000HZ", "16字节"};
    QTest::newRow("stereo, 22050, 8 bits")
        << QList<int>{2, 22050, 8} << QStringList{"立体声双声道", "22050HZ", "8字节"};
    QTest::newRow("mono, 44100, 8 bits")
        << QList<int>{1, 44100, 8} << QStringList{"单声道", "44100HZ", "8字节"};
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
    QCOMPARE(ui.波形时钟->period(), 0);
}

void TestRecordingCommands::captionAtEveryTick_data() {
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("seconds"); // as each tick writes them
    QTest::addColumn<qint64>("bytePosition");
    // No device held: the position is -1, a negative zero in the caption.
    QTest::newRow("continue before any record") << QStringList{"继续"} << "-0" << qint64(-1);
    // The device is held and runs with no buffers, recording nothing.
    QTest::newRow("continue after stop") << QStringList{"录音", "停止", "继续"} << "0" << qint64(0);
    QTest::newRow("continue after pause and stop")
        << QStringList{"录音", "暂停", "停止", "继续"} << "0" << qint64(0);
}

// Both timers run, and until the first tick the caption is still the program's name.
void TestRecordingCommands::captionAtEveryTick() {
    QFETCH(QStringList, clicks);
    QFETCH(QString, seconds);
    QFETCH(qint64, bytePosition);
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    QStringList captions;
    connect(ui.时间时钟, &Timer::tick, &window, [&] { captions << window.windowTitle(); });

    for (const QString &text : clicks) {
        QAbstractButton *button = Button(ui, text);
        QVERIFY2(button != nullptr, qPrintable(text));
        Click(button);
        if (button == ui.录音按钮)
            QVERIFY(WaitForSound(*ui.录音控件));
    }
    QCOMPARE(window.windowTitle(), programName);
    QCOMPARE(ui.波形时钟->period(), 1);
    QCOMPARE(ui.时间时钟->period(), 100);
    QTRY_VERIFY_WITH_TIMEOUT(captions.size() >= ticksWatched, patienceMs);
    for (const QString &caption : captions)
        QCOMPARE(caption, elapsedPrefix + seconds);
    QCOMPARE(ui.录音控件->bytePosition(), bytePosition);
    QCOMPARE(ui.录音控件->isRecording(), 0);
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
