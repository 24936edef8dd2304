// Journals left behind, read back as far as they can be trusted: the whole frames of a journal of
// this boot are offered and saved exactly, one of an earlier boot as far as its header counts
// (past 4 GiB too), one whose header can't be read is kept aside, and what holds no frame is
// removed quietly; nothing is followed, waited for or read past its end.
#include "capture/left_takes.h"
#include "capture/take_journal.h"
#include "platform/boot_id.h"
#include "platform/files/journal_file.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/loop_disk.h"
#include "tests/support/scoped_mount.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The seconds in this name equal journalTime, which the tests expect back as startedAt. It names
// no boot, and the rows below expect such a journal to be read to the file's length, whatever its
// header counts.
const QString journalName = QStringLiteral("take-1700000000-0.wav");
constexpr std::time_t journalTime = 1700000000;
// A thousand bytes are 1000 frames in 8-bit mono, 500 in 16-bit mono and 250 in 16-bit stereo; the
// expected counts below all come from this.
const QByteArray frames = KnownBytes(1000);

// What is put at the journal's name before the folder is looked through.
enum Kind { File, SparsePast4GiB, Symlink, EmptyFolder, FullFolder, Pipe, HeldByARunningCopy };
// What must be found afterwards: the entry still at its name, nothing there, or nothing there but
// the same bytes under the name with damagedPrefix in front.
enum After { Stays, Gone, KeptAside };

// A journal's name of the boot given; empty when there is none to give.
QString BootName(const std::string &boot) {
    // An empty name makes the row skip itself, since a journal of this boot can't be made without
    // a boot id.
    return boot.empty() ? QString() : QString::fromStdString(JournalName(journalTime, 0, boot));
}

// Overwrites one little-endian header field: 16 bits wide when width is 2, 32 bits for any other
// width. Nothing checks the bounds, so the field must lie within the image.
QByteArray Patched(QByteArray image, int at, quint32 value, int width) {
    // The image came by value and data() detaches it from the bytes it shares, so patching `whole`
    // for one row leaves it intact for the next.
    auto *p = reinterpret_cast<uchar *>(image.data()) + at;
    if (width == 2)
        qToLittleEndian<quint16>(quint16(value), p);
    else
        qToLittleEndian<quint32>(value, p);
    return image;
}

} // namespace

class TestLeftTakes : public QObject {
    Q_OBJECT
private slots:
    // The result is not looked at here: the one test that needs a mount asks the disk itself and
    // skips when there is none.
    void initTestCase() { ScopedMount::PrivateMounts(); }
    void journalsAreReadAsFarAsTheyAreWhole_data();
    void journalsAreReadAsFarAsTheyAreWhole();
    void aNameThatIsNotAJournalsIsLeftAlone();
    void theSaveHoldsExactlyTheWholeFrames_data();
    void theSaveHoldsExactlyTheWholeFrames();
    void aFailedSaveKeepsTheJournal();
    void oldestFirst();
    void aMissingFolderHoldsNone();
    void aRemovedJournalStaysRemovedThroughAPowerCut();
};

void TestLeftTakes::journalsAreReadAsFarAsTheyAreWhole_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("framesOffered"); // 0: none
    QTest::addColumn<int>("after");            // what is left at the name

    // 44 bytes of header and 1000 of sound. The rows that patch it change one header field each,
    // so the offset tells which: 16 the format chunk's size, 20 the format tag, 22 the channels,
    // 24 the rate, 32 the frame size.
    const QByteArray whole = WavImage(1, 8000, 16, frames);
    const QString earlierBoot = BootName(std::string(32, '0'));
    QTest::newRow("whole") << int(File) << journalName << whole << 500LL << int(Stays);
    // The header counts no data, yet (1044 - 44) / 2 = 500 frames are offered.
    QTest::newRow("header behind its data")
        << int(File) << journalName << WavImage(1, 8000, 16, frames, 0) << 500LL << int(Stays);
    // The RIFF size is patched as well because 36 more than 0xFFFFFFFF wraps in 32 bits; this way
    // both sizes claim the most they can.
    QTest::newRow("sizes beyond the file")
        << int(File) << journalName
        << Patched(WavImage(2, 44100, 16, frames, 0xFFFFFFFF), 4, 0xFFFFFFFF, 4) << 250LL
        << int(Stays);
    // 998 bytes hold 249 frames of 4 bytes; the 2 left over are not offered.
    QTest::newRow("cut inside a frame")
        << int(File) << journalName << WavImage(2, 22050, 16, frames.left(998)) << 249LL
        << int(Stays);
    QTest::newRow("header alone") << int(File) << journalName << WavImage(1, 8000, 8, {}) << 0LL
                                  << int(Gone);
    // Thirty bytes end before any sound could begin, so the file is removed, where a longer
    // unreadable one is kept aside.
    QTest::newRow("cut inside the header")
        << int(File) << journalName << whole.left(30) << 0LL << int(Gone);
    QTest::newRow("empty") << int(File) << journalName << QByteArray() << 0LL << int(Gone);
    // No format to read the frames by: what follows the header may be sound all the same.
    QTest::newRow("not a WAV") << int(File) << journalName << QByteArray(2000, 'x') << 0LL
                               << int(KeptAside);
    QTest::newRow("three channels")
        << int(File) << journalName << Patched(whole, 22, 3, 2) << 0LL << int(KeptAside);
    // One channel of 16 bits makes frames of 2 bytes, but the header now says 4.
    QTest::newRow("frame size that disagrees")
        << int(File) << journalName << Patched(whole, 32, 4, 2) << 0LL << int(KeptAside);
    QTest::newRow("not PCM") << int(File) << journalName << Patched(whole, 20, 3, 2) << 0LL
                             << int(KeptAside);
    QTest::newRow("48000 Hz, the desktop's own rate")
        << int(File) << journalName << WavImage(2, 48000, 16, frames) << 250LL << int(Stays);
    QTest::newRow("a rate the recorder has not")
        << int(File) << journalName << Patched(whole, 24, 12345, 4) << 0LL << int(KeptAside);
    // A size this near the top of 32 bits wraps when an offset is added to it: 0xFFFFFFF0 + 20
    // comes to 4.
    QTest::newRow("a format chunk of another size")
        << int(File) << journalName << Patched(whole, 16, 0xFFFFFFF0, 4) << 0LL << int(KeptAside);
    // After a restart only what the header counts is known to be on the disk.
    QTest::newRow("another boot: as far as the header counts")
        << int(File) << earlierBoot << WavImage(1, 8000, 16, frames, 250) << 125LL << int(Stays);
    // A thousand bytes follow the header, but none of them is counted, so after a restart this is
    // the same as a take with no frame.
    QTest::newRow("another boot, the header counting nothing yet")
        << int(File) << earlierBoot << WavImage(1, 8000, 16, frames, 0) << 0LL << int(Gone);
    // The header claims 5000 bytes and the file has 1000: the smaller of the two decides, giving
    // 500 frames.
    QTest::newRow("another boot, a header counting more than the file")
        << int(File) << earlierBoot << WavImage(1, 8000, 16, frames, 5000) << 500LL << int(Stays);
    QTest::newRow("this boot: every whole frame")
        << int(File) << BootName(BootId()) << WavImage(1, 8000, 16, frames, 0) << 500LL
        << int(Stays);
    // Past 4 GiB the header's sizes wrap: the file's length tells how often.
    QTest::newRow("another boot, past 4 GiB")
        << int(SparsePast4GiB) << earlierBoot << WavImage(2, 44100, 16, frames, 200) << 1073741874LL
        << int(Stays);
    // The same file as in the row before, but of this boot, so its length decides: (4294967296 +
    // 400) / 4 = 1073741924 frames. The other row stops at the header's 200 bytes past 4 GiB, 50
    // frames fewer.
    QTest::newRow("this boot, past 4 GiB")
        << int(SparsePast4GiB) << BootName(BootId()) << WavImage(2, 44100, 16, frames, 200)
        << 1073741924LL << int(Stays);
    QTest::newRow("a symlink to a whole journal")
        << int(Symlink) << journalName << whole << 0LL << int(Gone);
    QTest::newRow("an empty folder")
        << int(EmptyFolder) << journalName << QByteArray() << 0LL << int(Gone);
    // Only an empty folder may go; removing this one would mean deleting what somebody put inside.
    QTest::newRow("a folder holding something")
        << int(FullFolder) << journalName << QByteArray() << 0LL << int(Stays);
    // Opening a pipe to read normally waits for a writer, and there is none, so a reader that did
    // so would hang this row.
    QTest::newRow("a pipe") << int(Pipe) << journalName << QByteArray() << 0LL << int(Gone);
    QTest::newRow("held by a running copy")
        << int(HeldByARunningCopy) << journalName << whole << 0LL << int(Stays);
}

// Makes one entry of the row's kind, looks through the folder once, then checks both what is
// offered and what is left on the disk.
void TestLeftTakes::journalsAreReadAsFarAsTheyAreWhole() {
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, framesOffered);
    QFETCH(int, after);
    // This must come before any path is built: with an empty name the path would be the folder
    // itself.
    if (name.isEmpty())
        QSKIP("the system tells no boot id: no journal of this boot was measured");

    QTemporaryDir dir;
    const QString folder = dir.filePath("rec");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + u'/' + name;
    const QString elsewhere = dir.filePath("elsewhere.wav");
    // Declared outside the switch so that both live through the checks below, as a running copy's
    // would. The writer is made from the folder and, being declared later, is destroyed first.
    std::unique_ptr<JournalFolder> writerFolder;
    std::unique_ptr<JournalWriter> writer;
    switch (Kind(kind)) {
    case File:
        QVERIFY(WriteFile(path, bytes));
        break;
    case SparsePast4GiB: {
        // 4 GiB and a thousand bytes of sound, a hole but for its ends.
        QVERIFY(WriteFile(path, bytes));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The last four bytes end the file at 44 + 4 GiB + 400, so the sound is 4294967696 bytes
        // long while the header still counts 200.
        QVERIFY(file.seek(44 + (qint64(1) << 32) + 400 - 4));
        QCOMPARE(file.write("tail"), qint64(4));
        break;
    }
    case Symlink:
        QVERIFY(WriteFile(elsewhere, bytes));
        QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(),
                           QFile::encodeName(path).constData()),
                 0);
        break;
    case EmptyFolder:
        QVERIFY(QDir().mkpath(path));
        break;
    case FullFolder:
        QVERIFY(QDir().mkpath(path + "/inside"));
        break;
    case Pipe:
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case HeldByARunningCopy: {
        writerFolder = std::make_unique<JournalFolder>(Native(folder), false);
        writer = std::make_unique<JournalWriter>(*writerFolder, Native(name));
        // The piece only points into `bytes`, which outlives the writer's use of it here.
        const OutputPiece piece{bytes.constData(), std::size_t(bytes.size())};
        writer->Append(std::span(&piece, 1));
        break;
    }
    }

    // Constructing this does all the work: journals are read, and what can't be offered is removed
    // or moved aside, before the constructor returns.
    const CLeftTakes left(Native(folder));
    if (framesOffered == 0) {
        QCOMPARE(left.Takes().size(), std::size_t(0));
    } else {
        QCOMPARE(left.Takes().size(), std::size_t(1));
        QCOMPARE(qint64(left.Takes()[0].frames), framesOffered);
        QCOMPARE(left.Takes()[0].startedAt, journalTime);
    }
    // exists() follows a symlink and answers for its target, so the link itself is asked about
    // separately.
    const bool there = QFileInfo(path).exists() || QFileInfo(path).isSymLink();
    // A journal kept aside must also be gone from its old name, so it counts as not there.
    QCOMPARE(there, after == Stays);
    const QString aside = folder + u'/' + CLeftTakes::damagedPrefix + name;
    QCOMPARE(QFileInfo::exists(aside), after == KeptAside);
    if (after == KeptAside) {
        QCOMPARE(ReadAll(aside), bytes);
        // Kept aside, it is offered no more.
        QCOMPARE(CLeftTakes(Native(folder)).Takes().size(), std::size_t(0));
        // The second look must leave the damaged file alone too, not take it for something to
        // clear away.
        QVERIFY(QFileInfo::exists(aside));
    }
    if (kind == Symlink)
        QCOMPARE(ReadAll(elsewhere), bytes); // what it pointed at is untouched
}

// Each file holds a whole, valid take, so only its name can keep it from being offered. The names
// lack a number, have a letter for one, or go on after the ending.
void TestLeftTakes::aNameThatIsNotAJournalsIsLeftAlone() {
    QTemporaryDir dir;
    for (const char *name : {"notes.txt", "take-.wav", "take-12-x.wav", "take-12-0.wav.tmp"})
        QVERIFY(WriteFile(dir.filePath(name), WavImage(1, 8000, 16, frames)));
    const CLeftTakes left(Native(dir.path()));
    QCOMPARE(left.Takes().size(), std::size_t(0));
    QCOMPARE(Listing(dir.path()).size(), 4);
}

void TestLeftTakes::theSaveHoldsExactlyTheWholeFrames_data() {
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<QByteArray>("saved");
    // The journal's header counts 12 of its 1000 bytes; the saved file must hold all 1000 and
    // count them.
    QTest::newRow("header behind its data")
        << WavImage(1, 11025, 8, frames, 12) << WavImage(1, 11025, 8, frames);
    // 999 bytes are 249 whole frames and 3 bytes over, so 996 are saved and the header is written
    // to match.
    QTest::newRow("cut inside a frame")
        << WavImage(2, 44100, 16, frames.left(999), 0) << WavImage(2, 44100, 16, frames.left(996));
}

void TestLeftTakes::theSaveHoldsExactlyTheWholeFrames() {
    QFETCH(QByteArray, journal);
    QFETCH(QByteArray, saved);
    QTemporaryDir dir;
    const QString folder = dir.filePath("rec");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(WriteFile(folder + u'/' + journalName, journal));
    const QString target = dir.filePath("recovered.wav");
    const CLeftTakes left(Native(folder));
    QCOMPARE(left.Takes().size(), std::size_t(1));

    // Saving copies and leaves the journal in place; removing it is a separate step, taken only
    // once the save is known to be good.
    left.Save(left.Takes()[0], Native(target));
    QCOMPARE(ReadAll(target), saved);
    QVERIFY(ReadWav(target).valid);
    QVERIFY(QFileInfo::exists(folder + u'/' + journalName)); // until it is removed
    QVERIFY(left.Remove(left.Takes()[0]));
    QCOMPARE(Listing(folder), QStringList{});
}

void TestLeftTakes::aFailedSaveKeepsTheJournal() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("rec");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray journal = WavImage(1, 8000, 16, frames);
    QVERIFY(WriteFile(folder + u'/' + journalName, journal));
    const CLeftTakes left(Native(folder));
    QCOMPARE(left.Takes().size(), std::size_t(1));
    try {
        // The folder `missing` is never made, so the target can't be opened.
        left.Save(left.Takes()[0], Native(dir.filePath("missing/recovered.wav")));
        QFAIL("a save into a missing folder went through");
    } catch (const FileError &error) {
        QCOMPARE(error.cause(), FileErrorCause::BadPath);
    }
    QCOMPARE(ReadAll(folder + u'/' + journalName), journal);
    // Neither the missing folder nor a half-written file may be left beside the journal's folder.
    QCOMPARE(Listing(dir.path()), QStringList{"rec"});
}

// The files are written out of order, two of them with the same time. The first number sorts them,
// and the second settles the tie: 100-0 comes before 100-1.
void TestLeftTakes::oldestFirst() {
    QTemporaryDir dir;
    for (const char *name :
         {"take-300-0.wav", "take-100-1.wav", "take-200-0.wav", "take-100-0.wav"})
        QVERIFY(WriteFile(dir.filePath(name), WavImage(1, 8000, 16, frames)));
    const CLeftTakes left(Native(dir.path()));
    QStringList order;
    for (const CLeftTake &take : left.Takes())
        order << QString::fromStdString(take.name);
    QCOMPARE(order,
             (QStringList{"take-100-0.wav", "take-100-1.wav", "take-200-0.wav", "take-300-0.wav"}));
}

void TestLeftTakes::aMissingFolderHoldsNone() {
    QTemporaryDir dir;
    QCOMPARE(CLeftTakes(Native(dir.filePath("never-made"))).Takes().size(), std::size_t(0));
    QCOMPARE(CLeftTakes("").Takes().size(), std::size_t(0));
    QVERIFY(!QFileInfo::exists(dir.filePath("never-made"))); // looking makes nothing
}

// The folder on a loop-mounted ext4 that commits only once a minute of itself: the disk copied as
// Remove returns holds no journal, so a take saved or discarded is not offered again after a
// power cut.
void TestLeftTakes::aRemovedJournalStaysRemovedThroughAPowerCut() {
    QTemporaryDir dir;
    const LoopDisk disk(dir.path(), 32, QStringLiteral("commit=60"));
    if (!disk.Mounted())
        QSKIP(qPrintable("no loop-mounted file system here, so no power cut was measured: " +
                         disk.Error()));
    const QString name = QStringLiteral("take-1700000000-0.wav");
    QVERIFY(WriteFile(disk.MountPoint() + u'/' + name, WavImage(1, 8000, 16, frames)));
    // The journal must be on the disk before it is removed. Otherwise its absence from the copy
    // could mean that it had never got there.
    QCOMPARE(QProcess::execute(QStringLiteral("sync"), {"-f", disk.MountPoint()}), 0);
    const CLeftTakes left(Native(disk.MountPoint()));
    QCOMPARE(left.Takes().size(), std::size_t(1));
    QVERIFY(left.Remove(left.Takes()[0]));
    // Copied while the file system is still mounted, since unmounting would write out whatever
    // Remove had left in memory.
    const QString copy = dir.filePath(QStringLiteral("cut.img"));
    QVERIFY(disk.CopyTo(copy));
    const QString checked = LoopDisk::Check(copy);
    QVERIFY2(checked.isEmpty(), qPrintable(checked));
    // A new ext4 has this folder, so finding it shows that the copy can be looked into; without
    // that, the missing journal below would prove nothing.
    QVERIFY(LoopDisk::Holds(copy, QStringLiteral("/lost+found")));
    QVERIFY2(!LoopDisk::Holds(copy, "/" + name), "a power cut brings the journal back");
}

QTEST_GUILESS_MAIN(TestLeftTakes)
#include "tst_left_takes.moc"
