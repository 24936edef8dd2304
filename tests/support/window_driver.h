// Drives the program's window as a user does: started as the start routine starts it, the
// drop-downs opened and an item chosen, the buttons clicked, the save dialog typed into, the
// message boxes answered, and the caption read.
#pragma once

#include "app/main_window.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

// The window's created event and its show, as the start routine gives them, at the program's
// first run: no settings kept from an earlier window.
void StartAsTheProgramDoes(MainWindow &window);
// The same with the settings an earlier window kept, as at a later run.
void StartAgainAsTheProgramDoes(MainWindow &window);

// Opens the list with a click and clicks the item with that text.
void PickWithMouse(ComboBox *list, const QString &text);
// Opens the list with the keyboard, walks to the item with the arrow keys and takes it with
// Enter.
void PickWithKeys(ComboBox *list, const QString &text);

void Click(QAbstractButton *button);

// What a click brought up besides what it did: the text of every message box it showed, each
// answered with OK, and how many other modal windows (a file dialog) it opened, each cancelled.
struct ClickOutcome {
    QStringList boxes;
    int otherModals = 0;
};
ClickOutcome ClickAndAnswer(QAbstractButton *button);
// Every message box shown while the object lives, answered with OK and its text kept: for boxes
// that the timers' ticks show, outside any click.
class BoxAnswerer {
public:
    BoxAnswerer();
    QStringList boxes;
    QList<qint64> shownAtMs; // when each was seen, in milliseconds since the object was made

private:
    QTimer m_poll;
    QElapsedTimer m_clock;
};

inline const QString programName = QStringLiteral("汀岚音频录音软件");
inline const QString elapsedPrefix = QStringLiteral("已经录制时间(秒):");

// The seconds that the caption shows, when it shows the elapsed time written as the time tick
// writes it (at most two decimals); NaN otherwise, which fails any check made on it.
double CaptionSeconds(const QWidget &window);
// Whether `shown` is `seconds` to the hundredth: within half a hundredth, and a hair more, since a
// length of 2.215 s shows as 2.22, which the arithmetic puts a hair more than that away.
bool ShowsToTheHundredth(double shown, double seconds);

// Clicks 保存 and, in the dialog, types `path` and confirms it with Enter. `beforeEnter` runs
// just before that Enter (to answer a question the dialog will ask); `afterConfirm` as soon as the
// dialog has taken the path, before the window's save goes on. Fails the test when the dialog does
// not take the path.
struct DialogSteps {
    std::function<void(QWidget *dialog)> beforeEnter;
    std::function<void()> afterConfirm;
};
void SaveThroughDialog(MainWindow &window, const QString &path, const DialogSteps &steps = {});
// The entries of the window's save dialog, for ChooseFileType.
enum SaveDialogType { WavType, FlacType, OpusType, Mp3Type };
// The same steps in the next save dialog other than `notThis`, however it was opened; the flag
// turns true once the dialog has taken the path.
std::shared_ptr<bool> OnNextSaveDialog(const QString &path, const DialogSteps &steps = {},
                                       QWidget *notThis = nullptr);

// The text of the next message box other than `notThis` (a save's progress dialog passed over),
// which is then answered with `button`; read it once the box has come and gone.
std::shared_ptr<QString> ReadNextMessageBox(QWidget *notThis = nullptr,
                                            QMessageBox::StandardButton button = QMessageBox::Ok);

// The question the window asks before it ends a take: what it said, its buttons in the order
// shown and its default; `asked` once it came and was answered.
struct CloseQuestion {
    bool asked = false;
    QString text;
    QStringList buttons;
    QString defaultButton;
};
inline const QString closeQuestionText = QStringLiteral("录音还没有保存。要保存吗？");
// Answers the next message box other than `notThis` with the button that reads `answer` ("保存",
// "不保存", "取消"), or with Esc when `answer` is empty; none once the answer has been let go.
std::shared_ptr<CloseQuestion> AnswerNextCloseQuestion(const QString &answer,
                                                       QWidget *notThis = nullptr);

// Key presses that carry the text, as an input method delivers Chinese.
void Type(QWidget *widget, const QString &text);

// Waits, with the window's events running, until the recorder has captured `bytes`.
bool WaitForPosition(WaveRecord &recorder, qint64 bytes, int patienceMs);

// Moves the list's selection by `steps` (negative: up) with the arrow keys, the list closed.
void StepWithKeys(ComboBox *list, int steps);
// Picks the item whose value is `value` with the keys Home and Down, the list closed.
void ChooseValueWithKeys(ComboBox *list, int value);

// A window of the program, built as the start routine builds it and shown, with its controls at
// hand by what they do.
class WindowDriver {
public:
    WindowDriver();

    MainWindow &window() { return *m_window; }
    WaveRecord &recorder() { return *m_window->form().录音控件; }

    // 录音; a take held that no save has written is let go, 不保存 answered to the question.
    void Record();
    void Pause() { Click(m_window->form().暂停按钮); }
    void Continue() { Click(m_window->form().继续按钮); }
    void Stop() { Click(m_window->form().停止按钮); }

    struct SaveOutcome {
        bool dialogShown = false;
        QString errorText; // the message box's text; empty when none was shown
    };
    // Saves through the dialog to `path`, saying yes when it asks before replacing; runs
    // afterConfirm once the dialog has taken the path, and answers the message box of a failed
    // save if one comes.
    SaveOutcome Save(const QString &path, const std::function<void()> &afterConfirm = {});

private:
    std::unique_ptr<MainWindow> m_window;
};
