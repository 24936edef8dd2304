#include "platform/forms/message_box.h"

#include <QMessageBox>

int MessageBox(const QString &text, int code, const QString &title) {
    QMessageBox box(code == MessageOkErrorIcon ? QMessageBox::Critical : QMessageBox::NoIcon, title,
                    text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return MessageBoxOkPressed;
}
