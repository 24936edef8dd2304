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
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The old file must fit on the 64 KiB disk that the full-disk rows mount: it takes 8 KiB there,
// while the 256 KiB image is four times the whole disk.
constexpr qsizetype oldSize = 8 * 1024;
constexpr qsizetype imageSize = 256 * 1024; // more than the small disk below holds

// Changes the current folder while it lives.
class ScopedCurrentFolder {
public:
    // The current folder belongs to the whole process, so the earlier one is stored in the
    // initializer list, before the body changes it, and the destructor goes back to it.
    explicit ScopedCurrentFolder(const QString &folder)
        : m_previous(QDir::currentPath()) {
        QDir::setCurrent(folder);
    }
    ~ScopedCurrentFolder() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

// announce: the length is told ahead, as a take's save tells it.
void Save(const QString &path, const QByteArray &image, bool announce = false) {
    // The output lives only in this function. An exception from any of its calls destroys it on
    // the way out, so a caller that catches one already sees the state a failed save leaves
    // behind.
    FileOutput file(Native(path));
    if (announce)
        file.Reserve(std::uint64_t(image.size()));
    file.Write(image.constData(), std::size_t(image.size()));
    file.Commit();
}

// One way of making a save fail for each row of failureLeavesTheTargetAsItWas. The data table
// carries it as an int, and the test casts it back for its switch.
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
    FullDiskAnnounced,
    NameTooLong,
};

// Whether the file's byte `at` lies in an extent the file system shares with another file.
bool SharedAt(const QString &path, std::uint64_t at) {
    // A file that can't be opened or mapped counts as not shared, so such a failure fails the
    // check that expects sharing instead of passing unseen.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The map and room for one extent after it, as the call wants them.
    alignas(fiemap) unsigned char asked[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
    auto *map = reinterpret_cast<fiemap *>(asked);
    // A range of one byte asks for just the extent that covers `at`, which is why room for one
    // extent is enough.
    map->fm_start = at;
    map->fm_length = 1;
    // Has the kernel write the file's pending data out before it maps it. Without this, freshly
    // written bytes might not have a place on the disk yet.
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    // The answer is kept in a variable so that the descriptor is closed whether or not the call
    // worked.
    const bool mapped = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    ::close(fd);
    // The extent is read only after the call succeeded and reported one. A hole at `at` reports
    // none and gives false.
    return mapped && map->fm_mapped_extents == 1 &&
           (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
}

// An XFS image mounted on a loop device while it lives.
class LoopXfs {
public:
    // Each step needs the one before: the image, its XFS, the mount point, the mount. The first
    // that fails returns with m_mounted still false, so nothing is thrown and the caller has to
    // ask Mounted() before using Path().
    explicit LoopXfs(const QString &folder)
        : m_mountPoint(folder + QStringLiteral("/xfs")) {
        const QString image = folder + QStringLiteral("/xfs.img");
        QFile file(image);
        // The smallest XFS that mkfs.xfs makes.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(300) << 20))
            return;
        file.close();
        // The reflink option is what lets files on this XFS share blocks. QProcess::execute gives
        // a negative number when the program can't be started, so a missing mkfs.xfs ends here as
        // well.
        if (QProcess::execute(QStringLiteral("mkfs.xfs"), {"-q", "-m", "reflink=1", image}) != 0 ||
            !QDir(folder).mkdir(QStringLiteral("xfs")))
            return;
        m_mounted =
            QProcess::execute(QStringLiteral("mount"), {"-o", "loop", image, m_mountPoint}) == 0;
    }
    // The unmount has to come before the folder around the image is deleted, so a LoopXfs must be
    // declared after its QTemporaryDir.
    ~LoopXfs() {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_mountPoint});
    }
    // A copy would unmount the same mount point a second time.
    LoopXfs(const LoopXfs &) = delete;
    LoopXfs &operator=(const LoopXfs &) = delete;

    bool Mounted() const { return m_mounted; }
    QString Path(const char *name) const { return m_mountPoint + "/" + name; }

private:
    QString m_mountPoint;
    bool m_mounted = false;
};

} // namespace

// Qt Test runs the private slots in the order declared here, with initTestCase once before the
// others. A slot ending in _data fills the table for the slot of the same name, which then runs
// once for each row.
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
    void sharesBlocksWhereTheFileSystemCan();
};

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
        // Written to but never committed: the end of the block destroys it, and that must throw
        // the new image away.
        FileOutput abandoned(Native(path));
        abandoned.Write(image.constData(), std::size_t(image.size()));
        // Checked while the output is still open, so bytes already handed to Write must not show
        // in the target before Commit.
        QCOMPARE(ReadAll(path), old);
    }
    QCOMPARE(ReadAll(path), old);
    // The listing shows that the abandoned image left no file of its own beside the target.
    QCOMPARE(Listing(dir.path()), QStringList{QStringLiteral("take.wav")});

    Save(path, image);
    QCOMPARE(ReadAll(path), image); // the longer old file's tail is gone
    QCOMPARE(Listing(dir.path()), QStringList{QStringLiteral("take.wav")});
}

void TestFileOutput::relativePathIsTakenFromTheCurrentFolder() {
    QTemporaryDir dir;
    // Declared after `dir`, so the process leaves the temporary folder before that folder is
    // removed.
    const ScopedCurrentFolder current(dir.path());

    FileOutput file("take.wav");
    // The full path is there right after construction, before anything is written, so the relative
    // name is resolved once, at the start.
    QCOMPARE(QString::fromStdString(file.Path()), dir.filePath(QStringLiteral("take.wav")));
    file.Write("RIFF", 4);
    file.Commit();

    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("take.wav"))), QByteArray("RIFF"));
}

void TestFileOutput::keepsThePermissionBits() {
    QTemporaryDir dir;
    const QString replaced = dir.filePath(QStringLiteral("replaced.wav"));
    QVERIFY(WriteFile(replaced, KnownBytes(oldSize)));
    // 0640 differs from the 0644 that a new file gets under the mask set below, so the check can
    // tell bits carried over from bits made anew.
    QVERIFY(::chmod(QFile::encodeName(replaced).constData(), 0640) == 0);
    // The mask is the process's own and varies between machines. Fixing it at 022 makes a new
    // file's 0666 come out as 0644. It is put back before the comparisons, since a failing one
    // returns from the function at once.
    const mode_t previousMask = ::umask(022);

    Save(replaced, KnownBytes(10));
    Save(dir.filePath(QStringLiteral("new.wav")), KnownBytes(10));

    ::umask(previousMask);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(replaced).constData(), &status), 0);
    // st_mode holds the file's type too; 07777 keeps the permission bits and the set-id and sticky
    // bits.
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
    // The link texts are relative, so the system resolves them from the folder the link lies in,
    // not from the current folder.
    QCOMPARE(::symlink("takes/take1.wav", QFile::encodeName(current).constData()), 0);
    QCOMPARE(::symlink("takes/take2.wav", QFile::encodeName(next).constData()), 0);

    Save(current, KnownBytes(10, 1));
    Save(next, KnownBytes(10, 2)); // the link points nowhere yet: the file it names is created

    // Still a link to the same file: an image put in the link's own place would have turned
    // current.wav into a plain file and left take1.wav with its old bytes.
    QCOMPARE(QFileInfo(current).symLinkTarget(), take1);
    QCOMPARE(ReadAll(take1), KnownBytes(10, 1));
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("takes/take2.wav"))), KnownBytes(10, 2));
    // Both folders are listed, the links' and the takes', so a leftover would be noticed on either
    // side.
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

    // Puts the values into the table in the types of the columns above. The enums go in as ints
    // and the reason is decoded from UTF-8, since it is compared with Chinese text.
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
    // Here the file alone is a read-only mount. Its folder still takes new files, so the save has
    // to notice the state of the target itself.
    row("read-only file in a writable folder", ReadOnlyFile, FileErrorCause::ReadOnlyFileSystem,
        EROFS, "文件系统是只读的");
    row("file read-only for this user", ReadOnlyForUser, FileErrorCause::AccessDenied, EACCES,
        "没有写入");
    row("full disk", FullDisk, FileErrorCause::DiskFull, ENOSPC, "磁盘已满");
    // The same failure is expected whether the space runs out when the length is told or when the
    // bytes are written.
    row("full disk, the length told ahead", FullDiskAnnounced, FileErrorCause::DiskFull, ENOSPC,
        "磁盘已满");
    row("name too long", NameTooLong, FileErrorCause::BadPath, ENAMETOOLONG, "太长");
}

void TestFileOutput::failureLeavesTheTargetAsItWas() {
    QFETCH(int, setup);
    QFETCH(int, cause);
    QFETCH(int, errorNumber);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QString folder = dir.path(); // where the old file lies
    // Declared after `dir`, so the mount is undone before the temporary folder is deleted.
    std::unique_ptr<ScopedMount> mount;
    if (setup == ReadOnlyFileSystem || setup == FullDisk || setup == FullDiskAnnounced) {
        folder = dir.filePath(QStringLiteral("disk"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("disk")));
        // Room for the 8 KiB old file but not for the 256 KiB image. The folder was made first
        // because a mount needs an existing place to go.
        mount = ScopedMount::Tmpfs(folder, "64k");
        if (!mount)
            QSKIP("this process may not mount a file system");
    }
    const QString old = folder + QStringLiteral("/old.wav");
    const QByteArray oldBytes = KnownBytes(oldSize);
    // Written before the switch below, because some of the rows then make the file or its file
    // system read-only.
    QVERIFY(WriteFile(old, oldBytes));

    QString target = old;
    // `target` is what the save is given and `reported` is the path the error must name. They
    // differ for the relative path alone, where the error has to give the full one.
    QString reported = old;
    std::unique_ptr<ScopedCurrentFolder> current;
    switch (Setup(setup)) {
    case MissingFolder:
        target = reported = dir.filePath(QStringLiteral("missing/out.wav"));
        break;
    case RelativeMissingFolder:
        current = std::make_unique<ScopedCurrentFolder>(dir.path());
        target = QStringLiteral("missing/out.wav");
        reported = dir.filePath(target);
        break;
    case FileAsFolder:
        // Takes old.wav for a folder: the path runs through a plain file, which the system answers
        // with ENOTDIR.
        target = reported = old + QStringLiteral("/out.wav");
        break;
    case FolderAsTarget:
        target = reported = dir.path();
        break;
    case SymlinkLoop:
        target = reported = dir.filePath(QStringLiteral("a.wav"));
        // a.wav points to b.wav and b.wav back to a.wav, so following either one never ends and
        // the system gives ELOOP.
        QCOMPARE(::symlink("b.wav", QFile::encodeName(target).constData()), 0);
        QCOMPARE(::symlink("a.wav", QFile::encodeName(dir.filePath("b.wav")).constData()), 0);
        break;
    case ReadOnlyFileSystem:
        // Done only now, when old.wav is already on the disk.
        QVERIFY(mount->MakeReadOnly());
        break;
    case ReadOnlyFile:
        // The file is mounted over itself, which lets it be read-only apart from the file system
        // it lies on.
        mount = ScopedMount::BindOverItself(old);
        if (!mount || !mount->MakeReadOnly(MS_BIND))
            QSKIP("this process may not mount a file read-only");
        break;
    case ReadOnlyForUser:
        if (::geteuid() == 0)
            QSKIP("a file's mode does not stop the superuser from writing it");
        // The folder stays writable. A save that looked only at the folder could still put a new
        // file in place of this one; the refusal must come from the file's own mode.
        QVERIFY(QFile::setPermissions(old, QFile::ReadOwner | QFile::ReadGroup));
        break;
    // Nothing to add: the small disk mounted above is what makes the save fail.
    case FullDisk:
    case FullDiskAnnounced:
        break;
    case NameTooLong:
        // One more byte than a name may have on any of Linux's file systems.
        target = reported = dir.filePath(QString(NAME_MAX + 1, u'x') + QStringLiteral(".wav"));
        break;
    }
    // Taken after the row's setup, so the mount, links and old file made for it count as the state
    // to be kept.
    const QStringList before = Listing(folder);

    try {
        Save(target, KnownBytes(imageSize, 3), setup == FullDiskAnnounced);
        QFAIL("the save succeeded");
    } catch (const FileError &error) {
        // The cause groups several system codes, so the exact code is compared as well: BadPath
        // alone stands for ENOENT, ENOTDIR, ELOOP and ENAMETOOLONG in this table.
        QCOMPARE(int(error.cause()), cause);
        QCOMPARE(error.code(), std::error_code(errorNumber, std::system_category()));
        QCOMPARE(QString::fromStdString(error.path()), reported);
        QVERIFY(QString::fromUtf8(error.what()).contains(reported));
        QVERIFY(QString::fromUtf8(error.what())
                    .contains(QString::fromUtf8(FileError::Describe(error.cause()))));
        // The reason shown to the user is made from the system's code, not from the cause, which
        // is how rows with one cause can expect different texts.
        const QString told = FileErrorReasonText(error.code().value());
        QVERIFY2(told.contains(reason), qPrintable(told));
    }
    QCOMPARE(ReadAll(old), oldBytes);
    QCOMPARE(Listing(folder), before);
    // A missing folder must not be created on the way to failing.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

void TestFileOutput::copiesFromAHeldFile_data() {
    QTest::addColumn<QString>("sourceFolder"); // empty: beside the target
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("announced"); // the length told ahead beyond what is written; -1: none
    // On one file system the kernel copies; from a tmpfs to another it won't, and a buffer does.
    const QString shm = QStringLiteral("/dev/shm");
    for (const QString &folder : {QString(), shm}) {
        const QString where = folder.isEmpty() ? QStringLiteral("beside") : QStringLiteral("shm");
        // The LL suffixes matter: the values must have the column's type, qint64, and a plain int
        // would not match it.
        QTest::addRow("%s: one byte", qPrintable(where)) << folder << 44LL << 1LL << -1LL;
        // 44 + 4052 = 4096, so the copy ends exactly on a 4096-byte boundary, both in the source
        // and, behind the 44-byte header, in the target.
        QTest::addRow("%s: up to a block's end", qPrintable(where))
            << folder << 44LL << 4052LL << -1LL;
        // 44 + 3000001 = 3000045, which is 732 blocks of 4096 bytes and 1773 more, so the copy
        // starts and ends inside a block.
        QTest::addRow("%s: across many blocks", qPrintable(where))
            << folder << 44LL << 3000001LL << -1LL;
        // Read from 7 but written at 44: source and target sit at different places within their
        // blocks.
        QTest::addRow("%s: from another offset", qPrintable(where))
            << folder << 7LL << 70000LL << -1LL;
        QTest::addRow("%s: more than the buffer", qPrintable(where))
            << folder << 44LL << qint64(5 << 20) << -1LL;
        QTest::addRow("%s: nothing", qPrintable(where)) << folder << 44LL << 0LL << -1LL;
        // As a save copies: its length told ahead, the file allocated at once.
        QTest::addRow("%s: told ahead, one byte", qPrintable(where))
            << folder << 44LL << 1LL << 0LL;
        QTest::addRow("%s: told ahead, from another offset", qPrintable(where))
            << folder << 7LL << 70000LL << 0LL;
        QTest::addRow("%s: told ahead, across pieces handed to the disk", qPrintable(where))
            << folder << 44LL << qint64((40 << 20) + 123) << 0LL;
        // Tells 5000 bytes too many. The finished file must still end where the writing did, at 44
        // + 3000001 + 3 = 3000048 bytes.
        QTest::addRow("%s: told more than is written", qPrintable(where))
            << folder << 44LL << 3000001LL << 5000LL;
    }
}

// Written after a 44-byte header, as a take's save copies its journal: the bytes asked, exactly.
void TestFileOutput::copiesFromAHeldFile() {
    QFETCH(QString, sourceFolder);
    QFETCH(qint64, from);
    QFETCH(qint64, bytes);
    QFETCH(qint64, announced);
    QTemporaryDir dir;
    std::optional<QTemporaryDir> elsewhere;
    if (!sourceFolder.isEmpty()) {
        elsewhere.emplace(sourceFolder + QStringLiteral("/tinglan-XXXXXX"));
        if (!elsewhere->isValid())
            QSKIP(qPrintable(sourceFolder + " can't be written: only copies within one file "
                                            "system were measured"));
    }
    const QString source = (elsewhere ? elsewhere->path() : dir.path()) + "/journal.wav";
    // The 100 bytes behind the range would show up in the target if the copy ran too far.
    const QByteArray held = KnownBytes(from + bytes + 100, 3);
    QVERIFY(WriteFile(source, held));
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    const QByteArray header = KnownBytes(44, 4);
    {
        const HeldFile file(source);
        FileOutput out(Native(path));
        out.Write(header.constData(), std::size_t(header.size()));
        // The length told is that of the whole file: the header already written, the copy, the
        // three closing bytes and the row's surplus. With -1 nothing is told.
        if (announced >= 0)
            out.Reserve(std::uint64_t(header.size() + bytes + 3 + announced));
        out.CopyFrom(file, std::uint64_t(from), std::uint64_t(bytes));
        // Shows that the output goes on writing right behind the copied bytes.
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
        // From offset 44 the source holds 9956 bytes, so a copy of 20000 runs out halfway.
        out.CopyFrom(file, 44, 20000);
        out.Commit();
        QFAIL("a copy of more than the source holds went through");
    } catch (const FileError &error) {
        // The error names the file that fell short, the source, and not the target as the failures
        // above do.
        QCOMPARE(error.path(), Native(source));
        QCOMPARE(error.code(), std::error_code(EIO, std::system_category()));
    }
    // Part of the copy may have gone through by then, yet the target keeps its old bytes and
    // nothing is left beside it.
    QCOMPARE(ReadAll(path), old);
    QCOMPARE(Listing(dir.path()), (QStringList{"journal.wav", "take.wav"}));
}

// On a file system that shares blocks between files, a save's copy shares them with the journal
// (the new file's length told ahead, as a save tells it), and the bytes are those copied.
void TestFileOutput::sharesBlocksWhereTheFileSystemCan() {
    if (QStandardPaths::findExecutable(QStringLiteral("mkfs.xfs")).isEmpty())
        QSKIP("mkfs.xfs is missing (scripts/install_deps.sh bench): no copy that shares blocks "
              "was made");
    QTemporaryDir dir;
    const LoopXfs xfs(dir.path());
    if (!xfs.Mounted())
        QSKIP("no XFS image could be mounted on a loop device here (it takes root): no copy "
              "that shares blocks was made");
    const qint64 bytes = (3 << 20) + 1001;
    // The range starts at 44 in the journal and lands behind a 44-byte header, so each copied byte
    // keeps its offset. Blocks can be shared only when both sides line up like this.
    const QByteArray held = KnownBytes(44 + bytes, 3);
    QVERIFY(WriteFile(xfs.Path("journal.wav"), held));
    const QByteArray header = KnownBytes(44, 4);
    {
        const HeldFile file(xfs.Path("journal.wav"));
        FileOutput out(Native(xfs.Path("take.wav")));
        out.Write(header.constData(), std::size_t(header.size()));
        out.Reserve(std::uint64_t(header.size() + bytes + 3));
        out.CopyFrom(file, 44, std::uint64_t(bytes));
        out.Write("end", 3);
        out.Commit();
    }
    // Sharing must not change the content: the header and the closing bytes lie in blocks that
    // also hold copied bytes.
    QCOMPARE(ReadAll(xfs.Path("take.wav")), header + held.mid(44) + "end");
    // The first whole block and one far in are the journal's own.
    QVERIFY(SharedAt(xfs.Path("take.wav"), 4096));
    // 2 << 20 is 2097152, well inside the 3146729 bytes copied, so sharing is also seen away from
    // the start.
    QVERIFY(SharedAt(xfs.Path("take.wav"), 2 << 20));
}

// Runs without a display: it sets up a QCoreApplication, which is enough for files and processes.
QTEST_GUILESS_MAIN(TestFileOutput)
#include "tst_file_output.moc"
