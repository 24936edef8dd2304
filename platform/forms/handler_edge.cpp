#include "platform/forms/handler_edge.h"

#include "platform/files/file_error.h"
#include "platform/forms/file_error_text.h"
#include "platform/forms/message_box.h"

#include <QFile>

#include <new>

namespace {
// Needs no memory of its own, for when there is none left.
const QString outOfMemoryText = QStringLiteral("内存不足，操作未能完成。");
} // namespace

QString HandlerErrorText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const FileError &e) {
        // The system's own cause first, in a sentence; the bracket names its kind in a few words.
        return QStringLiteral("文件错误：%1\n%2\n（%3，错误代码 %4）")
            .arg(FileErrorReasonText(e.code().value()),
                 QFile::decodeName(QByteArray::fromStdString(e.path())),
                 FileErrorCauseText(e.cause()), QString::number(e.code().value()));
    } catch (const std::bad_alloc &) {
        return outOfMemoryText;
    } catch (const std::exception &e) {
        return QStringLiteral("操作未能完成：%1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QStringLiteral("操作未能完成：未知错误。");
    }
}

void RunHandler(const std::function<void()> &handler) {
    QString text;
    try {
        handler();
        return;
    } catch (...) {
        try {
            text = HandlerErrorText(std::current_exception());
        } catch (...) {
            text = outOfMemoryText;
        }
    }
    // Shown once the exception is gone: the box runs an event loop of its own.
    MessageBox(text, MessageOkErrorIcon, handlerErrorTitle);
}
