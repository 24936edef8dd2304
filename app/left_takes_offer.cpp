// What the window does about takes that are only on disk: the offer, after the window shows, of
// each take that a copy no longer running left unsaved, and the word to the user when the take
// being recorded can't be kept on disk as it goes, or soon won't be.
#include "app/elapsed_time.h"
#include "app/main_window.h"
#include "app/save_with_progress.h"
#include "app/save_words.h"
#include "app/take_name.h"

#include "capture/left_takes.h"
#include "platform/forms/file_error_text.h"
#include "platform/forms/handler_edge.h"
#include "platform/forms/message_box.h"

#include <QDateTime>
#include <QFile>

#include <memory>

namespace {

// The question on a line of its own, so that the box never wraps its last word alone.
const QString leftTakeText =
    QStringLiteral("上次有一段录音没有保存（%1 秒，录于 %2）。\n要现在保存吗？");
const QString leftTakeHeldText = QStringLiteral(
    "上次有一段录音没有保存（%1 秒，录于 %2）。\n可以先放回窗口里试听，再决定保存还是丢弃。");
const QString discardChoice = QStringLiteral("丢弃");
const QString holdChoice = QStringLiteral("先试听");
constexpr int saveChosen = 0;
constexpr int discardChosen = 1;
constexpr int holdChosen = 2;
const QString recordedAtFormat = QStringLiteral("yyyy-MM-dd HH:mm");

const QString journalTitle = QStringLiteral("录音备份");
const QString journalKeptOnlyInMemory = QStringLiteral(
    "录音照常进行，但从现在起只保存在内存里：程序意外退出或断电时会丢失，请及时保存。");
const QString lowDiskText = QStringLiteral("磁盘空间不足：%1 所在的磁盘还能录制约 %2 分钟。");
const QString lowDiskLastMinuteText =
    QStringLiteral("磁盘空间不足：%1 所在的磁盘还能录制不到 1 分钟。");
const QString notRemovedText =
    QStringLiteral("没能删除这段录音的备份：\n%1\n下次启动时还会再问一次。");

QString LeftTakeText(const QString &text, const CLeftTake &take) {
    const double seconds = double(take.frames) / take.format.nSamplesPerSec;
    return text.arg(SecondsText(RoundToHundredths(seconds)),
                    QDateTime::fromSecsSinceEpoch(take.startedAt).toString(recordedAtFormat));
}

QString JournalTroubleText(JournalTrouble trouble, const std::optional<FileError> &error) {
    QString why;
    switch (trouble) {
    case JournalTrouble::NoFolder:
        why = QStringLiteral("没有地方写录音的备份：XDG_STATE_HOME 和 HOME 都没有设置。");
        break;
    case JournalTrouble::FileFailed:
        why = error ? QStringLiteral("录音的备份没能写到磁盘上：%1\n%2\n")
                          .arg(FileErrorCauseText(error->cause()),
                               QFile::decodeName(QByteArray::fromStdString(error->path())))
                    : QStringLiteral("录音的备份没能写到磁盘上。");
        break;
    case JournalTrouble::NoRoom:
        why = QStringLiteral("内存不足，没能给录音写备份。");
        break;
    case JournalTrouble::None:
        break;
    }
    return why + journalKeptOnlyInMemory;
}

} // namespace

void MainWindow::offerLeftTakes() {
    const auto left = std::make_shared<const CLeftTakes>(WaveRecord::journalFolder());
    for (const CLeftTake &take : left->Takes())
        RunHandler([&] { offerLeftTake(left, take); });
}

// Closing the box, cancelling the dialog or the save, or a save that fails keeps the journal for
// the next start. The dialog offers a name from the take's own start, and is left with the name it
// had, as after any start. 先试听, while the window holds no take, brings the take back into it as
// the take held, stopped, its length in the caption: it plays, saves and is asked about on closing
// as any unsaved take, and its journal goes once it is saved or let go.
void MainWindow::offerLeftTake(const std::shared_ptr<const CLeftTakes> &left,
                               const CLeftTake &take) {
    WaveRecord &recorder = *ui.录音控件;
    const bool mayHold = !recorder.holdsTake();
    const int choice =
        mayHold ? MessageBoxChoice(LeftTakeText(leftTakeHeldText, take), unsavedTakeTitle,
                                   {saveWord, discardChoice, holdChoice})
                : MessageBoxChoice(LeftTakeText(leftTakeText, take), unsavedTakeTitle,
                                   {saveWord, discardChoice});
    if (choice == discardChosen) {
        removeLeftTake(*left, take);
        return;
    }
    if (mayHold && choice == holdChosen) {
        recorder.holdLeftTake(left->Sound(take), QDateTime::fromSecsSinceEpoch(take.startedAt),
                              [this, left, take] { return removeLeftTake(*left, take); });
        showStoppedTake();
        ui.试听按钮->setFocus();
        return;
    }
    if (choice != saveChosen)
        return;
    CommonDlg &dialog = *ui.通用对话框;
    const QString nameBefore = dialog.fileName();
    struct RestoreName {
        CommonDlg &dialog;
        QString name;
        ~RestoreName() { dialog.setFileName(name); }
    } restore{dialog, nameBefore};
    dialog.offerName(TakeFileName(QDateTime::fromSecsSinceEpoch(take.startedAt)));
    if (!dialog.open())
        return;
    if (SaveWithProgress(this, left->Sound(take), dialog.fileName()))
        removeLeftTake(*left, take);
}

// A journal that stays would be offered again at the next start: the user is told why.
bool MainWindow::removeLeftTake(const CLeftTakes &left, const CLeftTake &take) {
    if (left.Remove(take))
        return true;
    MessageBox(notRemovedText.arg(QFile::decodeName(QByteArray::fromStdString(left.PathOf(take)))),
               MessageOkErrorIcon, unsavedTakeTitle);
    return false;
}

// The journal tells it once a take, and the take goes on beneath the box.
void MainWindow::tellOfLowDisk(qint64 minutesLeft, const QString &folder) {
    MessageBox(minutesLeft > 0 ? lowDiskText.arg(folder).arg(minutesLeft)
                               : lowDiskLastMinuteText.arg(folder),
               MessageOkErrorIcon, journalTitle);
}

// Once a take, as soon as the journal is given up: the take goes on beneath the box, in memory.
void MainWindow::tellOfJournalTrouble() {
    WaveRecord &recorder = *ui.录音控件;
    const JournalTrouble trouble = recorder.journalTrouble();
    if (m_toldOfJournalTrouble || trouble == JournalTrouble::None)
        return;
    m_toldOfJournalTrouble = true;
    MessageBox(JournalTroubleText(trouble, recorder.journalError()), MessageOkErrorIcon,
               journalTitle);
}
