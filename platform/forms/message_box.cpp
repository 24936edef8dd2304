#include "platform/forms/message_box.h"

#include "platform/forms/focus_return.h"

#include <QMessageBox>

int MessageBox(const QString &text, int code, const QString &title) {
    ReturnFocusAfterDialogs();
    QMessageBox box(code == MessageOkErrorIcon ? QMessageBox::Critical : QMessageBox::NoIcon, title,
                    text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return MessageBoxOkPressed;
}
