/*
 * Runs the two application-modal boxes on the stack, blocking in exec() until the user answers.
 * The plain box returns one fixed value, while the choice box maps the clicked button back to its
 * index in the caller's list. Both call ReturnFocusAfterDialogs before their box is made.
 */
#include "platform/forms/message_box.h"

#include "platform/forms/focus_return.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

namespace {

// A box whose Esc and close button answer "none of these" rather than picking a button.
class ChoiceBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    // QMessageBox ignores Esc when it finds no escape button; reject() ends exec() with no clicked
    // button.
    void keyPressEvent(QKeyEvent *event) override {
        if (event->matches(QKeySequence::Cancel)) {
            reject();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    // Skips QMessageBox::closeEvent, which would refuse to close without an escape button or
    // record that button as clicked.
    void closeEvent(QCloseEvent *event) override { QDialog::closeEvent(event); }
};

} // namespace

int MessageBox(const QString &text, int code, const QString &title) {
    ReturnFocusAfterDialogs();
    QMessageBox box(code == MessageOkErrorIcon ? QMessageBox::Critical : QMessageBox::NoIcon, title,
                    text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return MessageBoxOkPressed;
}

int MessageBoxChoice(const QString &text, const QString &title, const QStringList &choices,
                     const QString &cancel) {
    ReturnFocusAfterDialogs();
    ChoiceBox box(QMessageBox::Question, title, text, QMessageBox::NoButton);
    QList<QPushButton *> buttons;
    for (const QString &choice : choices)
        buttons << box.addButton(choice, buttons.isEmpty() ? QMessageBox::AcceptRole
                                                           : QMessageBox::DestructiveRole);
    if (!cancel.isEmpty())
        box.addButton(cancel, QMessageBox::RejectRole);
    if (!buttons.isEmpty())
        box.setDefaultButton(buttons.first());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // Closing gives a null button and the cancel button is not in the list, so both yield -1. With
    // two choices, the second gives 1.
    const auto chosen = buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton()));
    return chosen < 0 ? MessageBoxClosed : int(chosen);
}
