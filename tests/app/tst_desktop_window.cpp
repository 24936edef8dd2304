// The window as a desktop user meets it: nothing ends a take unasked, the controls offer only
// what the take allows, and a command that fails says so. Run with no window manager, and again
// under openbox and under icewm (TINGLAN_TEST_WM). The takes come from ALSA's file plugin, known
// bytes at once; what no real device does on demand (a pause, a continue or a release that
// fails, a device that goes, a take with no sound yet) from the scripted device.
#include "platform/wave_in/scripted_wave_in.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/modal_step.h"
#include "tests/support/private_display.h"
#include "tests/support/private_system_bus.h"
#include "tests/support/scoped_env.h"
#include "tests/support/window_driver.h"
#include "tests/support/x11_window.h"

#include <QAccessible>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QtTest>

#include <memory>
#include <optional>

using Call = ScriptedWaveIn::Call;

namespace {

constexpr qsizetype sourceBytes = 8 << 20;
constexpr qint64 recordedBytes = 64 << 10;
constexpr quint32 deliveredBytes = 5000; // a full 4096-byte buffer and part of the next
constexpr int patienceMs = 10000;

const QString cannotPauseText = QStringLiteral("无法暂停录音：录音设备出错，录音仍在继续。");
const QString cannotContinueText = QStringLiteral("无法继续录音：录音设备出错。");
const QString deviceNotReleasedText = QStringLiteral(
    "无法保存录音：录音设备没能停下来，文件没有写入。已录制的声音仍在，可以再保存一次。");
const QString cannotStopText =
    QStringLiteral("录音设备出错，没能正常停下来。录音已停止，已录制的声音仍可保存。");
const QString keptAwake = QStringLiteral("sleep:idle|汀岚音频录音软件|正在录音|block");
const QString deviceLostText = QStringLiteral("录音设备已断开，录音已停止。已录制的声音仍可保存。");
const QString noDeviceText = QStringLiteral("无法开始录音：没有可用的录音设备。");

// The controls that take input, by their names in the form.
QStringList EnabledControls(const Ui::MainWindow &ui) {
    QStringList on;
    for (const QWidget *control : std::initializer_list<const QWidget *>{
             ui.组合框1, ui.组合框2, ui.组合框3, ui.录音按钮, ui.暂停按钮, ui.继续按钮, ui.停止按钮,
             ui.保存按钮}) {
        if (control->isEnabled())
            on << control->objectName();
    }
    return on;
}

const QStringList lists{"组合框1", "组合框2", "组合框3"};
const QStringList noTakeHeld = lists + QStringList{"录音按钮"};
const QStringList takeRecording{"录音按钮", "暂停按钮", "停止按钮", "保存按钮"};
const QStringList takePaused{"录音按钮", "继续按钮", "停止按钮", "保存按钮"};
const QStringList takeEnded = lists + QStringList{"录音按钮", "保存按钮"};

// How the window is asked to close.
enum class Closing { Esc, CloseButton };
// Where the take stands when it is.
enum class Take { None, NoSoundYet, Recording, Paused, Stopped, Saved };

// Stands in for the desktop's file manager: keeps the addresses it is asked to open.
class FolderOpener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

class TestDesktopWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void closingAsksFirst_data();
    void closingAsksFirst();
    void recordingAnewAsksFirst_data();
    void recordingAnewAsksFirst();
    void controlsFollowTheTake_data();
    void controlsFollowTheTake();
    void saveDialogStartsInTheMusicFolder();
    void theWindowNamesTheFileSaved();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void stoppingLeavesTheFocusOnSave();
    void shortcutsAreTheButtons_data();
    void shortcutsAreTheButtons();
    void aScreenReaderReadsEveryControl();

private:
    void Step(MainWindow &window, const QString &step);
    void Bring(MainWindow &window, Take take);
    void Close(MainWindow &window, Closing how);

    QByteArray m_source;
    std::optional<QTemporaryDir> m_dir;
    std::optional<AlsaFileSource> m_alsa;
    std::optional<ScriptedWaveIn> m_device;
    std::optional<BoxAnswerer> m_answerer;
    // The system bus of the windows made here, with the login manager's test double on it.
    std::optional<PrivateSystemBus> m_systemBus;
    int m_saves = 0;
};

void TestDesktopWindow::initTestCase() {
    qInfo("window manager: %s",
          qPrintable(RunningWindowManager(QString::fromLocal8Bit(qgetenv("DISPLAY")))));
    m_source = KnownBytes(sourceBytes);
    // Before the first window, whose lock is the first to reach for the system bus.
    m_systemBus.emplace();
    QVERIFY2(!m_systemBus->address().isEmpty(), qPrintable(m_systemBus->problem()));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_systemBus->address().toLocal8Bit());
}

void TestDesktopWindow::init() {
    m_dir.emplace();
    m_saves = 0;
}

void TestDesktopWindow::cleanup() {
    m_answerer.reset();
    m_device.reset();
    m_alsa.reset();
    m_dir.reset();
}

void TestDesktopWindow::Close(MainWindow &window, Closing how) {
    if (how == Closing::Esc)
        QTest::keyClick(&window, Qt::Key_Escape);
    else
        QVERIFY(RequestWindowClose(window.winId()));
}

// The take as a user brings it there, from the file plugin; a take with no sound yet from the
// scripted device, which gives none until told.
void TestDesktopWindow::Bring(MainWindow &window, Take take) {
    const Ui::MainWindow &ui = window.form();
    if (take == Take::None)
        return;
    Click(ui.录音按钮);
    if (take == Take::NoSoundYet)
        return;
    QVERIFY(WaitForPosition(*ui.录音控件, recordedBytes, patienceMs));
    if (take == Take::Paused)
        Click(ui.暂停按钮);
    else if (take == Take::Stopped || take == Take::Saved)
        Click(ui.停止按钮);
    if (take == Take::Saved)
        SaveThroughDialog(window, m_dir->filePath(QStringLiteral("saved.wav")));
}

void TestDesktopWindow::closingAsksFirst_data() {
    QTest::addColumn<Take>("take");
    QTest::addColumn<Closing>("how");
    QTest::addColumn<QString>("answer"); // the button pressed; empty: Esc on the box
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closes");
    const auto row = [](const char *name, Take take, Closing how, const char *answer, bool asked,
                        bool closes) {
        QTest::newRow(name) << take << how << QString::fromUtf8(answer) << asked << closes;
    };
    // The take stays exactly as it was, still recording if it was.
    row("recording, Esc, 取消", Take::Recording, Closing::Esc, "取消", true, false);
    row("recording, the close button, 取消", Take::Recording, Closing::CloseButton, "取消", true,
        false);
    row("paused, Esc, Esc on the box", Take::Paused, Closing::Esc, "", true, false);
    row("stopped, the close button, Esc on the box", Take::Stopped, Closing::CloseButton, "", true,
        false);
    // Let go, with its journal.
    row("recording, Esc, 不保存", Take::Recording, Closing::Esc, "不保存", true, true);
    row("paused, the close button, 不保存", Take::Paused, Closing::CloseButton, "不保存", true,
        true);
    // Saved through the dialog, then closed.
    row("stopped, Esc, 保存", Take::Stopped, Closing::Esc, "保存", true, true);
    row("recording, the close button, 保存", Take::Recording, Closing::CloseButton, "保存", true,
        true);
    row("paused, Esc, 保存, the dialog cancelled", Take::Paused, Closing::Esc, "保存, cancel", true,
        false);
    row("stopped, Esc, 保存, the save fails", Take::Stopped, Closing::Esc, "保存, fail", true,
        false);
    // Nothing to lose: closed at once.
    row("no take, Esc", Take::None, Closing::Esc, "", false, true);
    row("no take, the close button", Take::None, Closing::CloseButton, "", false, true);
    row("saved, Esc", Take::Saved, Closing::Esc, "", false, true);
    row("no sound yet, Esc", Take::NoSoundYet, Closing::Esc, "", false, true);
}

void TestDesktopWindow::closingAsksFirst() {
    QFETCH(Take, take);
    QFETCH(Closing, how);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closes);
    if (take == Take::NoSoundYet)
        m_device.emplace();
    else
        m_alsa.emplace(m_source);
    auto window = std::make_unique<MainWindow>();
    StartAsTheProgramDoes(*window);
    const Ui::MainWindow &ui = window->form();
    Bring(*window, take);
    WaveRecord &recorder = *ui.录音控件;
    const CTakeJournal &journalOfTake = recorder.capture().Journal();
    if (take == Take::Recording || take == Take::Paused || take == Take::Stopped)
        QTRY_VERIFY_WITH_TIMEOUT(!journalOfTake.FilePath().empty(), patienceMs);
    const QString journal = QString::fromStdString(journalOfTake.FilePath());
    const QStringList controlsBefore = EnabledControls(ui);
    const bool capturing = recorder.isCapturing();
    const bool paused = recorder.isPaused();
    const qint64 heldBefore = recorder.takeBytes();

    const QString saved = m_dir->filePath(QStringLiteral("on closing.wav"));
    // A folder that goes once the dialog has taken the path.
    const QString goneFolder = m_dir->filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(goneFolder));
    const QString unwritable = goneFolder + QStringLiteral("/on closing.wav");
    const QString button = answer.section(QStringLiteral(", "), 0, 0);
    const QString then = answer.section(QStringLiteral(", "), 1);
    std::shared_ptr<CloseQuestion> question = AnswerNextCloseQuestion(button, window.get());
    std::shared_ptr<bool> dialogTook;
    auto dialogs = std::make_shared<int>(0);
    std::shared_ptr<QString> error;
    if (then == u"cancel") {
        OnNextModal(
            [dialogs](QWidget *modal) {
                QVERIFY2(qobject_cast<QFileDialog *>(modal) != nullptr,
                         modal->metaObject()->className());
                ++*dialogs;
                modal->close();
            },
            window.get());
    } else if (button == u"保存") {
        DialogSteps steps;
        steps.afterConfirm = [&] {
            if (then == u"fail") {
                QVERIFY(QDir(goneFolder).removeRecursively());
                error = ReadNextMessageBox(window.get());
            }
        };
        dialogTook = OnNextSaveDialog(then == u"fail" ? unwritable : saved, steps, window.get());
    }
    QSignalSpy queries(window.get(), &MainWindow::closeQuery);
    Close(*window, how);
    QTRY_COMPARE(queries.count(), 1);
    QCOMPARE(question->asked, asked);
    if (!asked) {
        // The step waits for a box that never came; it must not answer a later one.
        QTest::qWait(100);
        QCOMPARE(question->asked, false);
    } else {
        QCOMPARE(question->text, closeQuestionText);
        QCOMPARE(question->buttons, (QStringList{"保存", "不保存", "取消"}));
        QCOMPARE(question->defaultButton, QStringLiteral("保存"));
    }
    QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
    QTRY_COMPARE(window->isVisible(), !closes);

    if (dialogTook)
        QVERIFY(*dialogTook);
    if (then == u"cancel")
        QCOMPARE(*dialogs, 1);
    if (then == u"fail") {
        QVERIFY(error != nullptr);
        QVERIFY2(error->contains(unwritable), qPrintable(*error));
    }
    if (!closes) {
        // Nothing stopped, paused or closed before the answer.
        const bool saveFailed = then == u"fail";
        QCOMPARE(recorder.isCapturing(), capturing && !saveFailed);
        QCOMPARE(recorder.isPaused(), paused && !saveFailed);
        QCOMPARE(ui.录音音波控件->isOpen(), capturing);
        QCOMPARE(ui.时间时钟->period(), capturing ? 100 : 0);
        QCOMPARE(EnabledControls(ui), saveFailed ? takeEnded : controlsBefore);
        QVERIFY(recorder.takeBytes() >= heldBefore);
        QVERIFY(QFileInfo::exists(journal));
        // And it saves whole afterwards, once stopped: the file plugin gives sound unpaced.
        if (capturing && !saveFailed)
            Click(ui.停止按钮);
        const QString later = m_dir->filePath(QStringLiteral("later.wav"));
        SaveThroughDialog(*window, later);
        const WavFile wav = ReadWav(later);
        QVERIFY(wav.valid);
        QVERIFY(wav.data.size() >= heldBefore);
        QVERIFY(AgreesWithSource(wav.data, m_source));
        return;
    }
    QVERIFY(!ui.录音音波控件->isOpen());
    window.reset(); // the recorder goes with the window, as when the program ends
    // No journal is left to be offered at the next start.
    if (!journal.isEmpty())
        QVERIFY2(!QFileInfo::exists(journal), qPrintable(journal));
    if (button == u"保存") {
        const WavFile wav = ReadWav(saved);
        QVERIFY(wav.valid);
        QVERIFY(wav.data.size() >= heldBefore);
        QVERIFY(AgreesWithSource(wav.data, m_source));
    }
}

void TestDesktopWindow::recordingAnewAsksFirst_data() {
    QTest::addColumn<Take>("take");
    QTest::addColumn<bool>("shortcut");  // Ctrl+R rather than a click
    QTest::addColumn<QString>("answer"); // the button pressed; empty: Esc on the box
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("anew"); // a new take records afterwards
    const auto row = [](const char *name, Take take, bool shortcut, const char *answer, bool asked,
                        bool anew) {
        QTest::newRow(name) << take << shortcut << QString::fromUtf8(answer) << asked << anew;
    };
    // Kept exactly as it was, and saveable whole.
    row("stopped, 取消", Take::Stopped, false, "取消", true, false);
    row("paused, Ctrl+R, 取消", Take::Paused, true, "取消", true, false);
    row("recording, Esc on the box", Take::Recording, false, "", true, false);
    // Let go, with its journal, and the new take begun.
    row("stopped, Ctrl+R, 不保存", Take::Stopped, true, "不保存", true, true);
    row("paused, 不保存", Take::Paused, false, "不保存", true, true);
    // Saved through the dialog first.
    row("stopped, 保存", Take::Stopped, false, "保存", true, true);
    // Nothing to lose: anew at once.
    row("saved", Take::Saved, false, "", false, true);
}

// 录音 with a take held that no save has written asks the question closing asks; the take stays
// as it was unless the answer lets it go or saves it first.
void TestDesktopWindow::recordingAnewAsksFirst() {
    QFETCH(Take, take);
    QFETCH(bool, shortcut);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(bool, anew);
    m_alsa.emplace(m_source);
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    Bring(window, take);
    WaveRecord &recorder = *ui.录音控件;
    QTRY_VERIFY_WITH_TIMEOUT(
        !recorder.capture().Journal().FilePath().empty() || take == Take::Saved, patienceMs);
    const QString journal = QString::fromStdString(recorder.capture().Journal().FilePath());
    const bool capturing = recorder.isCapturing();
    const bool paused = recorder.isPaused();
    const QStringList controlsBefore = EnabledControls(ui);
    const qint64 heldBefore = recorder.takeBytes();

    const QString saved = m_dir->filePath(QStringLiteral("before the new take.wav"));
    std::shared_ptr<CloseQuestion> question = AnswerNextCloseQuestion(answer, &window);
    std::shared_ptr<bool> dialogTook;
    if (answer == u"保存")
        dialogTook = OnNextSaveDialog(saved, {}, &window);
    if (shortcut) {
        QApplication::setActiveWindow(&window);
        ui.保存按钮->setFocus();
        QTRY_VERIFY(ui.保存按钮->hasFocus());
        QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+R")));
    } else {
        Click(ui.录音按钮);
    }
    // The keys press the button as a click would, a moment later.
    if (asked)
        QTRY_VERIFY_WITH_TIMEOUT(question->asked, patienceMs);
    else
        QTest::qWait(300); // the step waits for a box that never came
    QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(question->asked, asked);
    if (asked) {
        QCOMPARE(question->text, closeQuestionText);
        QCOMPARE(question->buttons, (QStringList{"保存", "不保存", "取消"}));
        QCOMPARE(question->defaultButton, QStringLiteral("保存"));
    }
    if (dialogTook) {
        QVERIFY(*dialogTook);
        const WavFile wav = ReadWav(saved);
        QVERIFY(wav.valid);
        QVERIFY(wav.data.size() >= heldBefore);
        QVERIFY(AgreesWithSource(wav.data, m_source));
    }
    if (anew) {
        QTRY_VERIFY(recorder.isCapturing());
        QVERIFY(ui.录音音波控件->isOpen());
        QCOMPARE(EnabledControls(ui), takeRecording);
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.capture().Journal().FilePath().empty(), patienceMs);
        // The old take's journal is gone, and is offered at no next start (the new one may
        // take its name, begun within the same second).
        const QString newJournal = QString::fromStdString(recorder.capture().Journal().FilePath());
        if (newJournal != journal)
            QVERIFY2(!QFileInfo::exists(journal), qPrintable(journal));
        Click(ui.停止按钮);
        return;
    }
    // Nothing stopped, paused or begun: the take is whole, and saves whole.
    QCOMPARE(recorder.isCapturing(), capturing);
    QCOMPARE(recorder.isPaused(), paused);
    QCOMPARE(EnabledControls(ui), controlsBefore);
    // A paused take may still take in the sound that was on its way when it paused.
    if (!capturing && !paused)
        QCOMPARE(recorder.takeBytes(), heldBefore);
    QVERIFY(recorder.takeBytes() >= heldBefore);
    QVERIFY(QFileInfo::exists(journal));
    if (capturing)
        Click(ui.停止按钮);
    const QString later = m_dir->filePath(QStringLiteral("kept.wav"));
    SaveThroughDialog(window, later);
    const WavFile wav = ReadWav(later);
    QVERIFY(wav.valid);
    QVERIFY(wav.data.size() >= heldBefore);
    QVERIFY(AgreesWithSource(wav.data, m_source));
}

// One step of a path through the window, on the scripted device: the record and continue
// handlers open the waveform's tap after the take's device, and every tap's open here fails, so
// that the sound delivered goes to the take.
void TestDesktopWindow::Step(MainWindow &window, const QString &step) {
    const Ui::MainWindow &ui = window.form();
    if (step == u"record") {
        m_device->Fail(Call::Open, MMSYSERR_ALLOCATED, 1);
        Click(ui.录音按钮);
    } else if (step == u"record with no device") {
        m_device->Fail(Call::Open, MMSYSERR_BADDEVICEID);
        Click(ui.录音按钮);
    } else if (step == u"deliver") {
        QCOMPARE(m_device->Deliver(deliveredBytes), deliveredBytes);
        m_device->Flush();
    } else if (step == u"pause") {
        Click(ui.暂停按钮);
    } else if (step == u"pause, refused") {
        m_device->Fail(Call::Stop, MMSYSERR_ERROR);
        Click(ui.暂停按钮);
    } else if (step == u"continue") {
        m_device->Fail(Call::Open, MMSYSERR_ALLOCATED);
        Click(ui.继续按钮);
    } else if (step == u"continue, refused") {
        m_device->Fail(Call::Start, MMSYSERR_ERROR);
        Click(ui.继续按钮);
    } else if (step == u"stop") {
        Click(ui.停止按钮);
    } else if (step == u"stop, refused") {
        m_device->Fail(Call::Reset, MMSYSERR_ERROR);
        Click(ui.停止按钮);
    } else if (step == u"save" || step == u"save, refused") {
        if (step == u"save, refused")
            m_device->Fail(Call::Reset, MMSYSERR_ERROR);
        SaveThroughDialog(window, m_dir->filePath(QStringLiteral("take%1.wav").arg(++m_saves)));
    } else if (step == u"device gone") {
        m_device->Disappear();
        m_device->Flush();
    } else if (step == u"the time tick finds it") {
        QTRY_VERIFY_WITH_TIMEOUT(m_answerer->boxes.contains(deviceLostText), patienceMs);
    } else {
        QFAIL(qPrintable(QStringLiteral("no such step: ") + step));
    }
    m_device->ClearFailures();
}

void TestDesktopWindow::controlsFollowTheTake_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<bool>("ticking"); // the time timer runs
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<int>("saved"); // bytes a save afterwards writes; -1: there is nothing to save
    const int two = 2 * int(deliveredBytes);
    const auto row = [](const char *name, const QStringList &steps, const QStringList &enabled,
                        bool ticking, const QStringList &told, int saved) {
        QTest::newRow(name) << steps << enabled << ticking << told << saved;
    };
    row("before any take", {}, noTakeHeld, false, {}, -1);
    row("recording", {"record", "deliver"}, takeRecording, true, {}, int(deliveredBytes));
    row("paused", {"record", "deliver", "pause"}, takePaused, false, {}, int(deliveredBytes));
    row("continued", {"record", "deliver", "pause", "continue", "deliver"}, takeRecording, true, {},
        two);
    row("stopped", {"record", "deliver", "stop"}, takeEnded, false, {}, int(deliveredBytes));
    row("stopped while paused", {"record", "deliver", "pause", "stop"}, takeEnded, false, {},
        int(deliveredBytes));
    row("saved while recording", {"record", "deliver", "save"}, takeEnded, false, {},
        int(deliveredBytes));
    row("a start that found no device", {"record with no device"}, noTakeHeld, false,
        {noDeviceText}, -1);
    row("a start that found no device after a saved take",
        {"record", "deliver", "stop", "save", "record with no device"}, takeEnded, false,
        {noDeviceText}, int(deliveredBytes));
    row("the device gone mid-take", {"record", "deliver", "device gone", "the time tick finds it"},
        takeEnded, false, {deviceLostText}, int(deliveredBytes));
    row("the device gone while paused, then 继续",
        {"record", "deliver", "pause", "device gone", "continue"}, takeEnded, false,
        {deviceLostText}, int(deliveredBytes));
    // A command that fails says so, and the window shows the take as it is.
    row("a pause that fails", {"record", "deliver", "pause, refused", "deliver"}, takeRecording,
        true, {cannotPauseText}, two);
    row("a continue that fails", {"record", "deliver", "pause", "continue, refused"}, takePaused,
        false, {cannotContinueText}, int(deliveredBytes));
    row("a continue that fails, then one that goes on",
        {"record", "deliver", "pause", "continue, refused", "continue", "deliver"}, takeRecording,
        true, {cannotContinueText}, two);
    row("a stop that fails", {"record", "deliver", "stop, refused"}, takeEnded, false,
        {cannotStopText}, int(deliveredBytes));
    row("a save whose release fails", {"record", "deliver", "save, refused"}, takeEnded, false,
        {deviceNotReleasedText}, int(deliveredBytes));
}

// On every path, not only the clicks that change the take: the lists while a take records or is
// paused, 暂停 only while it records, 继续 only while it is paused, 停止 while either, 保存 while
// a take is held. The file saved afterwards holds every byte the device gave.
void TestDesktopWindow::controlsFollowTheTake() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, enabled);
    QFETCH(bool, ticking);
    QFETCH(QStringList, told);
    QFETCH(int, saved);
    m_device.emplace();
    MainWindow window;
    const Ui::MainWindow &ui = window.form();
    QCOMPARE(EnabledControls(ui), noTakeHeld); // before the start-up, too
    StartAsTheProgramDoes(window);
    m_answerer.emplace();
    QStringList done;
    for (const QString &step : steps) {
        Step(window, step);
        done << step;
        if (QTest::currentTestFailed())
            return;
    }
    const QString path = done.join(QStringLiteral(", "));
    QCOMPARE(EnabledControls(ui), enabled);
    QCOMPARE(ui.时间时钟->period(), ticking ? 100 : 0);
    QCOMPARE(m_answerer->boxes, told);
    m_answerer.reset();
    // The machine is kept awake while the take takes sound, whatever path brought it there.
    const QStringList awake = ui.录音控件->isCapturing() ? QStringList{keptAwake} : QStringList();
    QTRY_COMPARE_WITH_TIMEOUT(m_systemBus->inhibitors(), awake, patienceMs);

    if (saved < 0) {
        QVERIFY(!ui.保存按钮->isEnabled());
        return;
    }
    const QString file = m_dir->filePath(QStringLiteral("after.wav"));
    SaveThroughDialog(window, file);
    const WavFile wav = ReadWav(file);
    QVERIFY2(wav.valid, qPrintable(path));
    QCOMPARE(wav.data, CounterBytes(0, saved));
    QCOMPARE(EnabledControls(ui), takeEnded);
    QTRY_COMPARE_WITH_TIMEOUT(m_systemBus->inhibitors(), QStringList(), patienceMs);
}

// What the save dialog offered when it opened: its folder, and the name in its name field.
struct Offered {
    QString folder;
    QString name;
};

// Clicks 保存 and reads what the dialog offers; then takes it as it stands with Enter, or types
// `path` over it.
Offered SaveOffered(MainWindow &window, const QString &path = {}) {
    auto offered = std::make_shared<Offered>();
    if (path.isEmpty()) {
        OnNextModal(
            [offered](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                QVERIFY(dialog != nullptr);
                offered->folder = dialog->directory().absolutePath();
                auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                offered->name = edit->text();
                QApplication::setActiveWindow(dialog);
                edit->setFocus();
                QTest::keyClick(edit, Qt::Key_Return);
                QVERIFY(!dialog->isVisible());
            },
            &window);
        Click(window.form().保存按钮);
        return *offered;
    }
    DialogSteps steps;
    steps.beforeEnter = [offered](QWidget *dialog) {
        offered->folder = static_cast<QFileDialog *>(dialog)->directory().absolutePath();
    };
    SaveThroughDialog(window, path, steps);
    return *offered;
}

// The name offered for a take begun between two moments: "录音 yyyy-MM-dd HH-mm-ss.wav".
bool NamedForItsStart(const QString &name, const QDateTime &from, const QDateTime &to) {
    static const QRegularExpression form(
        QStringLiteral("^录音 (\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d)\\.wav$"));
    const QRegularExpressionMatch match = form.match(name);
    if (!match.hasMatch())
        return false;
    const QDateTime at =
        QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    return at.isValid() && at.secsTo(from) <= 0 && at.secsTo(to) >= 0;
}

// The first save of a run opens in the music folder the desktop's user folders name, offering a
// name made from the take's start; Enter takes it. Later saves open in the folder last saved to,
// with the new take's name.
void TestDesktopWindow::saveDialogStartsInTheMusicFolder() {
    const QTemporaryDir config;
    const QString music = m_dir->filePath(QStringLiteral("我的音乐"));
    QVERIFY(QDir().mkpath(music));
    QVERIFY(WriteFile(config.filePath(QStringLiteral("user-dirs.dirs")),
                      "XDG_MUSIC_DIR=\"" + QFile::encodeName(music) + "\"\n"));
    const ScopedEnv userFolders("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    m_alsa.emplace(m_source);
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    struct Begun {
        QDateTime from, to;
        bool sound = false;
    };
    const auto recordATake = [&] {
        Begun begun;
        begun.from = QDateTime::currentDateTime().addMSecs(-999);
        Click(ui.录音按钮);
        begun.to = QDateTime::currentDateTime();
        begun.sound = WaitForPosition(*ui.录音控件, recordedBytes, patienceMs);
        Click(ui.停止按钮);
        return begun;
    };

    const Begun take = recordATake();
    QVERIFY(take.sound);
    const Offered first = SaveOffered(window);
    QCOMPARE(first.folder, music);
    QVERIFY2(NamedForItsStart(first.name, take.from, take.to), qPrintable(first.name));
    const WavFile wav = ReadWav(music + u'/' + first.name);
    QVERIFY(wav.valid);
    QVERIFY(AgreesWithSource(wav.data, m_source));

    QTest::qWait(1000); // the next take's name is a second later, at the least
    const Begun next = recordATake();
    QVERIFY(next.sound);
    const QString elsewhere = m_dir->filePath(QStringLiteral("别处"));
    QVERIFY(QDir().mkpath(elsewhere));
    const Offered second = SaveOffered(window, elsewhere + QStringLiteral("/第二段.wav"));
    QCOMPARE(second.folder, music);
    QVERIFY(ReadWav(elsewhere + QStringLiteral("/第二段.wav")).valid);

    const Offered third = SaveOffered(window);
    QCOMPARE(third.folder, elsewhere);
    QVERIFY2(NamedForItsStart(third.name, next.from, next.to), qPrintable(third.name));
    QVERIFY(third.name != first.name);
    QVERIFY(ReadWav(elsewhere + u'/' + third.name).valid);
}

// After a save through the dialog the row under the chart names the file, its whole path in the
// tooltip; a click asks the desktop to open its folder. The row stays through a save elsewhere's
// replacing it, and goes when the next take begins.
void TestDesktopWindow::theWindowNamesTheFileSaved() {
    FolderOpener opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    const struct HandlerGoes {
        ~HandlerGoes() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    } handlerGoes;
    m_alsa.emplace(m_source);
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    QLabel &place = *ui.保存位置标签;
    const auto shown = [&] {
        return QTextDocumentFragment::fromHtml(place.text()).toPlainText();
    };
    QCOMPARE(shown(), QString());
    Bring(window, Take::Stopped);
    QCOMPARE(shown(), QString()); // nothing saved yet

    const QString folder = m_dir->filePath(QStringLiteral("讲座 录音"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/第一段 #1.wav");
    SaveThroughDialog(window, file);
    QVERIFY(ReadWav(file).valid);
    QCOMPARE(shown(), QStringLiteral("已保存：第一段 #1.wav"));
    QCOMPARE(place.toolTip(), QDir::toNativeSeparators(file));
    QVERIFY(place.isVisible());

    QTest::mouseClick(&place, Qt::LeftButton, {}, QPoint(10, place.height() / 2));
    QTRY_COMPARE(opener.opened.size(), 1);
    QCOMPARE(opener.opened.front(), QUrl::fromLocalFile(folder));

    // Saved again elsewhere: the row names the newer file.
    const QString again = m_dir->filePath(QStringLiteral("again.wav"));
    SaveThroughDialog(window, again);
    QCOMPARE(shown(), QStringLiteral("已保存：again.wav"));
    QCOMPARE(place.toolTip(), QDir::toNativeSeparators(again));

    // The next take has no file yet.
    Click(ui.录音按钮);
    QTRY_VERIFY(ui.录音控件->isCapturing());
    QCOMPARE(shown(), QString());
    QCOMPARE(place.toolTip(), QString());
    Click(ui.停止按钮);
    QCOMPARE(shown(), QString());
}

void TestDesktopWindow::keysPressTheFocusedButton_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

// Enter presses the focused button as Space does, and on a list does nothing (Space opens it). The
// focus stays on the button, or, when the button goes off with the take, moves on to the next
// one that is on.
void TestDesktopWindow::keysPressTheFocusedButton() {
    QFETCH(int, key);
    m_alsa.emplace(m_source);
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    WaveRecord &recorder = *ui.录音控件;
    QApplication::setActiveWindow(&window);
    const auto press = [&](QWidget *control) {
        control->setFocus();
        QTRY_COMPARE(window.focusWidget(), control);
        QTest::keyClick(control, Qt::Key(key));
    };
    if (key != Qt::Key_Space) {
        press(ui.组合框2);
        QTest::qWait(300);
        QCOMPARE(window.focusWidget(), ui.组合框2);
        QVERIFY(!ui.组合框2->view()->isVisible());
        QVERIFY(!recorder.holdsTake());
    }

    press(ui.录音按钮);
    QTRY_VERIFY(recorder.isCapturing());
    QCOMPARE(window.focusWidget(), ui.录音按钮);
    QVERIFY(WaitForPosition(recorder, recordedBytes, patienceMs));
    press(ui.暂停按钮);
    QTRY_VERIFY(recorder.isPaused());
    QCOMPARE(window.focusWidget(), ui.继续按钮);
    QTest::keyClick(ui.继续按钮, Qt::Key(key));
    QTRY_VERIFY(recorder.isCapturing());
    QCOMPARE(window.focusWidget(), ui.停止按钮);
    QTest::keyClick(ui.停止按钮, Qt::Key(key));
    QTRY_VERIFY(!recorder.isCapturing());
    QVERIFY(!recorder.isPaused());
    QCOMPARE(window.focusWidget(), ui.保存按钮);
    QVERIFY(window.isVisible());
}

// Stopped with its keys while the focus is on 录音, where the keys that began the take left it,
// the take gives the focus to 保存: a stray Enter then opens the save dialog, and begins nothing.
void TestDesktopWindow::stoppingLeavesTheFocusOnSave() {
    m_alsa.emplace(m_source);
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    WaveRecord &recorder = *ui.录音控件;
    QApplication::setActiveWindow(&window);
    ui.录音按钮->setFocus();
    QTRY_COMPARE(window.focusWidget(), ui.录音按钮);
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+R")));
    QTRY_VERIFY(recorder.isCapturing());
    QVERIFY(WaitForPosition(recorder, recordedBytes, patienceMs));
    QCOMPARE(window.focusWidget(), ui.录音按钮);
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+T")));
    QTRY_VERIFY(!recorder.isCapturing());
    QCOMPARE(window.focusWidget(), ui.保存按钮);
    auto dialogs = std::make_shared<int>(0);
    OnNextModal(
        [dialogs](QWidget *modal) {
            *dialogs += qobject_cast<QFileDialog *>(modal) != nullptr;
            modal->close();
        },
        &window);
    QTest::keyClick(window.focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(*dialogs, 1);
    QVERIFY(!recorder.isCapturing());
    QVERIFY(recorder.hasUnsavedSound());
}

void TestDesktopWindow::shortcutsAreTheButtons_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("录音") << "录音按钮" << QKeySequence(QStringLiteral("Ctrl+R"));
    QTest::newRow("暂停") << "暂停按钮" << QKeySequence(QStringLiteral("Ctrl+P"));
    QTest::newRow("继续") << "继续按钮" << QKeySequence(QStringLiteral("Ctrl+Shift+P"));
    QTest::newRow("停止") << "停止按钮" << QKeySequence(QStringLiteral("Ctrl+T"));
    QTest::newRow("保存") << "保存按钮" << QKeySequence(QStringLiteral("Ctrl+S"));
}

// Each button's keys press it while it is on, wherever the focus is in the window, and nothing
// while it is off; its tooltip tells them.
void TestDesktopWindow::shortcutsAreTheButtons() {
    QFETCH(QString, button);
    QFETCH(QKeySequence, keys);
    m_alsa.emplace(m_source);
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    auto *target = window.findChild<QAbstractButton *>(button);
    QVERIFY(target != nullptr);
    QCOMPARE(target->toolTip(), QStringLiteral("%1 (%2)").arg(
                                    target->text(), keys.toString(QKeySequence::NativeText)));
    QApplication::setActiveWindow(&window);
    ui.组合框1->setFocus();
    QTRY_VERIFY(ui.组合框1->hasFocus());
    QSignalSpy clicked(target, &QAbstractButton::clicked);
    // Off with no take, but for 录音.
    if (target != ui.录音按钮) {
        QTest::keySequence(&window, keys);
        QTest::qWait(200);
        QCOMPARE(clicked.count(), 0);
        // Into the state where it is on.
        Click(ui.录音按钮);
        QVERIFY(WaitForPosition(*ui.录音控件, recordedBytes, patienceMs));
        if (target == ui.继续按钮)
            Click(ui.暂停按钮);
        ui.录音按钮->setFocus();
    }
    QVERIFY(target->isEnabled());
    auto dialogs = std::make_shared<int>(0);
    if (target == ui.保存按钮) {
        OnNextModal(
            [dialogs](QWidget *modal) {
                *dialogs += qobject_cast<QFileDialog *>(modal) != nullptr;
                modal->close();
            },
            &window);
    }
    QTest::keySequence(&window, keys);
    QTRY_COMPARE(clicked.count(), 1);
    if (target == ui.保存按钮)
        QTRY_COMPARE(*dialogs, 1);
    QVERIFY(window.isVisible());
    if (ui.录音控件->isCapturing())
        Click(ui.停止按钮);
}

// Through the toolkit's own accessibility interfaces, what a screen reader is given: each list is
// labelled by the label whose buddy it is, the chart has a name and a description, each button
// its text, a description with its keys, and whether it is on.
void TestDesktopWindow::aScreenReaderReadsEveryControl() {
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    const struct {
        QLabel *label;
        ComboBox *list;
    } labelled[] = {{ui.透明标签4, ui.组合框4},
                    {ui.透明标签1, ui.组合框1},
                    {ui.透明标签2, ui.组合框2},
                    {ui.透明标签3, ui.组合框3}};
    for (const auto &[label, list] : labelled) {
        QAccessibleInterface *listFace = QAccessible::queryAccessibleInterface(list);
        QAccessibleInterface *labelFace = QAccessible::queryAccessibleInterface(label);
        QVERIFY(listFace != nullptr && labelFace != nullptr);
        QCOMPARE(listFace->role(), QAccessible::ComboBox);
        const auto labels = listFace->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->text(QAccessible::Name), label->text());
        QCOMPARE(labels.first().first->object(), label);
        const auto labelling = labelFace->relations(QAccessible::Labelled);
        QCOMPARE(labelling.size(), 1);
        QCOMPARE(labelling.first().first->object(), list);
        // What it holds now is read out too.
        QCOMPARE(listFace->text(QAccessible::Value), list->currentText());
    }
    QAccessibleInterface *chart = QAccessible::queryAccessibleInterface(ui.曲线图控件1);
    QCOMPARE(chart->text(QAccessible::Name), QStringLiteral("波形"));
    QVERIFY2(chart->text(QAccessible::Description).contains(QStringLiteral("静音")),
             qPrintable(chart->text(QAccessible::Description)));
    for (QAbstractButton *button :
         {static_cast<QAbstractButton *>(ui.录音按钮), static_cast<QAbstractButton *>(ui.暂停按钮),
          static_cast<QAbstractButton *>(ui.继续按钮), static_cast<QAbstractButton *>(ui.停止按钮),
          static_cast<QAbstractButton *>(ui.保存按钮),
          static_cast<QAbstractButton *>(ui.试听按钮)}) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(face->role(), QAccessible::Button);
        QCOMPARE(face->text(QAccessible::Name), button->text());
        QVERIFY2(face->text(QAccessible::Description)
                     .contains(button->shortcut().toString(QKeySequence::NativeText)),
                 qPrintable(face->text(QAccessible::Description)));
        QCOMPARE(face->state().disabled, !button->isEnabled());
    }
    // The bar under the chart and the time beside it.
    QCOMPARE(QAccessible::queryAccessibleInterface(ui.位置滑块)->text(QAccessible::Name),
             QStringLiteral("试听位置"));
    QCOMPARE(QAccessible::queryAccessibleInterface(ui.位置滑块)->role(), QAccessible::Slider);
    QCOMPARE(QAccessible::queryAccessibleInterface(ui.位置标签)->text(QAccessible::Name),
             QStringLiteral("试听时间"));
    // All of them can be reached from the window's own.
    QAccessibleInterface *top = QAccessible::queryAccessibleInterface(&window);
    QList<QObject *> reached;
    const std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *face) {
        for (int i = 0; i < face->childCount(); ++i) {
            QAccessibleInterface *child = face->child(i);
            reached << child->object();
            walk(child);
        }
    };
    walk(top);
    for (const QObject *control : std::initializer_list<const QObject *>{
             ui.组合框1, ui.组合框2, ui.组合框3, ui.曲线图控件1, ui.录音按钮, ui.保存按钮})
        QVERIFY2(reached.contains(control), qPrintable(control->objectName()));
}

// Under the window manager that TINGLAN_TEST_WM names, if any.
int main(int argc, char *argv[]) {
    return OnAPrivateDisplay(qEnvironmentVariable("TINGLAN_TEST_WM"), [&] {
        QApplication application(argc, argv);
        TestDesktopWindow test;
        return QTest::qExec(&test, argc, argv);
    });
}
#include "tst_desktop_window.moc"
