#include "tests/support/window_driver.h"

#include "app/recorder_settings.h"
#include "tests/support/modal_step.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
constexpr int patienceMs = 5000;
constexpr int releaseMarginMs = 100;
constexpr int moveStepMs = 20;
constexpr int answerPollMs = 10;
} // namespace

void StartAsTheProgramDoes(MainWindow &window) {
    QFile::remove(RecorderSettings::filePath());
    StartAgainAsTheProgramDoes(window);
}

void StartAgainAsTheProgramDoes(MainWindow &window) {
    emit window.created();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

void PickWithMouse(ComboBox *list, const QString &text) {
    const int row = list->findText(text);
    QVERIFY2(row >= 0, qPrintable(text));
    QTest::mouseClick(list, Qt::LeftButton);
    QAbstractItemView *view = list->view();
    QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), patienceMs);
    // The list ignores a release that comes at once after the press that opened it.
    QTest::qWait(QApplication::doubleClickInterval() + releaseMarginMs);
    // Over the item first, as a hand moves there: the list takes the item under the pointer.
    // A move that reaches the list before it has taken the pointer is lost, so the hand goes
    // on moving over the item until the list follows.
    const QPoint item = view->visualRect(view->model()->index(row, 0)).center();
    QElapsedTimer moving;
    moving.start();
    for (int nudge = 0; view->currentIndex().row() != row && !moving.hasExpired(patienceMs);
         nudge ^= 1) {
        QTest::mouseMove(view->viewport(), item + QPoint(nudge, 0));
        QTest::qWait(moveStepMs);
    }
    QCOMPARE(view->currentIndex().row(), row);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item);
    QTRY_VERIFY_WITH_TIMEOUT(!view->isVisible(), patienceMs);
}

void PickWithKeys(ComboBox *list, const QString &text) {
    const int row = list->findText(text);
    QVERIFY2(row >= 0, qPrintable(text));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
    QAbstractItemView *view = list->view();
    QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), patienceMs);
    const int from = std::max(view->currentIndex().row(), 0);
    for (int i = from; i < row; ++i)
        QTest::keyClick(view, Qt::Key_Down);
    for (int i = from; i > row; --i)
        QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!view->isVisible(), patienceMs);
}

void Click(QAbstractButton *button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

void WindowDriver::Record() {
    // Armed for any take held: one that has just begun may have its first sound by the time the
    // click is handled, and a question that never comes answers nothing once let go.
    std::shared_ptr<CloseQuestion> question;
    if (recorder().holdsTake())
        question = AnswerNextCloseQuestion(QStringLiteral("不保存"));
    Click(m_window->form().录音按钮);
}

ClickOutcome ClickAndAnswer(QAbstractButton *button) {
    ClickOutcome outcome;
    // A modal window runs an event loop of its own inside the click: the poll runs in it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&outcome] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible())
            return;
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (box != nullptr && box->button(QMessageBox::Ok) != nullptr) {
            outcome.boxes << box->text();
            box->button(QMessageBox::Ok)->click();
        } else {
            ++outcome.otherModals;
            modal->close();
        }
    });
    poll.start(answerPollMs);
    Click(button);
    return outcome;
}

BoxAnswerer::BoxAnswerer() {
    m_clock.start();
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible() && box->button(QMessageBox::Ok) != nullptr) {
            boxes << box->text();
            shownAtMs << m_clock.elapsed();
            box->button(QMessageBox::Ok)->click();
        }
    });
    m_poll.start(answerPollMs);
}

double CaptionSeconds(const QWidget &window) {
    static const QRegularExpression written(QStringLiteral("^-?[0-9]+(\\.[0-9]{1,2})?$"));
    const QString caption = window.windowTitle();
    if (!caption.startsWith(elapsedPrefix))
        return qQNaN();
    const QString text = caption.mid(elapsedPrefix.size());
    if (!written.match(text).hasMatch())
        return qQNaN();
    return text.toDouble();
}

bool ShowsToTheHundredth(double shown, double seconds) {
    return std::abs(shown - seconds) <= 0.005 + 1e-9;
}

void Type(QWidget *widget, const QString &text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

std::shared_ptr<bool> OnNextSaveDialog(const QString &path, const DialogSteps &steps,
                                       QWidget *notThis) {
    auto taken = std::make_shared<bool>(false);
    OnNextModal(
        [taken, path, steps](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY2(dialog != nullptr, modal->metaObject()->className());
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit != nullptr);
            // As the user has it: the dialog active and the name field focused. Unfocused, the
            // dialog keeps selecting each folder of a path as it is typed, and takes the first.
            // Qt's own activation, not the X server's, which other tests' windows may take.
            QApplication::setActiveWindow(dialog);
            edit->setFocus();
            QVERIFY(edit->hasFocus());
            edit->selectAll();
            Type(edit, path);
            // While the completer offers names it holds the keyboard: Enter goes to its list,
            // which closes and hands the key on to the name field.
            QWidget *popup = edit->completer() != nullptr ? edit->completer()->popup() : nullptr;
            if (steps.beforeEnter)
                steps.beforeEnter(dialog);
            QTest::keyClick(popup != nullptr && popup->isVisible() ? popup : edit, Qt::Key_Return);
            if (dialog->isVisible()) {
                const QString left = edit->text();
                dialog->reject();
                QFAIL(qPrintable(QStringLiteral("the dialog did not take the path; it holds ") +
                                 left));
            }
            *taken = true;
            if (steps.afterConfirm)
                steps.afterConfirm();
        },
        notThis);
    return taken;
}

void SaveThroughDialog(MainWindow &window, const QString &path, const DialogSteps &steps) {
    const std::shared_ptr<bool> taken = OnNextSaveDialog(path, steps, &window);
    Click(window.form().保存按钮);
    QVERIFY2(*taken, "the save dialog did not open or did not take the path");
}

namespace {
// The box's text into text once it comes; a save's progress dialog on the way is passed over, as
// the box of a failed save comes once the save has ended.
void ReadBoxInto(std::shared_ptr<QString> text, QWidget *notThis,
                 QMessageBox::StandardButton button) {
    OnNextModal(
        [text, button](QWidget *modal) {
            if (qobject_cast<QProgressDialog *>(modal) != nullptr) {
                ReadBoxInto(text, modal, button);
                return;
            }
            auto *box = qobject_cast<QMessageBox *>(modal);
            QVERIFY2(box != nullptr, modal->metaObject()->className());
            *text = box->text();
            QVERIFY(box->button(button) != nullptr);
            box->button(button)->click();
        },
        notThis);
}
} // namespace

std::shared_ptr<QString> ReadNextMessageBox(QWidget *notThis, QMessageBox::StandardButton button) {
    auto text = std::make_shared<QString>();
    ReadBoxInto(text, notThis, button);
    return text;
}

std::shared_ptr<CloseQuestion> AnswerNextCloseQuestion(const QString &answer, QWidget *notThis) {
    auto question = std::make_shared<CloseQuestion>();
    // Given up once the caller lets go of the answer: a question that never came must not answer
    // a later test's box.
    OnNextModal(
        [asked = std::weak_ptr<CloseQuestion>(question), answer](QWidget *modal) {
            const std::shared_ptr<CloseQuestion> seen = asked.lock();
            if (seen == nullptr)
                return;
            auto *box = qobject_cast<QMessageBox *>(modal);
            QVERIFY2(box != nullptr, modal->metaObject()->className());
            seen->text = box->text();
            // In the order the box lays them out, left to right.
            QList<QAbstractButton *> shown = box->buttons();
            std::sort(shown.begin(), shown.end(), [](QAbstractButton *a, QAbstractButton *b) {
                return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
            });
            QAbstractButton *chosen = nullptr;
            for (QAbstractButton *button : shown) {
                seen->buttons << button->text();
                if (button->text() == answer)
                    chosen = button;
            }
            if (box->defaultButton() != nullptr)
                seen->defaultButton = box->defaultButton()->text();
            seen->asked = true;
            if (answer.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            QVERIFY2(chosen != nullptr, qPrintable(seen->buttons.join(u' ')));
            chosen->click();
        },
        notThis);
    return question;
}

bool WaitForPosition(WaveRecord &recorder, qint64 bytes, int patienceMs) {
    QElapsedTimer waited;
    waited.start();
    while (recorder.bytePosition() < bytes) {
        if (waited.hasExpired(patienceMs))
            return false;
        QTest::qWait(1);
    }
    return true;
}

void StepWithKeys(ComboBox *list, int steps) {
    list->setFocus();
    for (int i = 0; i < std::abs(steps); ++i)
        QTest::keyClick(list, steps < 0 ? Qt::Key_Up : Qt::Key_Down);
}

void ChooseValueWithKeys(ComboBox *list, int value) {
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < list->itemCount() && list->itemValue(list->currentSelection()) != value;
         ++i)
        QTest::keyClick(list, Qt::Key_Down);
}

WindowDriver::WindowDriver()
    : m_window(std::make_unique<MainWindow>()) {
    StartAsTheProgramDoes(*m_window);
}

WindowDriver::SaveOutcome WindowDriver::Save(const QString &path,
                                             const std::function<void()> &afterConfirm) {
    SaveOutcome outcome;
    DialogSteps steps;
    steps.beforeEnter = [](QWidget *dialog) {
        // A question before replacing comes from inside the dialog: yes, replace it. When none
        // comes, this step outlives the save and may meet a later box.
        OnNextModal(
            [](QWidget *question) {
                auto *box = qobject_cast<QMessageBox *>(question);
                if (box != nullptr && box->button(QMessageBox::Yes) != nullptr)
                    box->button(QMessageBox::Yes)->click();
            },
            dialog);
    };
    steps.afterConfirm = [&] {
        outcome.dialogShown = true;
        if (afterConfirm)
            afterConfirm();
    };
    // The message box of a failed save comes after the dialog, from the same click.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (outcome.dialogShown && box != nullptr && box->isVisible() &&
            box->button(QMessageBox::Ok) != nullptr) {
            outcome.errorText = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(answerPollMs);
    SaveThroughDialog(*m_window, path, steps);
    poll.stop();
    return outcome;
}
