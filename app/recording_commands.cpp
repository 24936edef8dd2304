// The handlers that turn clicks and choices into recorder commands and keep the caption up to
// date, and the format synchronisation of the start-up. The recorder's results are not used: a
// command that fails shows nothing, and the timers are set as if it had gone through.
#include "app/elapsed_time.h"
#include "app/main_window.h"
#include "platform/forms/message_box.h"

namespace {
constexpr int waveformTickPeriod = 1; // as fast as the timers go
constexpr int timeTickPeriod = 100;
constexpr int timerStopped = 0;
constexpr bool overwriteExisting = true; // the dialog has asked the user already
const QString lostSoundText =
    QStringLiteral("内存不足：录音的一部分没能保存在内存里。请保存已录制的声音。");
const QString lostSoundTitle = QStringLiteral("内存不足");

void SelectItemWithValue(ComboBox &list, int value) {
    for (int i = 0; i < list.itemCount(); ++i) {
        if (list.itemValue(i) == value)
            list.setCurrentSelection(i);
    }
}
} // namespace

void MainWindow::startTimers() {
    ui.波形时钟->setPeriod(waveformTickPeriod);
    ui.时间时钟->setPeriod(timeTickPeriod);
}

void MainWindow::stopTimers() {
    ui.波形时钟->setPeriod(timerStopped);
    ui.时间时钟->setPeriod(timerStopped);
}

void MainWindow::recordHandler() {
    m_toldOfLostSound = false;
    m_toldOfJournalTrouble = false;
    ui.录音控件->start();
    // Without the tap there is no waveform and no elapsed time, but the recording goes on.
    if (ui.录音音波控件->isOpen())
        startTimers();
}

void MainWindow::pauseHandler() {
    ui.录音控件->pause();
    stopTimers();
}

void MainWindow::continueHandler() {
    ui.录音控件->continueRecording();
    startTimers();
}

void MainWindow::stopHandler() {
    ui.录音控件->stop();
    stopTimers();
    tellOfJournalTrouble();
}

void MainWindow::saveHandler() {
    if (!ui.通用对话框->open())
        return;
    ui.录音控件->save(ui.通用对话框->fileName(), overwriteExisting);
}

// All three values go every time, whichever list changed; a list without a selection gives -1,
// which the recorder refuses.
void MainWindow::formatHandler() {
    ui.录音控件->setFormat(ui.组合框1->itemValue(ui.组合框1->currentSelection()),
                           ui.组合框2->itemValue(ui.组合框2->currentSelection()),
                           ui.组合框3->itemValue(ui.组合框3->currentSelection()));
}

void MainWindow::timeTick() {
    const qint64 bytePosition = ui.录音控件->bytePosition();
    int channels = 0;
    int samplesPerSec = 0;
    int bitsPerSample = 0;
    ui.录音控件->getFormat(&channels, &samplesPerSec, &bitsPerSample);
    const int byteRate = channels * samplesPerSec * bitsPerSample / 8;
    setWindowTitle(ElapsedTimeCaption(bytePosition, byteRate));
    // Once a recording: the box is modal, and the ticks go on beneath it.
    if (!m_toldOfLostSound && ui.录音控件->lostSoundForWantOfMemory()) {
        m_toldOfLostSound = true;
        MessageBox(lostSoundText, MessageOkErrorIcon, lostSoundTitle);
    }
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
