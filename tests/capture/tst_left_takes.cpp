// Journals left behind, read back as far as they are whole: the whole frames of a journal are
// offered and saved exactly, damaged ones are read no further than they can be trusted, and
// what holds no frame is removed quietly; nothing is followed, waited for or read past its end.
#include "capture/left_takes.h"
#include "platform/files/journal_file.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString journalName = QStringLiteral("take-1700000000-0.wav");
constexpr std::time_t journalTime = 1700000000;
const QByteArray frames = KnownBytes(1000);

enum Kind { File, Symlink, EmptyFolder, FullFolder, Pipe, HeldByARunningCopy };

QByteArray Patched(QByteArray image, int at, quint32 value, int width) {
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
    void journalsAreReadAsFarAsTheyAreWhole_data();
    void journalsAreReadAsFarAsTheyAreWhole();
    void aNameThatIsNotAJournalsIsLeftAlone();
    void theSaveHoldsExactlyTheWholeFrames_data();
    void theSaveHoldsExactlyTheWholeFrames();
    void aFailedSaveKeepsTheJournal();
    void oldestFirst();
    void aMissingFolderHoldsNone();
};

void TestLeftTakes::journalsAreReadAsFarAsTheyAreWhole_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("framesOffered"); // 0: none, and the entry is gone
    QTest::addColumn<bool>("stays");

    const QByteArray whole = WavImage(1, 8000, 16, frames);
    QTest::newRow("whole") << int(File) << whole << 500 << true;
    QTest::newRow("header behind its data")
        << int(File) << WavImage(1, 8000, 16, frames, 0) << 500 << true;
    QTest::newRow("sizes beyond the file")
        << int(File) << Patched(WavImage(2, 44100, 16, frames, 0xFFFFFFFF), 4, 0xFFFFFFFF, 4) << 250
        << true;
    QTest::newRow("cut inside a frame")
        << int(File) << WavImage(2, 22050, 16, frames.left(998)) << 249 << true;
    QTest::newRow("header alone") << int(File) << WavImage(1, 8000, 8, {}) << 0 << false;
    QTest::newRow("cut inside the header") << int(File) << whole.left(30) << 0 << false;
    QTest::newRow("empty") << int(File) << QByteArray() << 0 << false;
    QTest::newRow("not a WAV") << int(File) << QByteArray(2000, 'x') << 0 << false;
    QTest::newRow("three channels") << int(File) << Patched(whole, 22, 3, 2) << 0 << false;
    QTest::newRow("frame size that disagrees")
        << int(File) << Patched(whole, 32, 4, 2) << 0 << false;
    QTest::newRow("not PCM") << int(File) << Patched(whole, 20, 3, 2) << 0 << false;
    QTest::newRow("a rate the recorder has not")
        << int(File) << Patched(whole, 24, 48000, 4) << 0 << false;
    QTest::newRow("a format chunk of another size")
        << int(File) << Patched(whole, 16, 0xFFFFFFF0, 4) << 0 << false;
    QTest::newRow("a symlink to a whole journal") << int(Symlink) << whole << 0 << false;
    QTest::newRow("an empty folder") << int(EmptyFolder) << QByteArray() << 0 << false;
    QTest::newRow("a folder holding something") << int(FullFolder) << QByteArray() << 0 << true;
    QTest::newRow("a pipe") << int(Pipe) << QByteArray() << 0 << false;
    QTest::newRow("held by a running copy") << int(HeldByARunningCopy) << whole << 0 << true;
}

void TestLeftTakes::journalsAreReadAsFarAsTheyAreWhole() {
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(int, framesOffered);
    QFETCH(bool, stays);

    QTemporaryDir dir;
    const QString folder = dir.filePath("rec");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + u'/' + journalName;
    const QString elsewhere = dir.filePath("elsewhere.wav");
    std::unique_ptr<JournalFolder> writerFolder;
    std::unique_ptr<JournalWriter> writer;
    switch (Kind(kind)) {
    case File:
        QVERIFY(WriteFile(path, bytes));
        break;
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
        writer = std::make_unique<JournalWriter>(*writerFolder, Native(journalName));
        const OutputPiece piece{bytes.constData(), std::size_t(bytes.size())};
        writer->Append(std::span(&piece, 1));
        break;
    }
    }

    const CLeftTakes left(Native(folder));
    if (framesOffered == 0) {
        QCOMPARE(left.Takes().size(), std::size_t(0));
    } else {
        QCOMPARE(left.Takes().size(), std::size_t(1));
        QCOMPARE(int(left.Takes()[0].frames), framesOffered);
        QCOMPARE(left.Takes()[0].startedAt, journalTime);
    }
    QCOMPARE(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), stays);
    if (kind == Symlink)
        QCOMPARE(ReadAll(elsewhere), bytes); // what it pointed at is untouched
}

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
    QTest::newRow("header behind its data")
        << WavImage(1, 11025, 8, frames, 12) << WavImage(1, 11025, 8, frames);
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
        left.Save(left.Takes()[0], Native(dir.filePath("missing/recovered.wav")));
        QFAIL("a save into a missing folder went through");
    } catch (const FileError &error) {
        QCOMPARE(error.cause(), FileErrorCause::BadPath);
    }
    QCOMPARE(ReadAll(folder + u'/' + journalName), journal);
    QCOMPARE(Listing(dir.path()), QStringList{"rec"});
}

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

QTEST_GUILESS_MAIN(TestLeftTakes)
#include "tst_left_takes.moc"
