#include "platform/forms/common_dlg.h"

#include "platform/forms/focus_return.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardPaths>

#include <utility>

namespace {

constexpr QChar entrySeparator = u'|';
constexpr QChar patternSeparator = u';';
constexpr int confirmed = 1;
constexpr int cancelled = 0;

QString SuffixOf(const QString &pattern) {
    const qsizetype dot = pattern.lastIndexOf(u'.');
    return dot < 0 ? QString() : pattern.mid(dot + 1);
}

// Which entry's endings the name ends in; -1 for none.
int EntryOfName(const QString &name, const QList<QStringList> &endings) {
    const QString suffix = QFileInfo(name).suffix();
    if (suffix.isEmpty())
        return -1;
    for (qsizetype i = 0; i < endings.size(); ++i)
        if (endings[i].contains(suffix, Qt::CaseInsensitive))
            return int(i);
    return -1;
}

// The name with its ending made the entry's first: an ending of another entry is replaced, and
// one of none is kept and the entry's put after it ("讲座 3.5" is no file of type "5").
QString WithEnding(const QString &name, const QList<QStringList> &endings, int entry) {
    if (entry < 0 || entry >= endings.size() || endings[entry].isEmpty())
        return name;
    const QString ending = endings[entry].first();
    if (EntryOfName(name, endings) == entry)
        return name;
    if (EntryOfName(name, endings) >= 0)
        return name.left(name.lastIndexOf(u'.') + 1) + ending;
    return name + u'.' + ending;
}

// Qt's own dialog rather than the desktop's, whose behaviour differs from desktop to desktop.
// The toolkit's dialog takes a name in a folder that does not exist, so this one refuses it.
// A name that ends in none of the filter's endings is given the chosen entry's before the toolkit
// looks for a file of that name to ask about, so that it asks about the file that will be written.
class SaveDialog : public QFileDialog {
public:
    SaveDialog(QWidget *parent, QList<QStringList> endings, QStringList filters)
        : QFileDialog(parent)
        , m_endings(std::move(endings))
        , m_filters(std::move(filters)) {}

    int chosenEntry() const { return int(m_filters.indexOf(selectedNameFilter())); }

    void accept() override {
        QStringList files = selectedFiles();
        if (!files.isEmpty() && !QFileInfo(files.first()).isDir() &&
            EntryOfName(files.first(), m_endings) < 0 && chosenEntry() >= 0) {
            auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (edit != nullptr && !edit->text().isEmpty()) {
                edit->setText(WithEnding(edit->text(), m_endings, chosenEntry()));
                files = selectedFiles();
            }
        }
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

private:
    QList<QStringList> m_endings;
    QStringList m_filters;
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

} // namespace

CommonDlg::CommonDlg(QObject *parent)
    : QObject(parent) {}

QStringList CommonDlg::nameFilters(const QString &filter) {
    const QStringList parts = filter.split(entrySeparator);
    QStringList filters;
    // An entry is a description and its patterns; a description left without one is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList patterns = parts[i + 1].split(patternSeparator, Qt::SkipEmptyParts);
        filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters;
}

QList<QStringList> CommonDlg::endings(const QString &filter) {
    const QStringList parts = filter.split(entrySeparator);
    QList<QStringList> endings;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList entry;
        for (const QString &pattern : parts[i + 1].split(patternSeparator, Qt::SkipEmptyParts))
            if (const QString suffix = SuffixOf(pattern); !suffix.isEmpty() && suffix != u'*')
                entry << suffix;
        endings << entry;
    }
    return endings;
}

QString CommonDlg::startFolder() {
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QFileInfo(music).isDir())
        return QFileInfo(music).absoluteFilePath();
    return QDir::homePath();
}

int CommonDlg::open() {
    ReturnFocusAfterDialogs();
    const QStringList filters = nameFilters(m_filter);
    const QList<QStringList> fileEndings = endings(m_filter);
    SaveDialog dialog(qobject_cast<QWidget *>(parent()), fileEndings, filters);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    FileIcons icons;
    dialog.setIconProvider(&icons);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    const int chosen = m_chosenEntry >= 0 && m_chosenEntry < filters.size() ? m_chosenEntry : 0;
    if (!filters.isEmpty())
        dialog.selectNameFilter(filters[chosen]);
    const auto suffixOfEntry = [&](int entry) {
        return entry >= 0 && entry < fileEndings.size() && !fileEndings[entry].isEmpty()
                   ? fileEndings[entry].first()
                   : SuffixOf(m_defaultExt);
    };
    dialog.setDefaultSuffix(m_chosenEntry >= 0 ? suffixOfEntry(chosen) : SuffixOf(m_defaultExt));
    // The toolkit changes the name's ending when another entry is chosen; the name typed without
    // one gets the entry's.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString &filter) {
        dialog.setDefaultSuffix(suffixOfEntry(int(filters.indexOf(filter))));
    });
    // Not the working folder, which for a program started from a terminal is wherever that was.
    const QString folder =
        m_fileName.isEmpty() ? startFolder() : QFileInfo(m_fileName).absolutePath();
    dialog.setDirectory(folder);
    const QString offered = std::exchange(m_offeredName, QString());
    if (!offered.isEmpty()) {
        const QString name = EntryOfName(offered, fileEndings) >= 0
                                 ? WithEnding(offered, fileEndings, chosen)
                                 : offered;
        dialog.selectFile(QDir(folder).filePath(name));
    } else if (!m_fileName.isEmpty()) {
        dialog.selectFile(m_fileName);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return cancelled;
    m_fileName = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
    // The type the file is saved as is the one the dialog opens with next time.
    const int saved = EntryOfName(m_fileName, fileEndings);
    m_chosenEntry = saved >= 0 ? saved : dialog.chosenEntry();
    return confirmed;
}
