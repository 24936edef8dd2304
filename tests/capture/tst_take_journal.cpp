// The take's journal while the recorder records from a real ALSA device: the file plugin gives
// exact known bytes, so the journal can be held against the save byte for byte. A journal that
// can't be written is given up, says so once, leaves nothing behind, and costs the take in memory
// nothing.
#include "capture/left_takes.h"
#include "capture/wave_record.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_mount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr qsizetype sourceBytes = 16 << 20;
constexpr qint64 enoughBytes = 256 << 10;
constexpr int patienceMs = 20000;
constexpr auto syncPatience = std::chrono::seconds(10);
const QString folderName = QStringLiteral("tinglan-recorder");

enum Fault { FullDisk, ReadOnlyFolder, NoHome, StateIsAFile };

} // namespace

class TestTakeJournal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void theJournalIsTheSaveByteForByte_data();
    void theJournalIsTheSaveByteForByte();
    void theHeaderFollowsTheDataWhileRecording();
    void aNewTakeReplacesTheJournal();
    void closingUnsavedKeepsTheJournalWhole();
    void aJournalThatCantBeWrittenIsGivenUpWithoutHarm_data();
    void aJournalThatCantBeWrittenIsGivenUpWithoutHarm();

private:
    bool WaitForPosition(qint64 bytes);
    QString JournalPath() {
        return QString::fromStdString(m_recorder->capture().Journal().FilePath());
    }
    QString StateFolder() const { return m_state->filePath(folderName); }

    QByteArray m_source;
    std::optional<AlsaFileSource> m_alsa;
    std::optional<QTemporaryDir> m_state;
    std::optional<ScopedEnv> m_stateEnv;
    std::optional<QTemporaryDir> m_dir;
    std::optional<WaveRecord> m_recorder;
};

void TestTakeJournal::initTestCase() {
    m_source = KnownBytes(sourceBytes);
    ScopedMount::PrivateMounts();
}

void TestTakeJournal::init() {
    m_alsa.emplace(m_source);
    m_state.emplace();
    m_stateEnv.emplace("XDG_STATE_HOME", QFile::encodeName(m_state->path()));
    m_dir.emplace();
    m_recorder.emplace();
}

void TestTakeJournal::cleanup() {
    m_recorder.reset();
    m_dir.reset();
    m_stateEnv.reset();
    m_state.reset();
    m_alsa.reset();
}

bool TestTakeJournal::WaitForPosition(qint64 bytes) {
    QElapsedTimer waited;
    waited.start();
    while (m_recorder->bytePosition() < bytes) {
        if (waited.hasExpired(patienceMs))
            return false;
        QThread::msleep(1);
    }
    return true;
}

void TestTakeJournal::theJournalIsTheSaveByteForByte_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    QTest::newRow("mono 8000 Hz 8-bit") << 1 << 8000 << 8;
    QTest::newRow("mono 22050 Hz 16-bit") << 1 << 22050 << 16;
    QTest::newRow("stereo 44100 Hz 16-bit") << 2 << 44100 << 16;
}

// Pause keeps the journal and continue appends to it; once flushed it is the very file a save
// writes, and the save then removes it.
void TestTakeJournal::theJournalIsTheSaveByteForByte() {
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, bits);
    QCOMPARE(m_recorder->setFormat(channels, rate, bits), 1);
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    QCOMPARE(m_recorder->pause(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    const QString journal = JournalPath();
    QVERIFY(!journal.isEmpty());
    QCOMPARE(QFileInfo(journal).absolutePath(), StateFolder());
    QCOMPARE(m_recorder->continueRecording(), 1);
    QVERIFY(WaitForPosition(2 * enoughBytes));
    QCOMPARE(m_recorder->stop(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    QCOMPARE(JournalPath(), journal);
    QCOMPARE(ModeOf(StateFolder()), 0700u);
    QCOMPARE(ModeOf(journal), 0600u);
    const QByteArray journalled = ReadAll(journal);

    const QString saved = m_dir->filePath("take.wav");
    QCOMPARE(m_recorder->save(saved, true), 1);
    const WavFile wav = ReadWav(saved);
    QVERIFY(wav.valid);
    QVERIFY(wav.data.size() >= 2 * enoughBytes);
    QVERIFY(AgreesWithSource(wav.data, m_source));
    QVERIFY(journalled == ReadAll(saved));
    // The saved file is the take's home now.
    QTRY_COMPARE(Listing(StateFolder()), QStringList{});
    QCOMPARE(m_recorder->journalTrouble(), JournalTrouble::None);
}

void TestTakeJournal::theHeaderFollowsTheDataWhileRecording() {
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    // Still recording: what the file holds is a valid WAV of the first of the take.
    const WavFile wav = ReadWav(JournalPath());
    QVERIFY2(wav.valid, qPrintable(QString::number(wav.data.size())));
    QCOMPARE(int(wav.channels), 1);
    QCOMPARE(int(wav.samplesPerSec), 8000);
    QVERIFY(wav.data.size() > 0);
    QVERIFY(AgreesWithSource(wav.data, m_source));
    QCOMPARE(m_recorder->stop(), 1);
}

// The take in memory is discarded by a new start as always, and its journal goes with it.
void TestTakeJournal::aNewTakeReplacesTheJournal() {
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    QCOMPARE(m_recorder->stop(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    QCOMPARE(Listing(StateFolder()).size(), 1);

    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes / 2));
    QCOMPARE(m_recorder->stop(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    QCOMPARE(Listing(StateFolder()).size(), 1);
    const QString saved = m_dir->filePath("second.wav");
    const QByteArray journalled = ReadAll(JournalPath());
    QCOMPARE(m_recorder->save(saved, true), 1);
    QVERIFY(journalled == ReadAll(saved));
}

// Closed with the take unsaved: the journal holds all of it, even what had not yet gone to the
// disk, and this process holds it until it ends, so only the next start offers it.
void TestTakeJournal::closingUnsavedKeepsTheJournalWhole() {
    QCOMPARE(m_recorder->setFormat(2, 44100, 16), 1);
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(4 * enoughBytes));
    const QString expected = m_dir->filePath("expected.wav");
    QCOMPARE(m_recorder->capture().Close(), true);
    m_recorder->capture().JoinBlocks().SaveToFile(Native(expected));
    m_recorder.reset();

    const QStringList left = Listing(StateFolder());
    QCOMPARE(left.size(), 1);
    QCOMPARE(ReadAll(StateFolder() + u'/' + left[0]), ReadAll(expected));
    QCOMPARE(CLeftTakes(Native(StateFolder())).Takes().size(), std::size_t(0));
}

void TestTakeJournal::aJournalThatCantBeWrittenIsGivenUpWithoutHarm_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<JournalTrouble>("trouble");
    QTest::newRow("full disk") << int(FullDisk) << JournalTrouble::FileFailed;
    QTest::newRow("read-only state folder") << int(ReadOnlyFolder) << JournalTrouble::FileFailed;
    QTest::newRow("XDG_STATE_HOME and HOME unset") << int(NoHome) << JournalTrouble::NoFolder;
    QTest::newRow("a file where the folder goes")
        << int(StateIsAFile) << JournalTrouble::FileFailed;
}

void TestTakeJournal::aJournalThatCantBeWrittenIsGivenUpWithoutHarm() {
    QFETCH(int, fault);
    QFETCH(JournalTrouble, trouble);
    std::unique_ptr<ScopedMount> mount;
    std::optional<ScopedEnv> noState;
    std::optional<ScopedEnv> noHome;
    switch (Fault(fault)) {
    case FullDisk:
    case ReadOnlyFolder:
        // Smaller than the recording, or not writable at all.
        mount = ScopedMount::Tmpfs(m_state->path(), "64k");
        if (!mount)
            QSKIP("this process may not mount a file system: no full or read-only disk measured");
        if (fault == ReadOnlyFolder)
            QVERIFY(mount->MakeReadOnly());
        break;
    case NoHome:
        noState.emplace("XDG_STATE_HOME", QByteArray());
        noHome.emplace("HOME", QByteArray());
        break;
    case StateIsAFile:
        QVERIFY(WriteFile(StateFolder(), "not a folder"));
        break;
    }
    QSignalSpy givenUp(&*m_recorder, &WaveRecord::journalGivenUp);

    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(4 * enoughBytes));
    QCOMPARE(m_recorder->stop(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    QCOMPARE(m_recorder->journalTrouble(), trouble);
    QTRY_COMPARE(givenUp.count(), 1);

    // Nothing half-written stays behind.
    if (fault == StateIsAFile)
        QCOMPARE(ReadAll(StateFolder()), QByteArray("not a folder"));
    else
        QCOMPARE(Listing(StateFolder()), QStringList{});
    // The take in memory is whole.
    const QString saved = m_dir->filePath("take.wav");
    QCOMPARE(m_recorder->save(saved, true), 1);
    const WavFile wav = ReadWav(saved);
    QVERIFY(wav.valid);
    QVERIFY(wav.data.size() >= 4 * enoughBytes);
    QVERIFY(AgreesWithSource(wav.data, m_source));
    QCOMPARE(givenUp.count(), 1);
}

QTEST_MAIN(TestTakeJournal)
#include "tst_take_journal.moc"
