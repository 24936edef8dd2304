// The file output: a new image takes the target's place whole or not at all, and a failure says
// why, with the system's code and the target's full path, leaving what the target held untouched.
#include "platform/files/file_output.h"
#include "platform/files/readable_file.h"
#include "platform/forms/file_error_text.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/scoped_mount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longer than the 100-byte and 10-byte images saved over it, so a tail left from the old file
// would show up, yet small enough to fit on the 64k disk beside which the big image can't.
constexpr qsizetype oldSize = 8 * 1024;
constexpr qsizetype imageSize = 256 * 1024; // more than the small disk below holds

// Changes the current folder while it lives.
class ScopedCurrentFolder {
public:
    // The folder is read before it is changed, since the current folder belongs to the whole
    // process and would otherwise leak into later tests. Declare an instance after the temporary
    // folder it enters: destruction runs in reverse, so the process leaves that folder before it
    // is deleted.
    explicit ScopedCurrentFolder(const QString &folder)
        : m_previous(QDir::currentPath()) {
        QDir::setCurrent(folder);
    }
    ~ScopedCurrentFolder() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

// One complete save. Nothing is caught here: a FileError from any of the three steps reaches the
// caller, and the output is then destroyed without having been committed.
void Save(const QString &path, const QByteArray &image) {
    FileOutput file(Native(path));
    file.Write(image.constData(), std::size_t(image.size()));
    file.Commit();
}

// How failureLeavesTheTargetAsItWas prepares its failing save. The values travel through the data
// table as int and are cast back for the switch there.
enum Setup {
    MissingFolder,
    RelativeMissingFolder,
    FileAsFolder,
    FolderAsTarget,
    SymlinkLoop,
    ReadOnlyFileSystem,
    ReadOnlyFile,
    ReadOnlyForUser,
    FullDisk,
    NameTooLong,
};

} // namespace

// Each test works in its own temporary folder and judges a save from outside, by reading the files
// back and listing the folder. The listing matters as much as the contents: it is what reveals a
// half-written helper file left behind by a save that was abandoned, failed or even succeeded.
class TestFileOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void nothingChangesUntilCommit();
    void relativePathIsTakenFromTheCurrentFolder();
    void keepsThePermissionBits();
    void replacesTheFileASymlinkPointsTo();
    void failureLeavesTheTargetAsItWas_data();
    void failureLeavesTheTargetAsItWas();
    void copiesFromAHeldFile_data();
    void copiesFromAHeldFile();
    void aSourceThatEndsEarlyFailsTheCopy();
};

// The result is ignored on purpose: the cases that need a mount check for a null one themselves
// and skip, while the rest run without it.
void TestFileOutput::initTestCase() {
    // Mounts made here stay with this process and vanish with it, even if a case crashes.
    ScopedMount::PrivateMounts();
}

void TestFileOutput::nothingChangesUntilCommit() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    const QByteArray old = KnownBytes(oldSize);
    QVERIFY(WriteFile(path, old));
    const QByteArray image = KnownBytes(100, 2);

    {
        // The block ends this output's life with no Commit. The target is compared once while the
        // written image is still pending and again after the destructor has run, as either moment
        // could disturb it.
        FileOutput abandoned(Native(path));
        abandoned.Write(image.constData(), std::size_t(image.size()));
        QCOMPARE(ReadAll(path), old);
    }
    QCOMPARE(ReadAll(path), old);
    QCOMPARE(Listing(dir.path()), QStringList{QStringLiteral("take.wav")});

    Save(path, image);
    QCOMPARE(ReadAll(path), image); // the longer old file's tail is gone
    QCOMPARE(Listing(dir.path()), QStringList{QStringLiteral("take.wav")});
}

void TestFileOutput::relativePathIsTakenFromTheCurrentFolder() {
    QTemporaryDir dir;
    const ScopedCurrentFolder current(dir.path());

    FileOutput file("take.wav");
    // Asked before anything is written or committed: the relative name has to be made absolute by
    // then, so that later messages can give the full path.
    QCOMPARE(QString::fromStdString(file.Path()), dir.filePath(QStringLiteral("take.wav")));
    file.Write("RIFF", 4);
    file.Commit();

    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("take.wav"))), QByteArray("RIFF"));
}

void TestFileOutput::keepsThePermissionBits() {
    QTemporaryDir dir;
    const QString replaced = dir.filePath(QStringLiteral("replaced.wav"));
    QVERIFY(WriteFile(replaced, KnownBytes(oldSize)));
    // 0640 is chosen to differ from the 0644 that a newly created file gets below; a replacement
    // that took a new file's mode instead of the old one's would be noticed.
    QVERIFY(::chmod(QFile::encodeName(replaced).constData(), 0640) == 0);
    // The mask is process-wide and inherited from whoever started the test, so it is pinned: 0666
    // without 022 gives the 0644 expected of new.wav. It is put back before the comparisons,
    // because a failed one returns from the function at once.
    const mode_t previousMask = ::umask(022);

    Save(replaced, KnownBytes(10));
    Save(dir.filePath(QStringLiteral("new.wav")), KnownBytes(10));

    ::umask(previousMask);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(replaced).constData(), &status), 0);
    // 07777 drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(
        ::stat(QFile::encodeName(dir.filePath(QStringLiteral("new.wav"))).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0644));
}

void TestFileOutput::replacesTheFileASymlinkPointsTo() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("takes")));
    const QString take1 = dir.filePath(QStringLiteral("takes/take1.wav"));
    QVERIFY(WriteFile(take1, KnownBytes(oldSize)));
    const QString current = dir.filePath(QStringLiteral("current.wav"));
    const QString next = dir.filePath(QStringLiteral("next.wav"));
    // A relative link target is resolved from the folder holding the link, not from the current
    // folder, so these lead into takes wherever the test runs.
    QCOMPARE(::symlink("takes/take1.wav", QFile::encodeName(current).constData()), 0);
    QCOMPARE(::symlink("takes/take2.wav", QFile::encodeName(next).constData()), 0);

    Save(current, KnownBytes(10, 1));
    Save(next, KnownBytes(10, 2)); // the link points nowhere yet: the file it names is created

    // If the new image had been moved over the link itself, current.wav would now be a plain file
    // and this target would be empty.
    QCOMPARE(QFileInfo(current).symLinkTarget(), take1);
    QCOMPARE(ReadAll(take1), KnownBytes(10, 1));
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("takes/take2.wav"))), KnownBytes(10, 2));
    // Both folders are listed, the links' and the files', since a leftover could lie in either.
    QCOMPARE(Listing(dir.path()),
             (QStringList{QStringLiteral("current.wav"), QStringLiteral("next.wav"),
                          QStringLiteral("takes")}));
    QCOMPARE(Listing(dir.filePath(QStringLiteral("takes"))),
             (QStringList{QStringLiteral("take1.wav"), QStringLiteral("take2.wav")}));
}

void TestFileOutput::failureLeavesTheTargetAsItWas_data() {
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("cause");
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QString>("reason"); // what the user is told, in part

    // Turns the enums into the int columns that the test fetches, and the reason from UTF-8 into a
    // QString.
    const auto row = [](const char *name, Setup setup, FileErrorCause cause, int errorNumber,
                        const char *reason) {
        QTest::newRow(name) << int(setup) << int(cause) << errorNumber << QString::fromUtf8(reason);
    };
    row("missing folder", MissingFolder, FileErrorCause::BadPath, ENOENT, "文件夹不存在");
    row("missing folder, relative path", RelativeMissingFolder, FileErrorCause::BadPath, ENOENT,
        "文件夹不存在");
    row("a file used as a folder", FileAsFolder, FileErrorCause::BadPath, ENOTDIR,
        "是文件，而不是文件夹");
    row("a folder as the target", FolderAsTarget, FileErrorCause::AccessDenied, EISDIR,
        "是一个文件夹，不是文件");
    row("symlink loop", SymlinkLoop, FileErrorCause::BadPath, ELOOP, "符号链接");
    row("read-only file system", ReadOnlyFileSystem, FileErrorCause::ReadOnlyFileSystem, EROFS,
        "文件系统是只读的");
    // Same code as the row above by another route: only the file is a read-only mount, and its
    // folder can still be written. A save that merely renamed a new file into that folder would
    // not be stopped by permissions there.
    row("read-only file in a writable folder", ReadOnlyFile, FileErrorCause::ReadOnlyFileSystem,
        EROFS, "文件系统是只读的");
    row("file read-only for this user", ReadOnlyForUser, FileErrorCause::AccessDenied, EACCES,
        "没有写入");
    row("full disk", FullDisk, FileErrorCause::DiskFull, ENOSPC, "磁盘已满");
    row("name too long", NameTooLong, FileErrorCause::BadPath, ENAMETOOLONG, "太长");
}

void TestFileOutput::failureLeavesTheTargetAsItWas() {
    QFETCH(int, setup);
    QFETCH(int, cause);
    QFETCH(int, errorNumber);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QString folder = dir.path(); // where the old file lies
    std::unique_ptr<ScopedMount> mount;
    // The disk must be mounted before the old file is written, as a mount hides whatever its
    // folder held. It must also still be writable then, so it turns read-only only in the switch
    // below.
    if (setup == ReadOnlyFileSystem || setup == FullDisk) {
        folder = dir.filePath(QStringLiteral("disk"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("disk")));
        mount = ScopedMount::Tmpfs(folder, "64k");
        if (!mount)
            QSKIP("this process may not mount a file system");
    }
    const QString old = folder + QStringLiteral("/old.wav");
    const QByteArray oldBytes = KnownBytes(oldSize);
    QVERIFY(WriteFile(old, oldBytes));

    // target is what the save is given and reported is the path its error must name. They differ
    // only for the relative path, which has to be reported in full.
    QString target = old;
    QString reported = old;
    std::unique_ptr<ScopedCurrentFolder> current;
    switch (Setup(setup)) {
    case MissingFolder:
        target = reported = dir.filePath(QStringLiteral("missing/out.wav"));
        break;
    case RelativeMissingFolder:
        // Held by a pointer outside the switch so that the folder stays current through the save
        // and the checks, and is left before dir is removed.
        current = std::make_unique<ScopedCurrentFolder>(dir.path());
        target = QStringLiteral("missing/out.wav");
        reported = dir.filePath(target);
        break;
    case FileAsFolder:
        target = reported = old + QStringLiteral("/out.wav");
        break;
    case FolderAsTarget:
        target = reported = dir.path();
        break;
    case SymlinkLoop:
        target = reported = dir.filePath(QStringLiteral("a.wav"));
        // a.wav points to b.wav and b.wav back to a.wav, so following either never reaches a file
        // and the system gives up with ELOOP.
        QCOMPARE(::symlink("b.wav", QFile::encodeName(target).constData()), 0);
        QCOMPARE(::symlink("a.wav", QFile::encodeName(dir.filePath("b.wav")).constData()), 0);
        break;
    case ReadOnlyFileSystem:
        QVERIFY(mount->MakeReadOnly());
        break;
    case ReadOnlyFile:
        // Binding the file over itself makes that one file a mount point, which can then be
        // read-only alone. MS_BIND confines the change to this mount; without it a remount would
        // address the whole file system beneath.
        mount = ScopedMount::BindOverItself(old);
        if (!mount || !mount->MakeReadOnly(MS_BIND))
            QSKIP("this process may not mount a file read-only");
        break;
    case ReadOnlyForUser:
        if (::geteuid() == 0)
            QSKIP("a file's mode does not stop the superuser from writing it");
        QVERIFY(QFile::setPermissions(old, QFile::ReadOwner | QFile::ReadGroup));
        break;
    // Nothing to add: the 64 KiB disk already holds the 8 KiB old file, so the 256 KiB image runs
    // out of room.
    case FullDisk:
        break;
    case NameTooLong:
        // One more byte than a name may have on any of Linux's file systems.
        target = reported = dir.filePath(QString(NAME_MAX + 1, u'x') + QStringLiteral(".wav"));
        break;
    }
    // Taken after the setup, so the links made for the loop count as present before the save.
    const QStringList before = Listing(folder);

    try {
        Save(target, KnownBytes(imageSize, 3));
        QFAIL("the save succeeded");
    } catch (const FileError &error) {
        QCOMPARE(int(error.cause()), cause);
        QCOMPARE(error.code(), std::error_code(errorNumber, std::system_category()));
        QCOMPARE(QString::fromStdString(error.path()), reported);
        QVERIFY(QString::fromUtf8(error.what()).contains(reported));
        QVERIFY(QString::fromUtf8(error.what())
                    .contains(QString::fromUtf8(FileError::Describe(error.cause()))));
        // The user's wording is derived from the system's error number alone, apart from what(),
        // so it is checked separately.
        const QString told = FileErrorReasonText(error.code().value());
        QVERIFY2(told.contains(reason), qPrintable(told));
    }
    QCOMPARE(ReadAll(old), oldBytes);
    QCOMPARE(Listing(folder), before);
    // A save must not create the folders missing from its path.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

void TestFileOutput::copiesFromAHeldFile_data() {
    QTest::addColumn<QString>("sourceFolder"); // empty: beside the target
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("bytes");
    // On one file system the kernel copies; from a tmpfs to another it won't, and a buffer does.
    const QString shm = QStringLiteral("/dev/shm");
    for (const QString &folder : {QString(), shm}) {
        const QString where = folder.isEmpty() ? QStringLiteral("beside") : QStringLiteral("shm");
        QTest::addRow("%s: one byte", qPrintable(where)) << folder << 44LL << 1LL;
        // 44 + 4052 = 4096, so the range stops exactly on a 4096-byte boundary.
        QTest::addRow("%s: up to a block's end", qPrintable(where)) << folder << 44LL << 4052LL;
        QTest::addRow("%s: across many blocks", qPrintable(where)) << folder << 44LL << 3000001LL;
        // Here the source offset, 7, differs from the output's position, 44 after the header; in
        // the other rows the two are equal, and a mix-up between them would go unseen.
        QTest::addRow("%s: from another offset", qPrintable(where)) << folder << 7LL << 70000LL;
        QTest::addRow("%s: more than the buffer", qPrintable(where))
            << folder << 44LL << qint64(5 << 20);
        QTest::addRow("%s: nothing", qPrintable(where)) << folder << 44LL << 0LL;
    }
}

// Written after a 44-byte header, as a take's save copies its journal: the bytes asked, exactly.
void TestFileOutput::copiesFromAHeldFile() {
    QFETCH(QString, sourceFolder);
    QFETCH(qint64, from);
    QFETCH(qint64, bytes);
    QTemporaryDir dir;
    std::optional<QTemporaryDir> elsewhere;
    if (!sourceFolder.isEmpty()) {
        elsewhere.emplace(sourceFolder + QStringLiteral("/tinglan-XXXXXX"));
        if (!elsewhere->isValid())
            QSKIP(qPrintable(sourceFolder + " can't be written: only copies within one file "
                                            "system were measured"));
    }
    const QString source = (elsewhere ? elsewhere->path() : dir.path()) + "/journal.wav";
    // The source runs 100 bytes past the range, so a copy that went on to the end of the file
    // instead of stopping after the bytes asked would be caught.
    const QByteArray held = KnownBytes(from + bytes + 100, 3);
    QVERIFY(WriteFile(source, held));
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    const QByteArray header = KnownBytes(44, 4);
    {
        const HeldFile file(source);
        FileOutput out(Native(path));
        out.Write(header.constData(), std::size_t(header.size()));
        out.CopyFrom(file, std::uint64_t(from), std::uint64_t(bytes));
        // Written after the copy to prove that the output's position moved on by exactly the
        // copied length: too little would overwrite the copy's end, too much would leave a gap.
        out.Write("end", 3);
        out.Commit();
    }
    QCOMPARE(ReadAll(path), header + held.mid(from, bytes) + "end");
    QCOMPARE(ReadAll(source), held);
}

void TestFileOutput::aSourceThatEndsEarlyFailsTheCopy() {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("journal.wav"));
    QVERIFY(WriteFile(source, KnownBytes(10000)));
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    const QByteArray old = KnownBytes(oldSize, 5);
    QVERIFY(WriteFile(path, old));
    const HeldFile file(source);
    try {
        FileOutput out(Native(path));
        // From offset 44 the 10000-byte source has only 9956 bytes to give, not 20000. The
        // exception leaves the block before Commit, which is why the old take survives.
        out.CopyFrom(file, 44, 20000);
        out.Commit();
        QFAIL("a copy of more than the source holds went through");
    } catch (const FileError &error) {
        // The error names the source, not the target, because that is the file that fell short.
        QCOMPARE(error.path(), Native(source));
        QCOMPARE(error.code(), std::error_code(EIO, std::system_category()));
    }
    QCOMPARE(ReadAll(path), old);
    QCOMPARE(Listing(dir.path()), (QStringList{"journal.wav", "take.wav"}));
}

// Needs no display: the guiless main creates a QCoreApplication. The moc output is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestFileOutput)
#include "tst_file_output.moc"
