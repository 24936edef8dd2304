// The private journal files: made new and private, never through a symlink or over a file, and
// told apart by their lock as held by a running process or left behind.
#include "platform/files/journal_file.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_mount.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Passed through the data table as int: the rows cast on the way in, and the test compares the
// fetched int with these names.
enum Planted { SymlinkToFile, DanglingSymlink, ExistingFile };

} // namespace

class TestJournalFile : public QObject {
    Q_OBJECT
private slots:
    void stateFolderFollowsTheEnvironment_data();
    void stateFolderFollowsTheEnvironment();
    void foldersAndFilesArePrivate();
    void aFolderThatIsASymlinkOrAnotherUsersIsRefused();
    void nothingPlantedAtTheNameIsFollowedOrOverwritten_data();
    void nothingPlantedAtTheNameIsFollowedOrOverwritten();
    void theLockTellsARunningWriterFromOneGone();
    void readingTakesOnlyRegularFilesAndNeverWaits();
    void removeTakesTheEntryItselfNeverWhatItPointsAt();
    void piecesGoOutInOrderAndAFullDiskIsAnError();
    void whatIsWrittenIsReadBackAndStaysReadableWhileHeld();
    void aRenameNeverReplacesAnEntry();
    void theRoomLeftBesideAFile();
};

// Each row gives the two variables and the folder expected from them. An empty folder means that
// no place could be derived.
void TestJournalFile::stateFolderFollowsTheEnvironment_data() {
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("folder");
    QTest::newRow("XDG_STATE_HOME first") << QByteArray("/s") << QByteArray("/h") << "/s/rec";
    QTest::newRow("HOME without XDG_STATE_HOME")
        << QByteArray() << QByteArray("/h") << "/h/.local/state/rec";
    // A relative value is skipped, not resolved against the working folder: "s" with HOME "/h"
    // gives "/h/.local/state/rec", the same as with no XDG_STATE_HOME at all.
    QTest::newRow("a relative XDG_STATE_HOME is not used")
        << QByteArray("s") << QByteArray("/h") << "/h/.local/state/rec";
    QTest::newRow("neither") << QByteArray() << QByteArray() << QString();
    // With no absolute path left to build on, the answer is empty; a path such as
    // "h/.local/state/rec" would move with the working folder.
    QTest::newRow("a relative HOME alone") << QByteArray() << QByteArray("h") << QString();
}

void TestJournalFile::stateFolderFollowsTheEnvironment() {
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, home);
    QFETCH(QString, folder);
    // Both are named locals so that they last across the StateFolder call; an unnamed one would be
    // destroyed at the end of its own statement.
    const ScopedEnv xdg("XDG_STATE_HOME", state);
    const ScopedEnv homeVariable("HOME", home);
    QCOMPARE(QString::fromStdString(StateFolder("rec")), folder);
}

void TestJournalFile::foldersAndFilesArePrivate() {
    QTemporaryDir dir;
    // With the mask at 0 the modes on disk are exactly those asked for. A strict mask would hide a
    // careless request: 0777 under mask 077 also comes out as 0700.
    const mode_t previousMask = ::umask(0);
    // None of these levels exists yet, so the constructor has to make the parents as well, and the
    // check on "state" below shows that a parent is as private as the folder itself.
    const QString path = dir.filePath(QStringLiteral("state/deeper/rec"));
    {
        JournalFolder folder(Native(path), true);
        JournalWriter writer(folder, "take.wav");
    }
    ::umask(previousMask);
    QCOMPARE(ModeOf(dir.filePath(QStringLiteral("state"))), 0700u);
    QCOMPARE(ModeOf(path), 0700u);
    QCOMPARE(ModeOf(path + QStringLiteral("/take.wav")), 0600u);

    // A folder left open to others is narrowed.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
    // Opening is enough to go from 0755 to 0700; no file has to be made in the folder first.
    JournalFolder again(Native(path), false);
    QCOMPARE(ModeOf(path), 0700u);
}

void TestJournalFile::aFolderThatIsASymlinkOrAnotherUsersIsRefused() {
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    const QString link = dir.filePath(QStringLiteral("rec"));
    QCOMPARE(
        ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(link).constData()),
        0);
    // Even with true, which lets folders be made, the link is not followed. The empty listing of
    // its target shows that nothing was created through it before the exception.
    QVERIFY_THROWS_EXCEPTION(FileError, JournalFolder(Native(link), true));
    QCOMPARE(Listing(elsewhere), QStringList{});

    if (::geteuid() != 0)
        QSKIP("giving a folder to another user needs root; the symlink case ran");
    const QString theirs = dir.filePath(QStringLiteral("theirs"));
    QVERIFY(QDir().mkpath(theirs));
    constexpr uid_t nobody = 65534;
    // The test runs as root here, and root passes the kernel's permission checks, so the refusal
    // has to come from a look at the folder's owner.
    QCOMPARE(::chown(QFile::encodeName(theirs).constData(), nobody, nobody), 0);
    // Written out as try and catch because the cause of the error is checked too, which
    // QVERIFY_THROWS_EXCEPTION does not do.
    try {
        JournalFolder folder(Native(theirs), false);
        QFAIL("another user's folder was taken");
    } catch (const FileError &error) {
        QCOMPARE(error.cause(), FileErrorCause::AccessDenied);
    }
}

void TestJournalFile::nothingPlantedAtTheNameIsFollowedOrOverwritten_data() {
    QTest::addColumn<int>("planted");
    QTest::newRow("symlink to a file") << int(SymlinkToFile);
    QTest::newRow("dangling symlink") << int(DanglingSymlink);
    QTest::newRow("existing file") << int(ExistingFile);
}

void TestJournalFile::nothingPlantedAtTheNameIsFollowedOrOverwritten() {
    QFETCH(int, planted);
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    const QByteArray victimBytes = KnownBytes(100);
    QVERIFY(WriteFile(victim, victimBytes));
    JournalFolder folder(Native(dir.filePath(QStringLiteral("rec"))), true);
    const QString name = QStringLiteral("take.wav");
    const QString at = dir.filePath(QStringLiteral("rec/") + name);
    // "new-victim" is never made by the test. A creating open without O_EXCL follows a dangling
    // link and makes its target, so the file's presence afterwards would give that away.
    const QString pointsAt = planted == SymlinkToFile ? victim : dir.filePath("new-victim");
    if (planted == ExistingFile)
        QVERIFY(WriteFile(at, victimBytes));
    else
        QCOMPARE(
            ::symlink(QFile::encodeName(pointsAt).constData(), QFile::encodeName(at).constData()),
            0);

    // All three rows must fail in the constructor, before a byte can be written; the checks that
    // follow compare what was there before with what is there now.
    QVERIFY_THROWS_EXCEPTION(FileError, JournalWriter(folder, Native(name)));

    QCOMPARE(ReadAll(victim), victimBytes);
    QVERIFY(!QFileInfo::exists(dir.filePath("new-victim")));
    // The planted entry must survive as well: deleting it and making a fresh file in its place
    // would leave the victim whole but still fail here.
    if (planted == ExistingFile)
        QCOMPARE(ReadAll(at), victimBytes);
    else
        QCOMPARE(QFileInfo(at).symLinkTarget(), pointsAt);
}

// A single status variable serves the whole test; each Open sets it anew, so it has to be read
// before the next call.
void TestJournalFile::theLockTellsARunningWriterFromOneGone() {
    QTemporaryDir dir;
    JournalFolder folder(Native(dir.path()), false);
    JournalReader::Status status;
    {
        JournalWriter writer(folder, "held.wav");
        // Writer and reader live in the same process, so the lock has to belong to the open file,
        // as with flock. Classic fcntl record locks do not conflict within one process and would
        // let this reader in.
        QVERIFY(JournalReader::Open(folder, "held.wav", status) == nullptr);
        QCOMPARE(status, JournalReader::Status::InUse);
    }
    // The writer has closed it, as a process that ends does.
    {
        // Kept in a variable because the reader holds the lock for as long as it lives; the second
        // Open inside this block depends on that.
        const auto reader = JournalReader::Open(folder, "held.wav", status);
        QCOMPARE(status, JournalReader::Status::Opened);
        // While it is looked at, nobody else takes it.
        QVERIFY(JournalReader::Open(folder, "held.wav", status) == nullptr);
        QCOMPARE(status, JournalReader::Status::InUse);
    }
    // Held until the process ends: still in use, though the writer is gone.
    {
        // Uses a name of its own, since after HoldUntilExit this file stays locked for the rest of
        // the test program.
        JournalWriter writer(folder, "kept.wav");
        writer.HoldUntilExit();
    }
    QVERIFY(JournalReader::Open(folder, "kept.wav", status) == nullptr);
    QCOMPARE(status, JournalReader::Status::InUse);
}

void TestJournalFile::readingTakesOnlyRegularFilesAndNeverWaits() {
    QTemporaryDir dir;
    JournalFolder folder(Native(dir.path()), false);
    QVERIFY(WriteFile(dir.filePath("real.wav"), KnownBytes(10)));
    // The link leads to a regular file that can be read, so a refusal can only be due to the link
    // itself.
    QCOMPARE(::symlink("real.wav", QFile::encodeName(dir.filePath("link.wav")).constData()), 0);
    QVERIFY(QDir(dir.path()).mkdir("folder.wav"));
    // A plain read-only open of a pipe without a writer blocks. A reader that did so would hang
    // the test here instead of failing it.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("pipe.wav")).constData(), 0600), 0);

    JournalReader::Status status;
    for (const char *name : {"link.wav", "folder.wav", "pipe.wav"}) {
        QVERIFY2(JournalReader::Open(folder, name, status) == nullptr, name);
        QCOMPARE(status, JournalReader::Status::NotAFile);
    }
    const auto reader = JournalReader::Open(folder, "real.wav", status);
    QVERIFY(reader != nullptr);
    QCOMPARE(reader->Size(), std::uint64_t(10));
    char bytes[20];
    // The file has 10 bytes and the read starts at 4, so 6 of the 20 asked for come back; a short
    // count marks the end and is no error.
    QCOMPARE(reader->ReadAt(4, bytes, sizeof bytes), std::size_t(6)); // never past the end
    QCOMPARE(QByteArray(bytes, 6), KnownBytes(10).mid(4));
}

void TestJournalFile::removeTakesTheEntryItselfNeverWhatItPointsAt() {
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim");
    QVERIFY(WriteFile(victim, KnownBytes(10)));
    // "full" holds a folder and "empty" holds nothing, which is the difference the two Remove
    // calls on folders turn on.
    QVERIFY(QDir().mkpath(dir.filePath("rec/full/inside")));
    QVERIFY(QDir().mkpath(dir.filePath("rec/empty")));
    QCOMPARE(::symlink(QFile::encodeName(victim).constData(),
                       QFile::encodeName(dir.filePath("rec/link")).constData()),
             0);
    JournalFolder folder(Native(dir.filePath("rec")), false);

    QVERIFY(folder.Remove("link"));
    QVERIFY(folder.Remove("empty"));
    // A name that is not there counts as success: true means that no such entry is left, not that
    // this call removed one.
    QVERIFY(folder.Remove("never-there"));
    QVERIFY(!folder.Remove("full")); // nothing is removed that holds anything

    QCOMPARE(ReadAll(victim), KnownBytes(10));
    QCOMPARE(Listing(dir.filePath("rec")), QStringList{"full"});
}

void TestJournalFile::piecesGoOutInOrderAndAFullDiskIsAnError() {
    QTemporaryDir dir;
    JournalFolder folder(Native(dir.path()), false);
    // More pieces than one call takes, of every size, empty ones among them.
    const QByteArray source = KnownBytes(3000 * 17);
    std::vector<OutputPiece> pieces;
    for (qsizetype at = 0, size = 0; at < source.size(); at += size) {
        // The size follows from the number of pieces so far, so an empty piece, which does not
        // move `at`, still leads on to a larger one and the loop ends. The minimum cuts the last
        // piece from 32 bytes to 14.
        size = std::min<qsizetype>(pieces.size() % 34, source.size() - at);
        pieces.push_back(OutputPiece{source.constData() + at, std::size_t(size)});
    }
    {
        JournalWriter writer(folder, "pieces.wav");
        writer.Append(pieces);
        // Overwrites bytes 3 to 6 after everything has been appended; the file must keep its
        // length, as the same replacement in `expected` does.
        writer.WriteAt(3, "HEAD", 4);
        writer.SyncData();
    }
    QByteArray expected = source;
    expected.replace(3, 4, "HEAD");
    QCOMPARE(ReadAll(dir.filePath("pieces.wav")), expected);

    ScopedMount::PrivateMounts();
    const QString small = dir.filePath("small");
    QVERIFY(QDir().mkpath(small));
    // 16 KiB cannot hold the 51000 bytes of `pieces`, so Append has to run out of room on the way.
    const auto mount = ScopedMount::Tmpfs(small, "16k");
    if (!mount)
        QSKIP("this process may not mount a file system; the order of the pieces was checked");
    JournalFolder full(Native(small), false);
    // Declared after the mount and so destroyed before it: the writer and its folder are gone by
    // the time `mount` is.
    JournalWriter writer(full, "full.wav");
    try {
        writer.Append(pieces);
        QFAIL("a full disk took every piece");
    } catch (const FileError &error) {
        QCOMPARE(error.cause(), FileErrorCause::DiskFull);
        // The error carries the full path, put together from the folder's path and the bare name
        // given to the writer.
        QCOMPARE(QString::fromStdString(error.path()), small + "/full.wav");
    }
}

void TestJournalFile::whatIsWrittenIsReadBackAndStaysReadableWhileHeld() {
    QTemporaryDir dir;
    const auto folder = std::make_unique<JournalFolder>(Native(dir.path()), false);
    folder->Sync();
    // Shared, so that the same object can later be held as a ReadableFile after this pointer is
    // dropped.
    auto writer = std::make_shared<JournalWriter>(*folder, "take.wav");
    const QByteArray bytes = KnownBytes(10000);
    // The piece only points into `bytes`, which must stay alive and unchanged until Append
    // returns.
    const OutputPiece piece{bytes.constData(), std::size_t(bytes.size())};
    writer->Append(std::span(&piece, 1));
    QByteArray read(100, '\0');
    // Read through the writer itself with no sync in between: what has been appended can be read
    // at once.
    QCOMPARE(writer->ReadAt(5000, read.data(), 100), std::size_t(100));
    QCOMPARE(read, bytes.mid(5000, 100));
    // From 9950 only 50 of the 10000 bytes are left, so a request for 100 returns 50.
    QCOMPARE(writer->ReadAt(9950, read.data(), 100), std::size_t(50)); // the end
    // Held, its name gone: a reader that shares it still reads it.
    const std::shared_ptr<const ReadableFile> reader = writer;
    writer->HoldUntilExit();
    // On Unix, removing the name leaves an open file's data in place until the last descriptor is
    // closed, so the read below does not need the name.
    QVERIFY(folder->Remove("take.wav"));
    // Drops one owner only; `reader` still keeps the object and its open file alive.
    writer.reset();
    QCOMPARE(reader->ReadAt(0, read.data(), 100), std::size_t(100));
    QCOMPARE(read, bytes.left(100));
}

void TestJournalFile::aRenameNeverReplacesAnEntry() {
    QTemporaryDir dir;
    JournalFolder folder(Native(dir.path()), false);
    QVERIFY(WriteFile(dir.filePath("a"), "first"));
    QVERIFY(WriteFile(dir.filePath("b"), "second"));
    // A plain POSIX rename would silently replace "b". Here a name already taken yields false, and
    // both files stay as they were.
    QVERIFY(!folder.Rename("a", "b"));
    QCOMPARE(ReadAll(dir.filePath("b")), QByteArray("second"));
    QVERIFY(folder.Rename("a", "c"));
    QCOMPARE(Listing(dir.path()), (QStringList{"b", "c"}));
    QCOMPARE(ReadAll(dir.filePath("c")), QByteArray("first"));
}

void TestJournalFile::theRoomLeftBesideAFile() {
    QTemporaryDir dir;
    ScopedMount::PrivateMounts();
    // Mounted over the temporary folder before JournalFolder opens it; opened earlier, it would
    // refer to the folder hidden beneath the mount and the figures would be those of another disk.
    const auto mount = ScopedMount::Tmpfs(dir.path(), "1m");
    if (!mount)
        QSKIP("this process may not mount a file system: the room of no disk of known size "
              "was measured");
    JournalFolder folder(Native(dir.path()), false);
    JournalWriter writer(folder, "take.wav");
    const std::optional<std::uint64_t> empty = FreeBytesBeside(writer.Descriptor());
    QVERIFY(empty);
    // 1 MiB is the upper bound; the lower one of 900 KiB leaves the file system some room for its
    // own use.
    QVERIFY(*empty <= std::uint64_t(1 << 20) && *empty >= std::uint64_t(900 << 10));
    const QByteArray bytes = KnownBytes(512 << 10);
    const OutputPiece piece{bytes.constData(), std::size_t(bytes.size())};
    writer.Append(std::span(&piece, 1));
    const std::optional<std::uint64_t> half = FreeBytesBeside(writer.Descriptor());
    QVERIFY(half);
    // Exact because tmpfs hands out whole pages and 512 KiB is a whole number of them, 128 of 4
    // KiB. A size that ended inside a page would use up more than its bytes.
    QCOMPARE(*half, *empty - std::uint64_t(bytes.size()));
    // An invalid descriptor gives an empty optional, not 0, so "unknown" cannot be mistaken for a
    // full disk.
    QVERIFY(!FreeBytesBeside(-1));
}

QTEST_GUILESS_MAIN(TestJournalFile)
#include "tst_journal_file.moc"
