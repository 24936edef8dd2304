// Where the take went: once a save has written it, the row under the chart names the file, with
// its whole path in the tooltip, and a click on it opens the folder in the desktop's file manager.
// It stays until the next take begins.
#include "app/main_window.h"
#include "platform/forms/message_box.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {
const QString savedText = QStringLiteral("已保存：%1");
const QString cannotOpenFolderText = QStringLiteral("无法打开保存录音的文件夹：\n%1");
const QString cannotOpenFolderTitle = QStringLiteral("打开文件夹");
} // namespace

// The name is cut in its middle when the row can't hold it, so that its start and its ending
// (the type) both show; the link is the folder, which a click opens.
void MainWindow::showWhereSaved(const QString &path) {
    const QFileInfo file(path);
    QLabel &place = *ui.保存位置标签;
    const QString text = savedText.arg(file.fileName());
    const QString shown = place.fontMetrics().elidedText(text, Qt::ElideMiddle, place.width());
    const QUrl folder = QUrl::fromLocalFile(file.absolutePath());
    place.setText(
        QStringLiteral("<a href=\"%1\">%2</a>")
            .arg(folder.toString(QUrl::FullyEncoded).toHtmlEscaped(), shown.toHtmlEscaped()));
    place.setToolTip(QDir::toNativeSeparators(file.absoluteFilePath()));
    place.setAccessibleDescription(place.toolTip());
}

void MainWindow::hideWhereSaved() {
    ui.保存位置标签->clear();
    ui.保存位置标签->setToolTip({});
    ui.保存位置标签->setAccessibleDescription({});
}

void MainWindow::openSavedFolder(const QString &link) {
    const QUrl folder(link, QUrl::StrictMode);
    if (!QDesktopServices::openUrl(folder))
        MessageBox(cannotOpenFolderText.arg(QDir::toNativeSeparators(folder.toLocalFile())),
                   MessageOkErrorIcon, cannotOpenFolderTitle);
}
