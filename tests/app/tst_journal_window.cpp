// What the real window does about takes kept on disk: the offer, once it shows, of each take a
// copy no longer running left unsaved (saved through the usual dialog, discarded, or kept), and
// the word to the user, as it happens, that its journal could not be written.
#include "app/main_window.h"
#include "platform/files/file_error.h"
#include "platform/forms/file_error_text.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/modal_step.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/sound_file_checks.h"
#include "tests/support/window_driver.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <sys/mount.h>

namespace {

const QString oneSecondName = QStringLiteral("take-1700000000-0.wav");
const QString twoSecondsName = QStringLiteral("take-1700003600-0.wav");
const QByteArray oneSecond = KnownBytes(16000); // mono 8000 Hz 16-bit
const QByteArray twoSeconds = KnownBytes(32000, 2);
constexpr int patienceMs = 10000;

// The offer while the window holds no take, which may bring the take back into it.
QString Question(const QString &seconds, std::time_t startedAt) {
    return QStringLiteral("上次有一段录音没有保存（%1 秒，录于 %2）。\n"
                          "可以先放回窗口里试听，再决定保存还是丢弃。")
        .arg(seconds, QDateTime::fromSecsSinceEpoch(startedAt).toString("yyyy-MM-dd HH:mm"));
}

enum Answer { SaveIt, DiscardIt, CloseWithEsc, SaveButCancel, SaveButFail, HoldIt };

// The next question's text, answered as told once it is on screen; then runs `next`, from
// inside the box's answer, as the questions come one right after the other.
std::shared_ptr<QString> AnswerNextQuestion(Answer answer, std::function<void()> next = {}) {
    auto text = std::make_shared<QString>();
    OnNextModal([text, answer, next](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY2(box != nullptr, modal->metaObject()->className());
        *text = box->text();
        QCOMPARE(box->buttons().size(), 3);
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("保存"));
        switch (answer) {
        case DiscardIt:
        case HoldIt:
            for (QAbstractButton *button : box->buttons())
                if (button->text() ==
                    (answer == DiscardIt ? QStringLiteral("丢弃") : QStringLiteral("先试听")))
                    button->click();
            break;
        case CloseWithEsc:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        default:
            QTest::keyClick(box, Qt::Key_Return); // the default button
            break;
        }
        if (next)
            next();
    });
    return text;
}

} // namespace

class TestJournalWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void eachAnswerToTheOffer_data();
    void eachAnswerToTheOffer();
    void aLeftTakeBroughtBackIntoTheWindow();
    void oneQuestionForEachJournalThatHoldsFramesOldestFirst();
    void aJournalOf48000HzIsOfferedAndSaved();
    void aJournalGivenUpIsToldAtOnceAndOnce();
    void aDiskNearlyFullIsToldAndTheTakeGoesOn();
    void aJournalThatCantBeRemovedIsToldOf_data();
    void aJournalThatCantBeRemovedIsToldOf();

private:
    QString StateFolder() const { return m_state->filePath("tinglan-recorder"); }
    void Plant(const QString &name, const QByteArray &image) {
        QVERIFY(QDir().mkpath(StateFolder()));
        QVERIFY(WriteFile(StateFolder() + u'/' + name, image));
    }

    std::optional<QTemporaryDir> m_state;
    std::optional<QTemporaryDir> m_dir;
};

void TestJournalWindow::initTestCase() {
    ScopedMount::PrivateMounts();
}

void TestJournalWindow::init() {
    m_state.emplace();
    m_dir.emplace();
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
}

void TestJournalWindow::cleanup() {
    m_dir.reset();
    m_state.reset();
}

void TestJournalWindow::eachAnswerToTheOffer_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("journalStays");
    QTest::newRow("保存, then the dialog") << int(SaveIt) << true << false;
    QTest::newRow("丢弃") << int(DiscardIt) << false << false;
    QTest::newRow("the box closed with Esc") << int(CloseWithEsc) << false << true;
    QTest::newRow("保存, then the dialog cancelled") << int(SaveButCancel) << false << true;
    QTest::newRow("保存, and the save fails") << int(SaveButFail) << false << true;
}

void TestJournalWindow::eachAnswerToTheOffer() {
    QFETCH(int, answer);
    QFETCH(bool, saved);
    QFETCH(bool, journalStays);
    // Its header lags the data, as a journal's may after a crash.
    const QByteArray journal = WavImage(1, 8000, 16, oneSecond, 0);
    Plant(oneSecondName, journal);
    const QString folder = m_dir->filePath("录音");
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + "/找回的.wav";

    const std::shared_ptr<QString> question = AnswerNextQuestion(Answer(answer));
    std::shared_ptr<bool> dialogTook;
    std::shared_ptr<QString> error;
    auto dialogShown = std::make_shared<bool>(false);
    auto offeredName = std::make_shared<QString>();
    if (answer == SaveButCancel) {
        OnNextModal([dialogShown, offeredName](QWidget *modal) {
            *dialogShown = qobject_cast<QFileDialog *>(modal) != nullptr;
            if (auto *edit = modal->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                *offeredName = edit->text();
            modal->close();
        });
    } else if (answer == SaveIt || answer == SaveButFail) {
        DialogSteps steps;
        steps.afterConfirm = [&, answer] {
            *dialogShown = true;
            if (answer == SaveButFail) {
                QVERIFY(QDir(folder).removeRecursively());
                error = ReadNextMessageBox();
            }
        };
        dialogTook = OnNextSaveDialog(target, steps);
    }
    MainWindow window;
    StartAsTheProgramDoes(window);
    QTRY_VERIFY_WITH_TIMEOUT(!question->isEmpty(), patienceMs);
    QCOMPARE(*question, Question("1", 1700000000));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeModalWidget(), nullptr, patienceMs);
    QCOMPARE(*dialogShown, answer == SaveIt || answer == SaveButCancel || answer == SaveButFail);
    // A name made from the take's own start.
    if (answer == SaveButCancel)
        QCOMPARE(*offeredName, QDateTime::fromSecsSinceEpoch(1700000000)
                                   .toString(QStringLiteral("'录音 'yyyy-MM-dd HH-mm-ss'.wav'")));

    if (saved)
        QCOMPARE(ReadAll(target), WavImage(1, 8000, 16, oneSecond));
    else
        QVERIFY(!QFileInfo::exists(target));
    if (answer == SaveButFail) {
        QVERIFY(error != nullptr);
        QVERIFY2(error->contains(FileErrorCauseText(FileErrorCause::BadPath)), qPrintable(*error));
        QVERIFY2(error->contains(target), qPrintable(*error));
    }
    QCOMPARE(QFileInfo::exists(StateFolder() + u'/' + oneSecondName), journalStays);
    if (journalStays)
        QCOMPARE(ReadAll(StateFolder() + u'/' + oneSecondName), journal);
    // The window is as after any start.
    const Ui::MainWindow &ui = window.form();
    QCOMPARE(window.windowTitle(), programName);
    QCOMPARE(ui.录音控件->bytePosition(), qint64(-1));
    QCOMPARE(ui.录音控件->isRecording(), 0);
    QCOMPARE(ui.组合框2->currentText(), QStringLiteral("8000Hz"));
    QCOMPARE(ui.通用对话框->fileName(), QString());
    // No take held: a format may be chosen and a take begun, nothing else.
    for (const QWidget *control :
         std::initializer_list<const QWidget *>{ui.组合框1, ui.组合框2, ui.组合框3, ui.录音按钮})
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    for (const QWidget *control :
         std::initializer_list<const QWidget *>{ui.暂停按钮, ui.继续按钮, ui.停止按钮, ui.保存按钮})
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
}

// 先试听: the take is held in the window as a stopped one, its length in the caption, ready to play
// and save; closing asks as for any unsaved take; a save writes it whole and its journal goes.
void TestJournalWindow::aLeftTakeBroughtBackIntoTheWindow() {
    Plant(oneSecondName, WavImage(1, 8000, 16, oneSecond, 0));
    const std::shared_ptr<QString> question = AnswerNextQuestion(HoldIt);
    MainWindow window;
    StartAsTheProgramDoes(window);
    QTRY_VERIFY_WITH_TIMEOUT(!question->isEmpty(), patienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeModalWidget(), nullptr, patienceMs);
    const Ui::MainWindow &ui = window.form();
    WaveRecord &recorder = *ui.录音控件;
    QVERIFY(recorder.holdsTake());
    QVERIFY(recorder.hasUnsavedSound());
    QCOMPARE(recorder.takeBytes(), qint64(oneSecond.size()));
    QCOMPARE(window.windowTitle(), elapsedPrefix + QStringLiteral("1"));
    QCOMPARE(ui.位置标签->text(), QStringLiteral("00:00 / 00:01"));
    for (const QWidget *control :
         std::initializer_list<const QWidget *>{ui.保存按钮, ui.试听按钮, ui.位置滑块, ui.录音按钮})
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    QVERIFY(!ui.停止按钮->isEnabled());
    QVERIFY(QFileInfo::exists(StateFolder() + u'/' + oneSecondName));

    // Closing asks first; 取消 keeps it.
    std::shared_ptr<CloseQuestion> asked = AnswerNextCloseQuestion(QStringLiteral("取消"), &window);
    window.close();
    QTRY_VERIFY(asked->asked);
    QVERIFY(window.isVisible());
    QVERIFY(recorder.holdsTake());

    const QString target = m_dir->filePath(QStringLiteral("找回的.wav"));
    SaveThroughDialog(window, target);
    QCOMPARE(ReadAll(target), WavImage(1, 8000, 16, oneSecond));
    QVERIFY(!QFileInfo::exists(StateFolder() + u'/' + oneSecondName));
    QVERIFY(!recorder.hasUnsavedSound());
}

void TestJournalWindow::oneQuestionForEachJournalThatHoldsFramesOldestFirst() {
    Plant(twoSecondsName, WavImage(1, 8000, 16, twoSeconds));
    Plant(oneSecondName, WavImage(1, 8000, 16, oneSecond));
    Plant("take-1700001800-0.wav", "not a WAV at all, and of no format to read sound by");
    Plant("take-1700002000-0.wav", WavImage(2, 44100, 16, {}));
    auto second = std::make_shared<QString>();
    const std::shared_ptr<QString> first =
        AnswerNextQuestion(DiscardIt, [&second] { second = AnswerNextQuestion(DiscardIt); });
    MainWindow window;
    StartAsTheProgramDoes(window);
    QTRY_VERIFY_WITH_TIMEOUT(!second->isEmpty(), patienceMs);
    QCOMPARE(*first, Question("1", 1700000000));
    QCOMPARE(*second, Question("2", 1700003600));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeModalWidget(), nullptr, patienceMs);
    QTest::qWait(300); // no third question comes
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // The one whose header can't be read is kept aside, the empty one is gone.
    QCOMPARE(Listing(StateFolder()), QStringList{"damaged-take-1700001800-0.wav"});
}

// The rate the desktop runs at is one of the recorder's: its journal is offered, not kept aside,
// and saved as any take is, as FLAC too.
void TestJournalWindow::aJournalOf48000HzIsOfferedAndSaved() {
    const QByteArray sound = KnownBytes(48000 * 4 * 3 / 2, 4); // 1.5 s of stereo 16-bit
    Plant(oneSecondName, WavImage(2, 48000, 16, sound));
    const QString target = m_dir->filePath(QStringLiteral("找回的.flac"));
    const std::shared_ptr<QString> question = AnswerNextQuestion(SaveIt);
    const std::shared_ptr<bool> dialogTook = OnNextSaveDialog(target);
    MainWindow window;
    StartAsTheProgramDoes(window);
    QTRY_VERIFY_WITH_TIMEOUT(!question->isEmpty(), patienceMs);
    QCOMPARE(*question, Question("1.5", 1700000000));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeModalWidget(), nullptr, patienceMs);
    QVERIFY(*dialogTook);
    const DecodedFlac flac = DecodeFlac(target, 16);
    QVERIFY2(flac.error.isEmpty(), qPrintable(flac.error));
    QCOMPARE(flac.rate, 48000);
    QCOMPARE(flac.channels, 2);
    QVERIFY(flac.samples == sound);
    QVERIFY(!QFileInfo::exists(StateFolder() + u'/' + oneSecondName));
}

// The journal's disk has room for less than ten minutes of the take: told once, while the take
// goes on; and once the disk is full, the take goes on in memory and the stop says so.
// The disk fills fast (the file plugin runs ahead of real time): first told that it is nearly
// full, and of which folder, then at once that the journal is given up, both while the take goes
// on; nothing more at the pause or the stop, and the take is whole.
void TestJournalWindow::aDiskNearlyFullIsToldAndTheTakeGoesOn() {
    const auto mount = ScopedMount::Tmpfs(m_state->path(), "4m");
    if (!mount)
        QSKIP("this process may not mount a file system: no nearly full disk measured");
    const QByteArray source = KnownBytes(12 << 20);
    AlsaFileSource alsa(source);
    WindowDriver driver;
    BoxAnswerer answerer;
    driver.Record();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 2, patienceMs);
    QVERIFY(driver.recorder().isCapturing()); // told while the take goes on
    // The second box may come on top of the first, and be answered first.
    const QRegularExpression lowDisk(
        QStringLiteral("^磁盘空间不足：(.+) 所在的磁盘还能录制约 (\\d+) 分钟。$"));
    const int lowDiskBox = answerer.boxes.indexOf(lowDisk);
    QVERIFY2(lowDiskBox >= 0, qPrintable(answerer.boxes.join(u'|')));
    const QRegularExpressionMatch match = lowDisk.match(answerer.boxes[lowDiskBox]);
    QCOMPARE(match.captured(1), StateFolder());
    QVERIFY(match.captured(2).toInt() <= 4); // 4 MiB at 16000 bytes a second
    QCOMPARE(driver.recorder().journalTrouble(), JournalTrouble::FileFailed);
    const QString givenUp = answerer.boxes[1 - lowDiskBox];
    QVERIFY2(givenUp.contains(QStringLiteral("只保存在内存里")), qPrintable(givenUp));
    QVERIFY(driver.recorder().isCapturing());
    driver.Pause();
    QTest::qWait(300);
    driver.Stop();
    QTest::qWait(300);
    QCOMPARE(answerer.boxes.size(), 2); // told once only
    const QString path = m_dir->filePath("take.wav");
    const WindowDriver::SaveOutcome outcome = driver.Save(path);
    QCOMPARE(outcome.errorText, QString());
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QVERIFY(wav.data.size() >= 4 << 20); // more than the disk held
    QVERIFY(AgreesWithSource(wav.data, source));
}

// Told in the window's language, once, as soon as the journal is given up, while the take goes
// on; nothing more at the pause or the stop.
void TestJournalWindow::aJournalGivenUpIsToldAtOnceAndOnce() {
    AlsaFileSource source(KnownBytes(8 << 20));
    QVERIFY(WriteFile(StateFolder(), "a file where the folder should be"));
    WindowDriver driver;
    const std::shared_ptr<QString> told = ReadNextMessageBox(&driver.window());
    driver.Record();
    QTRY_VERIFY_WITH_TIMEOUT(!told->isEmpty(), patienceMs);
    QVERIFY(driver.recorder().isCapturing());
    QCOMPARE(driver.recorder().journalTrouble(), JournalTrouble::FileFailed);
    QVERIFY2(told->contains(QStringLiteral("只保存在内存里")), qPrintable(*told));
    QVERIFY2(told->contains(StateFolder()), qPrintable(*told));
    QVERIFY(WaitForPosition(driver.recorder(), 64 << 10, patienceMs));

    {
        BoxAnswerer answerer;
        driver.Pause();
        QTest::qWait(300);
        driver.Stop();
        QTest::qWait(300);
        QCOMPARE(answerer.boxes, QStringList{});
    }
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // The take is whole in memory all the same.
    const QString path = m_dir->filePath("take.wav");
    const WindowDriver::SaveOutcome outcome = driver.Save(path);
    QVERIFY(outcome.dialogShown);
    QCOMPARE(outcome.errorText, QString());
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QVERIFY(wav.data.size() >= 64 << 10);
    QVERIFY(AgreesWithSource(wav.data, KnownBytes(8 << 20)));
}

void TestJournalWindow::aJournalThatCantBeRemovedIsToldOf_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("丢弃") << int(DiscardIt);
    QTest::newRow("保存, then the dialog") << int(SaveIt);
}

// The folder is read-only (a bind mount over it): the journal stays, and would be offered again
// at the next start; the user is told so, with where it is.
void TestJournalWindow::aJournalThatCantBeRemovedIsToldOf() {
    QFETCH(int, answer);
    Plant(oneSecondName, WavImage(1, 8000, 16, oneSecond));
    // Private already, as the program makes it: a read-only folder can't be narrowed.
    QVERIFY(QFile::setPermissions(StateFolder(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const auto mount = ScopedMount::BindOverItself(StateFolder());
    if (!mount || !mount->MakeReadOnly(MS_BIND))
        QSKIP("this process may not mount a file system: no journal that can't be removed "
              "measured");
    const QString target = m_dir->filePath("找回的.wav");
    const std::shared_ptr<QString> question = AnswerNextQuestion(Answer(answer));
    std::shared_ptr<bool> dialogTook;
    if (answer == SaveIt)
        dialogTook = OnNextSaveDialog(target);
    BoxAnswerer answerer;
    MainWindow window;
    StartAsTheProgramDoes(window);
    QTRY_VERIFY_WITH_TIMEOUT(!question->isEmpty(), patienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1, patienceMs);
    const QString path = StateFolder() + u'/' + oneSecondName;
    QCOMPARE(answerer.boxes[0],
             QStringLiteral("没能删除这段录音的备份：\n%1\n下次启动时还会再问一次。").arg(path));
    QVERIFY(QFileInfo::exists(path));
    if (answer == SaveIt)
        QCOMPARE(ReadAll(target), WavImage(1, 8000, 16, oneSecond));
}

QTEST_MAIN(TestJournalWindow)
#include "tst_journal_window.moc"
