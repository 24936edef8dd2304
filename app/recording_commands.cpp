// The handlers that turn clicks and choices into recorder commands and keep the caption up to
// date, and the format synchronisation of the start-up. The window says what the recorder does:
// a command that could not be carried out is told in a message box, the chart and the caption
// move only while a take takes sound, the caption shows the take as it stands, and the controls
// offer only what the take allows now. The waveform tap takes sound only while a take does: it is
// opened when the take starts or goes on, and closed when it pauses or stops, so that no stream of
// ours is left running on the microphone (closed costs less than kept stopped, and gives sound as
// soon: bench/tap_idle_bench.sh).
#include "app/elapsed_time.h"
#include "app/main_window.h"
#include "app/save_with_progress.h"
#include "app/save_words.h"
#include "app/take_name.h"
#include "platform/forms/message_box.h"

namespace {
constexpr int timerStopped = 0;
const QString lostSoundText =
    QStringLiteral("内存不足：录音的一部分没能保存在内存里。请保存已录制的声音。");
const QString lostSoundTitle = QStringLiteral("内存不足");
const QString deviceLostText = QStringLiteral("录音设备已断开，录音已停止。已录制的声音仍可保存。");
const QString deviceLostTitle = QStringLiteral("录音已停止");
const QString silentStartText =
    QStringLiteral("已经录了 10 秒，但是没有声音。请检查麦克风是否插好、是否静音。");
const QString laterSilenceText =
    QStringLiteral("已经有 30 秒没有声音了。请检查麦克风是否插好、是否静音。");
const QString noSoundTitle = QStringLiteral("没有声音");
const QString cannotRecordTitle = QStringLiteral("无法录音");
const QString nothingPausedText = QStringLiteral("无法继续录音：没有暂停的录音。");
const QString cannotContinueText = QStringLiteral("无法继续录音：录音设备出错。");
const QString cannotPauseText = QStringLiteral("无法暂停录音：录音设备出错，录音仍在继续。");
const QString cannotPauseTitle = QStringLiteral("无法暂停");
const QString cannotStopText =
    QStringLiteral("录音设备出错，没能正常停下来。录音已停止，已录制的声音仍可保存。");
const QString nothingToSaveText = QStringLiteral("没有可保存的录音。");
const QString deviceNotReleasedText = QStringLiteral(
    "无法保存录音：录音设备没能停下来，文件没有写入。已录制的声音仍在，可以再保存一次。");
const QString notReadBackText = QStringLiteral("录音已经写入，但读不回保存的文件：\n%1");
const QString cannotSaveTitle = QStringLiteral("无法保存");
const QString unsavedTakeText = QStringLiteral("录音还没有保存。要保存吗？");
const QString dontSaveChoice = QStringLiteral("不保存");
const QString cancelChoice = QStringLiteral("取消");
constexpr int saveChosen = 0;
constexpr int dontSaveChosen = 1;

QString StartFailureText(WaveRecord::StartFailure failure) {
    switch (failure) {
    case WaveRecord::StartFailure::NoDevice:
        return QStringLiteral("无法开始录音：没有可用的录音设备。");
    case WaveRecord::StartFailure::FormatRefused:
        return QStringLiteral("无法开始录音：录音设备不支持所选的声道、采样率或采样位数。");
    case WaveRecord::StartFailure::DeviceBusy:
        return QStringLiteral("无法开始录音：录音设备正被占用。");
    case WaveRecord::StartFailure::NoMemory:
        return QStringLiteral("无法开始录音：内存不足。");
    case WaveRecord::StartFailure::None:
    case WaveRecord::StartFailure::DeviceError:
        break;
    }
    return QStringLiteral("无法开始录音：录音设备出错。");
}

void SelectItemWithValue(ComboBox &list, int value) {
    for (int i = 0; i < list.itemCount(); ++i) {
        if (list.itemValue(i) == value)
            list.setCurrentSelection(i);
    }
}
} // namespace

// The waveform moves on the tap's new sound, which also brings the caption up to date; the time
// timer runs beside it for when no sound comes, and alone without the tap's device (no waveform,
// but the caption counts the take all the same). While nobody sees the window it runs alone, once
// a second.
void MainWindow::startTimers() {
    ui.时间时钟->setPeriod(m_sight.isSeen() ? timeTickPeriod : unseenCaptionPeriod);
}

void MainWindow::stopTimers() {
    ui.时间时钟->setPeriod(timerStopped);
}

// The seconds of sound the take holds, in its own format; with no take the caption stays.
void MainWindow::showTake() {
    WaveRecord &recorder = *ui.录音控件;
    if (recorder.holdsTake())
        setWindowTitle(ElapsedTimeCaption(recorder.takeBytes(), recorder.takeByteRate()));
}

// The take no longer takes sound: nothing ticks, the meter measures nothing, and the caption
// shows the take as it stands.
void MainWindow::showStoppedTake() {
    stopTimers();
    m_levelFeed->idle();
    showTake();
    followTake();
}

// The take takes sound: the waveform's tap is opened anew, on the device the take has now (one
// that came back since the last take, too), in the take's format, and the timers run. A new take
// gives the meter a bar for each of its channels and starts its levels afresh; one that goes on
// keeps them, and its clip marks. The tap runs whether the window is seen or not: its levels watch
// every sample for clipping and silence; while nobody sees the window it only tells nothing.
void MainWindow::showRunningTake(bool newTake) {
    int channels = 0;
    int samplesPerSec = 0;
    int bitsPerSample = 0;
    ui.录音控件->getFormat(&channels, &samplesPerSec, &bitsPerSample);
    if (newTake)
        m_levelFeed->newTake(channels);
    ui.录音音波控件->setQuiet(!m_sight.isSeen());
    ui.录音控件->setUnhurried(!m_sight.isSeen());
    ui.录音音波控件->open(channels, samplesPerSec, bitsPerSample, newTake);
    startTimers();
    followTake();
}

// The controls offer what the take allows now: a format is chosen between takes, 暂停 while the
// take takes sound, 继续 while it is paused, 停止 while it is either, 保存 while one is held.
// Those that come on do so first, so that the focus leaves a control that goes off for the next
// one that is on (暂停's for 继续). The machine is kept awake while the take takes sound, and let
// sleep once it pauses, stops, fails or is saved.
void MainWindow::followTake() {
    WaveRecord &recorder = *ui.录音控件;
    const bool capturing = recorder.isCapturing();
    const bool paused = recorder.isPaused();
    if (capturing)
        m_keepAwake.hold();
    else
        m_keepAwake.release();
    // Stopped, paused or saved, with some sound to hear.
    const bool listenable = recorder.holdsTake() && !capturing && recorder.takeBytes() > 0;
    const std::pair<QWidget *, bool> controls[] = {
        {ui.组合框4, !capturing && !paused},
        {ui.组合框1, !capturing && !paused},
        {ui.组合框2, !capturing && !paused},
        {ui.组合框3, !capturing && !paused},
        {ui.暂停按钮, capturing},
        {ui.继续按钮, paused},
        {ui.停止按钮, capturing || paused},
        {ui.保存按钮, recorder.holdsTake()},
        {ui.试听按钮, listenable},
        {ui.位置滑块, listenable},
        {ui.位置标签, listenable},
    };
    for (const bool on : {true, false}) {
        for (const auto &[control, enabled] : controls) {
            if (enabled == on)
                control->setEnabled(on);
        }
    }
    if (!m_player.IsPlaying())
        showListening();
}

// Once a take: the take ended when its device went away, and what it holds can still be saved.
void MainWindow::tellOfLostDevice() {
    if (m_toldOfLostDevice || !ui.录音控件->deviceLost())
        return;
    m_toldOfLostDevice = true;
    MessageBox(deviceLostText, MessageOkErrorIcon, deviceLostTitle);
}

// Once a take each: no sound in its first 10 s, and later 30 s without sound after there was
// some, both counted in the take's own frames. The box is modal, and the take goes on beneath it.
void MainWindow::tellOfSilence() {
    const int silence = ui.录音音波控件->levels().Silence();
    if (!m_toldOfSilentStart && (silence & CSoundLevels::silentFromTheStart) != 0) {
        m_toldOfSilentStart = true;
        MessageBox(silentStartText, MessageOkErrorIcon, noSoundTitle);
    }
    if (!m_toldOfLaterSilence && (silence & CSoundLevels::silentLater) != 0) {
        m_toldOfLaterSilence = true;
        MessageBox(laterSilenceText, MessageOkErrorIcon, noSoundTitle);
    }
}

// A new take ends the one held: one with sound that no save has written is asked about first, as
// closing asks, and stays as it was (still recording if it was) unless the user lets it go or
// saves it. One saved since its last sound starts anew at once. A chosen device that has gone, or
// no device at all, is told before anything is asked, and ends nothing.
void MainWindow::recordHandler() {
    WaveRecord &recorder = *ui.录音控件;
    stopListening();
    if (!recorder.isCapturing() && !recorder.isPaused() && !chooseDeviceForTake())
        return;
    if (recorder.hasUnsavedSound()) {
        // Nothing is asked, and nothing let go, for a new take that can't start.
        if (!recorder.isCapturing() && recorder.canStart() != 1) {
            MessageBox(StartFailureText(recorder.startFailure()), MessageOkErrorIcon,
                       cannotRecordTitle);
            return;
        }
        if (!mayEndTheTake())
            return;
    }
    if (recorder.start() != 1) {
        // A refused format leaves a take that was recording going; any other failure ended it.
        if (!recorder.isCapturing()) {
            ui.录音音波控件->close();
            showStoppedTake();
        }
        MessageBox(StartFailureText(recorder.startFailure()), MessageOkErrorIcon,
                   cannotRecordTitle);
        return;
    }
    m_toldOfLostSound = false;
    m_toldOfJournalTrouble = false;
    m_toldOfLostDevice = false;
    m_toldOfSilentStart = false;
    m_toldOfLaterSilence = false;
    hideWhereSaved();
    showRunningTake(true);
    followTakeDevice();
}

// A pause the device refused leaves the take recording, shown as it is.
void MainWindow::pauseHandler() {
    WaveRecord &recorder = *ui.录音控件;
    const int paused = recorder.pause();
    if (!recorder.isCapturing()) {
        ui.录音音波控件->close();
        showStoppedTake();
    }
    if (recorder.deviceLost()) {
        tellOfLostDevice();
        return;
    }
    if (paused != 1)
        MessageBox(cannotPauseText, MessageOkErrorIcon, cannotPauseTitle);
}

void MainWindow::continueHandler() {
    WaveRecord &recorder = *ui.录音控件;
    if (recorder.isCapturing())
        return; // it records already
    stopListening();
    // Only a paused take goes on; its device queue is still in place.
    const bool paused = recorder.isPaused();
    if (paused && recorder.continueRecording() == 1 && recorder.isCapturing()) {
        showRunningTake(false);
        return;
    }
    showStoppedTake();
    if (recorder.deviceLost()) {
        m_toldOfLostDevice = true;
        MessageBox(deviceLostText, MessageOkErrorIcon, deviceLostTitle);
        return;
    }
    MessageBox(paused ? cannotContinueText : nothingPausedText, MessageOkErrorIcon,
               cannotRecordTitle);
}

// A stop the device refused still ends the take on our side: it takes no more sound, and what it
// holds is kept for a save, whose release asks the device again.
// The focus goes to 保存, which keeps the take: left on 录音 (where a shortcut leaves it), one
// stray Enter would begin the next take.
void MainWindow::stopHandler() {
    const int stopped = ui.录音控件->stop();
    ui.录音音波控件->close();
    showStoppedTake();
    if (ui.保存按钮->isEnabled())
        ui.保存按钮->setFocus();
    tellOfLostDevice();
    if (stopped != 1 && !ui.录音控件->deviceLost())
        MessageBox(cannotStopText, MessageOkErrorIcon, deviceLostTitle);
    tellOfJournalTrouble();
}

void MainWindow::saveHandler() {
    saveTake();
}

// Through the save dialog, as the type the name's ending says, with the progress dialog while it
// takes long; true once the file is written. Cancelled, it leaves no file and the take held. A
// file error goes on to the handler's edge, which tells it.
bool MainWindow::saveTake() {
    WaveRecord &recorder = *ui.录音控件;
    if (!recorder.holdsTake()) {
        MessageBox(nothingToSaveText, MessageOk, saveWord);
        return false;
    }
    ui.通用对话框->offerName(TakeFileName(recorder.takeStartedAt()));
    if (!ui.通用对话框->open())
        return false;
    // The save ends the take, whatever becomes of the file; the window shows it ended either way.
    const auto showSaved = [this] {
        if (!ui.录音控件->isCapturing()) {
            ui.录音音波控件->close();
            showStoppedTake();
        }
    };
    const QString path = ui.通用对话框->fileName();
    m_saving = true;
    const struct SavingEnds {
        bool &saving;
        ~SavingEnds() { saving = false; }
    } savingEnds{m_saving};
    const WaveRecord::SaveOutcome outcome =
        recorder.saveWith(path, [&](const CTakeSound &sound, const std::string &) {
            showSaved();
            return SaveWithProgress(this, sound, path);
        });
    switch (outcome) {
    case WaveRecord::SaveOutcome::Saved:
        showWhereSaved(path);
        return true;
    case WaveRecord::SaveOutcome::NotReleased:
        showSaved();
        MessageBox(deviceNotReleasedText, MessageOkErrorIcon, cannotSaveTitle);
        return false;
    case WaveRecord::SaveOutcome::NotReadBack:
        MessageBox(notReadBackText.arg(path), MessageOkErrorIcon, cannotSaveTitle);
        return false;
    case WaveRecord::SaveOutcome::NoTake:
    case WaveRecord::SaveOutcome::Stopped:
        break;
    }
    return false;
}

// All three values go every time, whichever list changed; a list without a selection gives -1,
// which the recorder refuses.
void MainWindow::formatHandler() {
    if (ui.录音控件->setFormat(ui.组合框1->itemValue(ui.组合框1->currentSelection()),
                               ui.组合框2->itemValue(ui.组合框2->currentSelection()),
                               ui.组合框3->itemValue(ui.组合框3->currentSelection())) == 1)
        keepSettings();
}

void MainWindow::timeTick() {
    m_captionTenth = m_captionClock.elapsed() / timeTickPeriod;
    showTake();
    if (ui.录音控件->deviceLost()) {
        ui.录音音波控件->close();
        showStoppedTake();
        tellOfLostDevice();
        return;
    }
    // Once a recording: the box is modal, and the ticks go on beneath it.
    if (!m_toldOfLostSound && ui.录音控件->lostSoundForWantOfMemory()) {
        m_toldOfLostSound = true;
        MessageBox(lostSoundText, MessageOkErrorIcon, lostSoundTitle);
    }
    // While nobody sees the window no new sound wakes it: the silence is told from here.
    if (ui.录音控件->isCapturing())
        tellOfSilence();
}

void MainWindow::formatSynchronisation() {
    int channels = 0;
    int samplesPerSec = 0;
    int bitsPerSample = 0;
    ui.录音控件->getFormat(&channels, &samplesPerSec, &bitsPerSample);
    SelectItemWithValue(*ui.组合框1, channels);
    SelectItemWithValue(*ui.组合框2, samplesPerSec);
    SelectItemWithValue(*ui.组合框3, bitsPerSample);
}

// A take with sound that no save has written is asked about; 保存 saves it as the 保存 button
// does, 不保存 lets it go with its journal, and 取消, Esc or the box closed leave it as it was,
// still recording if it was. A take with no sound to lose goes with the window unasked; one
// saved since its last sound goes too.
bool MainWindow::mayEndTheTake() {
    WaveRecord &recorder = *ui.录音控件;
    if (!recorder.hasUnsavedSound()) {
        recorder.discardTake();
        return true;
    }
    const int answer = MessageBoxChoice(unsavedTakeText, unsavedTakeTitle,
                                        {saveWord, dontSaveChoice}, cancelChoice);
    if (answer == saveChosen)
        return saveTake();
    if (answer == dontSaveChosen) {
        recorder.discardTake();
        return true;
    }
    return false;
}
