#include "platform/forms/common_dlg.h"

#include "platform/forms/focus_return.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

#include <utility>

namespace {

constexpr QChar entrySeparator = u'|';
constexpr QChar patternSeparator = u';';
constexpr int confirmed = 1;
constexpr int cancelled = 0;

// Qt's own dialog rather than the desktop's, whose behaviour differs from desktop to desktop.
// The toolkit's dialog takes a name in a folder that does not exist, so this one refuses it.
class SaveDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo file(files.first());
            if (!file.isDir() && !file.absoluteDir().exists()) {
                QMessageBox::warning(this, windowTitle(),
                                     QStringLiteral("%1\n路径不存在。\n请检查所给的路径是否正确。")
                                         .arg(QDir::toNativeSeparators(file.absolutePath())));
                return;
            }
        }
        QFileDialog::accept();
    }
};

// The toolkit's Chinese leaves the file list's "Folder" and "Drive" in English.
class FileIcons : public QFileIconProvider {
public:
    QString type(const QFileInfo &info) const override {
        if (info.isRoot())
            return QStringLiteral("驱动器");
        if (info.isDir())
            return QStringLiteral("文件夹");
        return QFileIconProvider::type(info);
    }
};

QString SuffixOf(const QString &pattern) {
    const qsizetype dot = pattern.lastIndexOf(u'.');
    return dot < 0 ? QString() : pattern.mid(dot + 1);
}

} // namespace

CommonDlg::CommonDlg(QObject *parent)
    : QObject(parent) {}

QStringList CommonDlg::NameFilters(const QString &filter) {
    const QStringList parts = filter.split(entrySeparator);
    QStringList filters;
    // An entry is a description and its patterns; a description left without one is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList patterns = parts[i + 1].split(patternSeparator, Qt::SkipEmptyParts);
        filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters;
}

QString CommonDlg::StartFolder() {
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QFileInfo(music).isDir())
        return QFileInfo(music).absoluteFilePath();
    return QDir::homePath();
}

int CommonDlg::open() {
    ReturnFocusAfterDialogs();
    SaveDialog dialog(qobject_cast<QWidget *>(parent()));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    FileIcons icons;
    dialog.setIconProvider(&icons);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = NameFilters(m_filter);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty())
        dialog.selectNameFilter(filters.first());
    dialog.setDefaultSuffix(SuffixOf(m_defaultExt));
    // Not the working folder, which for a program started from a terminal is wherever that was.
    const QString folder =
        m_fileName.isEmpty() ? StartFolder() : QFileInfo(m_fileName).absolutePath();
    dialog.setDirectory(folder);
    const QString offered = std::exchange(m_offeredName, QString());
    if (!offered.isEmpty())
        dialog.selectFile(QDir(folder).filePath(offered));
    else if (!m_fileName.isEmpty())
        dialog.selectFile(m_fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return cancelled;
    m_fileName = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
    return confirmed;
}
