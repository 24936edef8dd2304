#include "tests/faults/window_driver.h"

#include "tests/support/modal_step.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdlib>

namespace {
constexpr int exposePatienceMs = 5000;
constexpr int pollMs = 10;
} // namespace

WindowDriver::WindowDriver()
    : m_window(std::make_unique<MainWindow>()) {
    emit m_window->created();
    m_window->show();
    QVERIFY2(QTest::qWaitForWindowExposed(m_window.get(), exposePatienceMs),
             "the main window never showed");
}

void WindowDriver::Click(QWidget *button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

bool WindowDriver::WaitForPosition(qint64 bytes, int patienceMs) {
    QElapsedTimer waited;
    waited.start();
    while (recorder().bytePosition() < bytes) {
        if (waited.hasExpired(patienceMs))
            return false;
        QTest::qWait(1);
    }
    return true;
}

void WindowDriver::Step(ComboBox *list, int steps) {
    list->setFocus();
    for (int i = 0; i < std::abs(steps); ++i)
        QTest::keyClick(list, steps < 0 ? Qt::Key_Up : Qt::Key_Down);
}

void WindowDriver::Choose(ComboBox *list, int value) {
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < list->itemCount() && list->itemValue(list->currentSelection()) != value;
         ++i)
        QTest::keyClick(list, Qt::Key_Down);
}

WindowDriver::SaveOutcome WindowDriver::Save(const QString &path,
                                             const std::function<void()> &afterConfirm) {
    SaveOutcome outcome;
    bool dialogDone = false;
    OnNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog != nullptr);
        outcome.dialogShown = true;
        // A question before replacing comes from inside the dialog; yes, replace it.
        OnNextModal(
            [](QWidget *question) {
                // When no question came, this step outlives the save and may meet a later box.
                auto *box = qobject_cast<QMessageBox *>(question);
                if (box != nullptr && box->button(QMessageBox::Yes) != nullptr)
                    box->button(QMessageBox::Yes)->click();
            },
            dialog);
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit != nullptr);
        // The dialog offers the last path it confirmed, selected in its list: the new one must
        // replace both, or Return takes the old one.
        dialog->selectFile(path);
        // The completer would take Return for the name it offers.
        if (edit->completer() != nullptr)
            edit->completer()->popup()->hide();
        QTest::keyClick(edit, Qt::Key_Return);
        dialogDone = true;
        if (afterConfirm)
            afterConfirm();
    });
    // The message box of a failed save comes after the dialog, from the same click.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (dialogDone && box != nullptr && box->isVisible() && box->button(QMessageBox::Ok)) {
            outcome.errorText = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(pollMs);
    Click(m_window->form().保存按钮);
    poll.stop();
    return outcome;
}
