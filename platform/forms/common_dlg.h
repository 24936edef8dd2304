// The form's save-file dialog: shown modally by open(), it keeps the full path the user last
// confirmed and offers it again the next time, or a name given for the next opening, in the
// folder of that path. Before the user has confirmed one it opens in the user's music folder.
// Its filter's entries are the types a file may be saved as: the one chosen when the dialog opens
// is the one last confirmed (the first before any), a name with no ending of theirs is given the
// chosen one's, and a name typed with one of their endings keeps it, whatever entry was chosen.
// Nothing of it outlives the program. Window thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class CommonDlg : public QObject {
    Q_OBJECT
    // Entries "description|pattern", several joined by '|', patterns of one entry by ';'.
    Q_PROPERTY(QString filter READ filter WRITE setFilter)
    // The pattern whose extension a name typed without one is given ("*.wav") while no entry of
    // the filter has been confirmed.
    Q_PROPERTY(QString defaultExt READ defaultExt WRITE setDefaultExt)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName)
public:
    // parent: the window the dialog is shown over.
    explicit CommonDlg(QObject *parent = nullptr);

    QString filter() const { return m_filter; }
    void setFilter(const QString &filter) { m_filter = filter; }
    QString defaultExt() const { return m_defaultExt; }
    void setDefaultExt(const QString &pattern) { m_defaultExt = pattern; }
    // The full path last confirmed; empty until the user confirms one.
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &path) { m_fileName = path; }
    // The next open offers `name` in the folder of the path last confirmed (startFolder() before
    // any), for the user to take or change; once, and only when not empty.
    void offerName(const QString &name) { m_offeredName = name; }

    // Where the dialog opens before the user has confirmed a file: the music folder that the
    // desktop's user folders name (~/Music unless they say otherwise) where it exists, or else the
    // home folder.
    static QString startFolder();

    // Shows the dialog and waits for the user: 1 when a file was confirmed (fileName() is then
    // its full path), 0 when cancelled (fileName() unchanged). Asks before an existing file is
    // replaced, accepts a new name, and refuses a name in a folder that does not exist.
    int open();

    // The filter in the toolkit's form: "description (pattern pattern)" per entry.
    static QStringList nameFilters(const QString &filter);
    // The endings of each entry's patterns, without their dots: {"wav"} for "Sound|*.wav".
    static QList<QStringList> endings(const QString &filter);

private:
    QString m_filter;
    QString m_defaultExt;
    QString m_fileName;
    QString m_offeredName;
    int m_chosenEntry = -1; // the filter's entry last confirmed; -1 before any
};
