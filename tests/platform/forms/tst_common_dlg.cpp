/*
 * Runs the save dialog for real and answers it as a user would. A case that opens it first queues
 * a step with OnNextModal and then calls open(), which comes back once the step has confirmed or
 * cancelled the dialog. The step works through the name field with key events, and queues a
 * further step before the key press that will raise a message box. What it sees goes into captured
 * variables, which are compared after open() returns. The dialog object is new for each case and
 * row, but the temporary folder is shared, so files made by one case are still there for the next.
 */
#include "platform/forms/common_dlg.h"

#include "platform/forms/toolkit_texts.h"

#include "tests/support/modal_step.h"
#include "tests/support/scoped_env.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {

// Finds the field by the object name Qt gives it in its own dialog. A dialog drawn by the desktop
// has no such child, so the steps depend on Qt's being used.
QLineEdit *NameEdit(QWidget *dialog) {
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    Q_ASSERT(edit != nullptr);
    return edit;
}

// Key presses that carry the text, as an input method delivers Chinese.
void Type(QWidget *widget, const QString &text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Types a name into the dialog's name field and confirms it with Enter.
void TypeAndConfirm(QWidget *dialog, const QString &name) {
    // The field may already hold an offered name. Selecting it makes the first key replace it
    // instead of adding to it.
    QLineEdit *edit = NameEdit(dialog);
    edit->selectAll();
    Type(edit, name);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Answers the next message box with `button`, keeping its text.
void AnswerNextBox(QWidget *over, QMessageBox::StandardButton button, QString *text) {
    // Has to be called before the key press that brings the box up, because that press returns
    // only after the box has been answered. The string behind `text` is written later, from inside
    // that press, so it must live until then.
    OnNextModal(
        [button, text](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            // A failing check returns from this step alone; the case around it runs on to its own
            // checks.
            QVERIFY(box != nullptr);
            *text = box->text();
            // Comes last because the click closes the box.
            box->button(button)->click();
        },
        over);
}

// The texts a user reads on the dialog: its title, labels and buttons, without the shortcut
// marks ("保存(&S)" reads "保存").
QStringList TextsOf(QWidget *dialog) {
    QStringList texts{dialog->windowTitle()};
    for (const QLabel *label : dialog->findChildren<QLabel *>()) {
        // Qt's dialog may carry widgets that it doesn't show; the user doesn't read those, so they
        // are left out.
        if (label->isVisible() && !label->text().isEmpty())
            texts << label->text();
    }
    for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (button->isVisible() && !button->text().isEmpty())
            texts << button->text();
    }
    // Takes out a mark in brackets whole, and elsewhere just the &, so "&Save" reads "Save". The S
    // of "(&S)" would otherwise count as a Latin letter in ExpectChinese.
    static const QRegularExpression shortcut(QStringLiteral("\\(&.\\)|&"));
    for (QString &text : texts)
        text.remove(shortcut);
    return texts;
}

// Fails on a text with a Latin letter in it: the toolkit's English left in place.
void ExpectChinese(const QStringList &texts) {
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    for (const QString &text : texts)
        QVERIFY2(!text.contains(latin), qPrintable(texts.join(QStringLiteral(" | "))));
    // An empty list would pass the loop above without testing anything, so at least four texts are
    // required.
    QVERIFY(texts.size() > 3);
}

// Saves the picture in the current folder; the ending of `name` decides the image format.
void Screenshot(QWidget *window, const QString &name) {
    const QString path = QDir::current().filePath(name);
    QVERIFY(window->grab().save(path));
    qInfo("screenshot: %s", qPrintable(path));
}

// The file is closed when the function ends, so the bytes are on hand for the caller. An existing
// file is emptied first.
void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The window's form's three types.
const QString threeTypes = QStringLiteral("声音文件 WAV|*.wav|FLAC 无损压缩|*.flac|Opus|*.opus");
// In the same order as threeTypes, so one index stands for a type in both: 0 is WAV, 1 is FLAC and
// 2 is Opus. The data rows choose their entry by these numbers.
const QStringList threeFilters{"声音文件 WAV (*.wav)", "FLAC 无损压缩 (*.flac)", "Opus (*.opus)"};

} // namespace

class TestCommonDlg : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void nameFilters_data();
    void nameFilters();
    void acceptsANewName();
    void asksBeforeReplacing();
    void cancelLeavesTheName();
    void offersTheLastPathAgain();
    void startFolder_data();
    void startFolder();
    void offersTheNameGiven();
    void refusesAMissingFolder();
    void speaksChinese();
    void theTypeIsTheNamesOrTheChosenOne_data();
    void theTypeIsTheNamesOrTheChosenOne();
    void opensWithTheTypeLastSaved();

private:
    QTemporaryDir m_dir;
    CommonDlg *m_dlg = nullptr;
    QWidget m_owner;
};

void TestCommonDlg::initTestCase() {
    // As the start routine does, whatever the locale the test runs in.
    QVERIFY(LoadToolkitTexts(QLocale(QLocale::Chinese, QLocale::China)));
}

// Qt Test calls this before each test function and again before each data row. The new object
// keeps a path or type confirmed in one case from being offered in the next, which the cases about
// a first opening rely on.
void TestCommonDlg::init() {
    delete m_dlg;
    m_dlg = new CommonDlg(&m_owner);
    m_dlg->setFilter(QStringLiteral("声音文件|*.wav"));
    m_dlg->setDefaultExt(QStringLiteral("*.wav"));
}

void TestCommonDlg::nameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("filters");
    QTest::newRow("the form's") << "声音文件|*.wav" << QStringList{"声音文件 (*.wav)"};
    // Descriptions and patterns alternate between the bars. A semicolon between two patterns
    // becomes a space, the way Qt separates them.
    QTest::newRow("two entries, two patterns")
        << "Sound|*.wav;*.wave|All|*.*" << QStringList{"Sound (*.wav *.wave)", "All (*.*)"};
    // "Odd" has no partner after it, so it is dropped and the pair before it stays.
    QTest::newRow("a description without patterns")
        << "Sound|*.wav|Odd" << QStringList{"Sound (*.wav)"};
    // No entries at all, rather than one entry with an empty text.
    QTest::newRow("empty") << "" << QStringList{};
}

void TestCommonDlg::nameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, filters);
    QCOMPARE(CommonDlg::nameFilters(filter), filters);
}

void TestCommonDlg::acceptsANewName() {
    const QString folder = m_dir.path();
    OnNextModal([folder](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        // The steps of this test reach into the dialog's child widgets, which only Qt's own dialog
        // has.
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog->nameFilters(), QStringList{"声音文件 (*.wav)"});
        QCOMPARE(dialog->selectedNameFilter(), "声音文件 (*.wav)");
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        // Set before the name is typed, so that the bare name is taken from this folder.
        dialog->setDirectory(folder);
        TypeAndConfirm(dialog, QStringLiteral("新录音"));
    });
    // open() gives 1 for a confirmed dialog and 0 for a cancelled one.
    QCOMPARE(m_dlg->open(), 1);
    // A name typed without an extension is given the filter's.
    QCOMPARE(m_dlg->fileName(), m_dir.filePath(QStringLiteral("新录音.wav")));
    // The dialog only picks a path; creating the file is left to the caller.
    QVERIFY(!QFile::exists(m_dlg->fileName()));
}

void TestCommonDlg::asksBeforeReplacing() {
    const QString existing = m_dir.filePath(QStringLiteral("take.wav"));
    WriteFile(existing, "old");
    QString firstQuestion, secondQuestion;
    bool stayedOpen = false;
    OnNextModal([&](QWidget *dialog) {
        static_cast<QFileDialog *>(dialog)->setDirectory(m_dir.path());
        // The step for the box is queued first, since the Enter sent by TypeAndConfirm raises it
        // and waits for its answer.
        AnswerNextBox(dialog, QMessageBox::No, &firstQuestion);
        TypeAndConfirm(dialog, QStringLiteral("take.wav"));
        // Read after the No was given: refusing to replace leads back to the dialog instead of
        // closing it.
        stayedOpen = dialog->isVisible();
        AnswerNextBox(dialog, QMessageBox::Yes, &secondQuestion);
        // The name is still in the field, so Enter alone asks the same question again, and this
        // time the answer is yes.
        QTest::keyClick(NameEdit(dialog), Qt::Key_Return);
    });
    QCOMPARE(m_dlg->open(), 1);
    QVERIFY(stayedOpen);
    QVERIFY2(firstQuestion.contains(QStringLiteral("take.wav")), qPrintable(firstQuestion));
    QCOMPARE(secondQuestion, firstQuestion);
    QCOMPARE(m_dlg->fileName(), existing);
    QFile file(existing);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Yes means that the path may be replaced, not that it has been: the dialog leaves the old
    // bytes alone.
    QCOMPARE(file.readAll(), QByteArray("old"));
}

void TestCommonDlg::cancelLeavesTheName() {
    const QString earlier = m_dir.filePath(QStringLiteral("earlier.wav"));
    m_dlg->setFileName(earlier);
    // Types another name before Escape, to show that what was typed is dropped and the name set
    // beforehand stays.
    OnNextModal([this](QWidget *dialog) {
        static_cast<QFileDialog *>(dialog)->setDirectory(m_dir.path());
        QLineEdit *edit = NameEdit(dialog);
        edit->selectAll();
        Type(edit, QStringLiteral("other"));
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    QCOMPARE(m_dlg->open(), 0);
    QCOMPARE(m_dlg->fileName(), earlier);
}

void TestCommonDlg::offersTheLastPathAgain() {
    const QString sub = m_dir.filePath(QStringLiteral("sub"));
    QVERIFY(QDir().mkpath(sub));
    OnNextModal([sub](QWidget *dialog) {
        static_cast<QFileDialog *>(dialog)->setDirectory(sub);
        // Confirming a path here is what the second opening builds on, through the same m_dlg.
        TypeAndConfirm(dialog, QStringLiteral("first.wav"));
    });
    QCOMPARE(m_dlg->open(), 1);

    QString offeredFolder, offeredName;
    OnNextModal([&](QWidget *dialog) {
        offeredFolder = static_cast<QFileDialog *>(dialog)->directory().absolutePath();
        // Read before Enter, so it is the dialog's own offer. Nothing is typed this time, and the
        // confirmed path has to come from that offer alone.
        offeredName = NameEdit(dialog)->text();
        QTest::keyClick(NameEdit(dialog), Qt::Key_Return);
    });
    QCOMPARE(m_dlg->open(), 1);
    QCOMPARE(offeredFolder, sub);
    QCOMPARE(offeredName, "first.wav");
    QCOMPARE(m_dlg->fileName(), sub + QStringLiteral("/first.wav"));
}

void TestCommonDlg::startFolder_data() {
    QTest::addColumn<QString>("userDirs");    // the desktop's user folders; "-" for none
    QTest::addColumn<QStringList>("folders"); // made under the home folder
    QTest::addColumn<QString>("start");       // under the home folder; "" for the home itself
    // Both folders exist, so the result shows that the named one goes before ~/Music.
    QTest::newRow("the music folder the user folders name")
        << "XDG_MUSIC_DIR=\"$HOME/音乐\"\n"
        << QStringList{"音乐", "Music"} << "音乐";
    // The home folder is a temporary one whose path isn't known yet; the test puts it in place of
    // @HOME@.
    QTest::newRow("named by its whole path") << "XDG_MUSIC_DIR=\"@HOME@/声音/录音\"\n"
                                             << QStringList{"声音/录音"} << "声音/录音";
    // Music is there but is not used: a named folder that is missing leads to the home folder
    // itself.
    QTest::newRow("named, but not there") << "XDG_MUSIC_DIR=\"$HOME/音乐\"\n"
                                          << QStringList{"Music"} << "";
    QTest::newRow("no user folders: ~/Music") << "-" << QStringList{"Music"} << "Music";
    QTest::newRow("no user folders and no ~/Music") << "-" << QStringList{} << "";
    // The slash at the end must not show in the result, which is compared with the plain home
    // path.
    QTest::newRow("the home folder named") << "XDG_MUSIC_DIR=\"$HOME/\"\n" << QStringList{} << "";
}

// Before anything has been saved: never the working folder, which for a program started from a
// terminal is wherever that was.
void TestCommonDlg::startFolder() {
    QFETCH(QString, userDirs);
    QFETCH(QStringList, folders);
    QFETCH(QString, start);
    const QTemporaryDir home;
    // Both variables are set, because an XDG_CONFIG_HOME from the test's surroundings would lead
    // to the user folders of whoever runs it. They are declared after `home`, so they are put back
    // before it is deleted.
    const ScopedEnv homeVariable("HOME", QFile::encodeName(home.path()));
    const ScopedEnv configVariable("XDG_CONFIG_HOME",
                                   QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".config")));
    if (userDirs != u"-")
        WriteFile(home.filePath(QStringLiteral(".config/user-dirs.dirs")),
                  userDirs.replace(QStringLiteral("@HOME@"), home.path()).toUtf8());
    for (const QString &folder : folders)
        QVERIFY(QDir(home.path()).mkpath(folder));
    const QString expected = start.isEmpty() ? home.path() : home.filePath(start);
    // Asked directly first, then seen in an opened dialog, to show that the dialog really uses
    // this folder when nothing was confirmed before.
    QCOMPARE(CommonDlg::startFolder(), expected);

    QString shown;
    OnNextModal([&shown](QWidget *dialog) {
        shown = static_cast<QFileDialog *>(dialog)->directory().absolutePath();
        // Cancelled, since only the folder shown matters here.
        QTest::keyClick(NameEdit(dialog), Qt::Key_Escape);
    });
    QCOMPARE(m_dlg->open(), 0);
    QCOMPARE(shown, expected);
}

// Offered in the start folder before anything has been confirmed, then in the folder of the path
// last confirmed; taken as it stands with Enter. An opening with no name given offers the path
// last confirmed, as before.
void TestCommonDlg::offersTheNameGiven() {
    const QTemporaryDir home;
    const ScopedEnv homeVariable("HOME", QFile::encodeName(home.path()));
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Music")));
    const QString music = home.filePath(QStringLiteral("Music"));
    const QString sub = m_dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(sub));
    struct Offer {
        QString folder;
        QString name;
    };
    // Opens the dialog once and returns open()'s result with what was offered. The offer is noted
    // before `then` runs, because `then` may change the folder or the name and closes the dialog.
    // An empty name skips offerName, which is the opening without a name given.
    const auto openWith = [&](const QString &name, const std::function<void(QWidget *)> &then) {
        // Shared with the step, so the step's copy keeps it alive however long the step is held.
        auto offer = std::make_shared<Offer>();
        if (!name.isEmpty())
            m_dlg->offerName(name);
        OnNextModal([offer, then](QWidget *dialog) {
            offer->folder = static_cast<QFileDialog *>(dialog)->directory().absolutePath();
            offer->name = NameEdit(dialog)->text();
            then(dialog);
        });
        const int confirmed = m_dlg->open();
        return std::make_pair(confirmed, *offer);
    };
    const auto take = [](QWidget *dialog) {
        QTest::keyClick(NameEdit(dialog), Qt::Key_Return);
    };

    auto [confirmed, offer] = openWith(QStringLiteral("录音 2026-12-21 20-15-03.wav"), take);
    QCOMPARE(confirmed, 1);
    // This home has no user folders file of its own, and its Music folder exists, so that is where
    // the first offer lies.
    QCOMPARE(offer.folder, music);
    QCOMPARE(offer.name, QStringLiteral("录音 2026-12-21 20-15-03.wav"));
    QCOMPARE(m_dlg->fileName(), music + QStringLiteral("/录音 2026-12-21 20-15-03.wav"));

    // Assigns to the two names bound by the first call, so each check below looks at the latest
    // opening.
    std::tie(confirmed, offer) =
        openWith(QStringLiteral("录音 2026-12-21 20-16-00.wav"), [&](QWidget *dialog) {
            static_cast<QFileDialog *>(dialog)->setDirectory(sub);
            TypeAndConfirm(dialog, QStringLiteral("改了名字"));
        });
    QCOMPARE(confirmed, 1);
    // Still music although this step moves to `sub`: the offer was noted before the move, which
    // counts from the next opening on.
    QCOMPARE(offer.folder, music); // the folder last saved to
    QCOMPARE(offer.name, QStringLiteral("录音 2026-12-21 20-16-00.wav"));
    QCOMPARE(m_dlg->fileName(), sub + QStringLiteral("/改了名字.wav")); // the user's own

    std::tie(confirmed, offer) = openWith(QStringLiteral("录音 2026-12-21 20-17-30.wav"), take);
    // The second opening confirmed a path in `sub`, so the new name is offered there and no longer
    // in the music folder.
    QCOMPARE(offer.folder, sub);
    QCOMPARE(m_dlg->fileName(), sub + QStringLiteral("/录音 2026-12-21 20-17-30.wav"));

    std::tie(confirmed, offer) = openWith(QString(), take);
    QCOMPARE(offer.folder, sub);
    // With no name given, the third opening's confirmed name comes back.
    QCOMPARE(offer.name, QStringLiteral("录音 2026-12-21 20-17-30.wav"));
}

void TestCommonDlg::refusesAMissingFolder() {
    const QString missing = m_dir.filePath(QStringLiteral("no-such-folder/take.wav"));
    QString warning;
    bool stayedOpen = false;
    OnNextModal([&](QWidget *dialog) {
        // The dialog answers the Enter below with a warning box, so the step that closes it has to
        // be waiting already.
        AnswerNextBox(dialog, QMessageBox::Ok, &warning);
        // Pasted whole: typed, the dialog would complete each folder on the way.
        NameEdit(dialog)->selectAll();
        // Takes the place of the selected text in a single change.
        NameEdit(dialog)->insert(missing);
        QTest::keyClick(NameEdit(dialog), Qt::Key_Return);
        stayedOpen = dialog->isVisible();
        // The refused path leaves the dialog open, and open() would not return without this.
        QTest::keyClick(NameEdit(dialog), Qt::Key_Escape);
    });
    QCOMPARE(m_dlg->open(), 0);
    QVERIFY(stayedOpen);
    QVERIFY2(warning.contains(QStringLiteral("no-such-folder")), qPrintable(warning));
    // init() made a new object with no name set, so an empty name means that the refused path was
    // not kept.
    QVERIFY(m_dlg->fileName().isEmpty());
}

void TestCommonDlg::speaksChinese() {
    // A folder of its own rather than m_dir, which holds files of earlier cases: the wait below
    // counts on exactly two entries.
    const QTemporaryDir dir; // a folder and a take, nothing else
    const QString existing = dir.filePath(QStringLiteral("第一次.wav"));
    WriteFile(existing, "old");
    QStringList dialogTexts, questionTexts;
    QString question;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("录音")));
    QString folderType;
    OnNextModal([&](QWidget *dialog) {
        static_cast<QFileDialog *>(dialog)->setDirectory(dir.path());
        // The list fills in the background: once it shows the folder and the take.
        auto *list = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(list != nullptr);
        const QAbstractItemModel *files = list->model();
        // Lets events run while it waits, which the background filling needs. The rows are read
        // only after both are there.
        QTRY_COMPARE(files->rowCount(list->rootIndex()), 2);
        for (int row = 0; row < 2; ++row) {
            const QModelIndex name = files->index(row, 0, list->rootIndex());
            // Columns 0 and 2 of Qt's file list are the name and the type. The type is a text made
            // by the toolkit, so it has to be Chinese as well.
            if (name.data().toString() == u"录音")
                folderType = files->index(row, 2, list->rootIndex()).data().toString();
        }
        // Taken before the question is raised, so these are the dialog's own texts in its normal
        // state.
        dialogTexts = TextsOf(dialog);
        Screenshot(dialog, QStringLiteral("save_dialog.png"));
        OnNextModal(
            [&](QWidget *modal) {
                auto *box = qobject_cast<QMessageBox *>(modal);
                QVERIFY(box != nullptr);
                question = box->text();
                questionTexts = TextsOf(box);
                Screenshot(box, QStringLiteral("replace_question.png"));
                // No keeps the take and goes back to the dialog, which the Escape below then
                // closes with 0.
                box->button(QMessageBox::No)->click();
            },
            dialog);
        TypeAndConfirm(dialog, QStringLiteral("第一次.wav"));
        QTest::keyClick(NameEdit(dialog), Qt::Key_Escape);
    });
    QCOMPARE(m_dlg->open(), 0);
    ExpectChinese(dialogTexts);
    QCOMPARE(folderType, QStringLiteral("文件夹"));
    QVERIFY2(question.contains(QStringLiteral("第一次.wav")), qPrintable(question));
    // The question quotes the file name, whose "wav" is made of Latin letters. It is taken out so
    // that only the toolkit's words are judged.
    for (QString &text : questionTexts)
        text.remove(QStringLiteral("第一次.wav"));
    ExpectChinese(questionTexts);
}

void TestCommonDlg::theTypeIsTheNamesOrTheChosenOne_data() {
    QTest::addColumn<int>("entry"); // chosen before the name is typed
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::newRow("no ending, WAV shown") << 0 << "新录音"
                                          << "新录音.wav";
    QTest::newRow("no ending, FLAC chosen") << 1 << "新录音"
                                            << "新录音.flac";
    QTest::newRow("no ending, Opus chosen") << 2 << "新录音"
                                            << "新录音.opus";
    // The typed ending wins over the type shown in the list.
    QTest::newRow(".opus typed, WAV shown") << 0 << "讲座.opus"
                                            << "讲座.opus";
    // The ending is recognised in capitals too, and it is kept as typed instead of being rewritten
    // or doubled.
    QTest::newRow(".FLAC typed, Opus chosen") << 2 << "讲座.FLAC"
                                              << "讲座.FLAC";
    QTest::newRow(".wav typed, FLAC chosen") << 1 << "讲座.wav"
                                             << "讲座.wav";
    // ".5" looks like an ending but belongs to none of the three types, so it stays part of the
    // name and .flac is added.
    QTest::newRow("a dot that is no ending of ours") << 1 << "讲座 3.5"
                                                     << "讲座 3.5.flac";
    // The same rule for an ending that is common elsewhere: .txt is kept and .wav follows it.
    QTest::newRow("another type's ending") << 0 << "notes.txt"
                                           << "notes.txt.wav";
}

// The name's ending says the type when it is one of the three; the chosen type's is added when
// it is none of them, and the question before replacing asks about that file.
void TestCommonDlg::theTypeIsTheNamesOrTheChosenOne() {
    QFETCH(int, entry);
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    m_dlg->setFilter(threeTypes);
    // A folder of the row's own: the dialog's completer would turn a name typed over an earlier
    // row's file (讲座.FLAC over 讲座.opus) into that file's name when Enter comes late.
    const QTemporaryDir rowFolder(m_dir.filePath(QStringLiteral("row-XXXXXX")));
    QVERIFY(rowFolder.isValid());
    const QString folder = rowFolder.path();
    QStringList filters;
    OnNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog != nullptr);
        filters = dialog->nameFilters();
        // A new object with nothing saved starts with the first type, which is WAV.
        QCOMPARE(dialog->selectedNameFilter(), threeFilters[0]);
        dialog->setDirectory(folder);
        ChooseFileType(dialog, entry);
        TypeAndConfirm(dialog, typed);
    });
    QCOMPARE(m_dlg->open(), 1);
    QCOMPARE(filters, threeFilters);
    // The path is compared with its ending, so a missing, doubled or changed one would show.
    QCOMPARE(m_dlg->fileName(), rowFolder.filePath(saved));

    // That file there already: the question names it.
    WriteFile(m_dlg->fileName(), "old");
    QString question;
    OnNextModal([&](QWidget *modal) {
        static_cast<QFileDialog *>(modal)->setDirectory(folder);
        AnswerNextBox(modal, QMessageBox::No, &question);
        // Chosen again because this opening follows a confirmed one, whose type may be shown now.
        // After ".opus typed, WAV shown" that would be Opus, and the row wants WAV.
        ChooseFileType(modal, entry);
        TypeAndConfirm(modal, typed);
        // The No led back to the dialog, so it still has to be closed.
        QTest::keyClick(NameEdit(modal), Qt::Key_Escape);
    });
    QCOMPARE(m_dlg->open(), 0);
    // Looks for the full name with its ending. For "新录音" with FLAC chosen, the question must be
    // about 新录音.flac, the file that would really be replaced.
    QVERIFY2(question.contains(saved), qPrintable(question));
}

// The type saved last is shown when the dialog opens again, and the name offered carries its
// ending.
void TestCommonDlg::opensWithTheTypeLastSaved() {
    m_dlg->setFilter(threeTypes);
    const QString folder = m_dir.path();
    OnNextModal([&](QWidget *modal) {
        static_cast<QFileDialog *>(modal)->setDirectory(folder);
        // WAV is shown at this point and no type is chosen from the list, so it is the typed
        // ending alone that makes FLAC the type last saved.
        TypeAndConfirm(modal, QStringLiteral("第一段.flac"));
    });
    QCOMPARE(m_dlg->open(), 1);
    QString shown;
    QString offered;
    // Offered with .wav on purpose: the dialog has to change the ending to fit the type it opens
    // with.
    m_dlg->offerName(QStringLiteral("录音 2026-12-21 20-15-03.wav"));
    OnNextModal([&](QWidget *modal) {
        shown = static_cast<QFileDialog *>(modal)->selectedNameFilter();
        offered = NameEdit(modal)->text();
        // Typed without an ending, so the name gets the one of the type now shown, which the last
        // check expects to be .flac.
        TypeAndConfirm(modal, QStringLiteral("第二段"));
    });
    QCOMPARE(m_dlg->open(), 1);
    QCOMPARE(shown, threeFilters[1]);
    QCOMPARE(offered, QStringLiteral("录音 2026-12-21 20-15-03.flac"));
    QCOMPARE(m_dlg->fileName(), m_dir.filePath(QStringLiteral("第二段.flac")));
}

// Sets up a full QApplication, which the dialogs and other widgets here need.
QTEST_MAIN(TestCommonDlg)
#include "tst_common_dlg.moc"
