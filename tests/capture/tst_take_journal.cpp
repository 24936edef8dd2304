// The take's journal while the recorder records from a real ALSA device: the file plugin gives
// exact known bytes, so the journal can be held against the save byte for byte. The journal is
// written in the order that survives a power cut (the data flushed before the header that counts
// them), which a writer that records each step shows, and what recovery makes of a journal cut
// off at any flush is exactly what that flush made durable. A journal that can't be written is
// given up, says so once, keeps what it had made durable as part of the take, and costs the take
// nothing.
#include "capture/left_takes.h"
#include "capture/wave_record.h"
#include "platform/boot_id.h"
#include "platform/files/journal_file.h"
#include "tests/capture/capture_checks.h"
#include "tests/capture/window_save.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/loop_disk.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_mount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype sourceBytes = 16 << 20;
constexpr qint64 enoughBytes = 256 << 10;
constexpr int patienceMs = 20000;
constexpr auto syncPatience = std::chrono::seconds(10);
const QString folderName = QStringLiteral("tinglan-recorder");

enum Fault { FullDisk, ReadOnlyFolder, NoHome, StateIsAFile };

// The journal's file, and a note of each step the journal takes through it, in order (a: append,
// h: the header written, s: the data flushed, f: the folder flushed, u: the name removed), and of
// what the disk held at each flush: the file's length and its header as they were when the flush
// returned.
class RecordingOutput : public JournalOutput {
public:
    struct Flush {
        std::uint64_t length = 0;
        QByteArray header;
    };
    struct Log {
        std::mutex lock;
        std::vector<Flush> flushes;
        std::string path;
        std::string steps;
    };

    RecordingOutput(const JournalFolder &folder, const std::string &name, std::shared_ptr<Log> log)
        : m_file(folder, name)
        , m_log(std::move(log)) {
        std::lock_guard lock(m_log->lock);
        m_log->path = m_file.Path();
    }
    void Append(std::span<const OutputPiece> pieces) override {
        m_file.Append(pieces);
        Note('a');
    }
    void WriteAt(std::uint64_t offset, const void *data, std::size_t bytes) override {
        m_file.WriteAt(offset, data, bytes);
        Note(offset == 0 && bytes == 44 ? 'h' : '?');
    }
    void SyncFolder() override {
        m_file.SyncFolder();
        Note('f');
    }
    bool Unlink() noexcept override {
        const bool unlinked = m_file.Unlink();
        Note(unlinked ? 'u' : '?');
        return unlinked;
    }
    void SyncData() override {
        m_file.SyncData();
        Note('s');
        Flush flush;
        flush.header = QByteArray(44, '\0');
        flush.header.truncate(qsizetype(m_file.ReadAt(0, flush.header.data(), 44)));
        flush.length = std::uint64_t(::lseek(m_file.Descriptor(), 0, SEEK_END));
        std::lock_guard lock(m_log->lock);
        m_log->flushes.push_back(flush);
    }
    void HoldUntilExit() noexcept override { m_file.HoldUntilExit(); }
    int Descriptor() const noexcept override { return m_file.Descriptor(); }
    const std::string &Path() const noexcept override { return m_file.Path(); }

private:
    void Note(char step) noexcept {
        std::lock_guard lock(m_log->lock);
        m_log->steps += step;
    }

    JournalWriter m_file;
    std::shared_ptr<Log> m_log;
};

// A journal's file on a disk whose flushes fail once it is armed, the first of them dropping what
// had not been flushed, as a disk that fails loses its cache: the file is cut back to its length
// and header at the last flush that returned.
class FailingFlushOutput : public JournalOutput {
public:
    FailingFlushOutput(const JournalFolder &folder, const std::string &name,
                       std::shared_ptr<std::atomic<bool>> armed)
        : m_file(folder, name)
        , m_armed(std::move(armed)) {}
    void Append(std::span<const OutputPiece> pieces) override { m_file.Append(pieces); }
    void WriteAt(std::uint64_t offset, const void *data, std::size_t bytes) override {
        m_file.WriteAt(offset, data, bytes);
    }
    void SyncFolder() override { m_file.SyncFolder(); }
    bool Unlink() noexcept override { return m_file.Unlink(); }
    void SyncData() override {
        if (m_armed->load() && !m_failed) {
            m_failed = true;
            QVERIFY(::ftruncate(m_file.Descriptor(), m_flushedLength) == 0);
            QVERIFY(::pwrite(m_file.Descriptor(), m_flushedHeader.constData(), 44, 0) == 44);
        }
        if (m_failed)
            throw FileError(FileError::CauseOf(EIO), std::error_code(EIO, std::system_category()),
                            m_file.Path());
        m_file.SyncData();
        m_flushedLength = ::lseek(m_file.Descriptor(), 0, SEEK_END);
        m_flushedHeader = QByteArray(44, '\0');
        m_file.ReadAt(0, m_flushedHeader.data(), 44);
    }
    void HoldUntilExit() noexcept override { m_file.HoldUntilExit(); }
    int Descriptor() const noexcept override { return m_file.Descriptor(); }
    const std::string &Path() const noexcept override { return m_file.Path(); }

private:
    JournalWriter m_file;
    std::shared_ptr<std::atomic<bool>> m_armed;
    bool m_failed = false;
    off_t m_flushedLength = 0;
    QByteArray m_flushedHeader;
};

quint32 DataSizeOf(const QByteArray &header) {
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(header.constData()) + 40);
}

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
    void aJournalGivenUpMidTakeKeepsWhatItMadeDurable();
    void theDataReachTheDiskBeforeTheHeaderCountsThem();
    void aPowerCutAtAnyFlushRecoversWhatItMadeDurable_data();
    void aPowerCutAtAnyFlushRecoversWhatItMadeDurable();
    void theBlocksMadeDurableLeaveMemory();
    void everyStepReachesTheDiskInOrder();
    void aBlockLeavesMemoryOnlyOnceItIsDurable();
    void aDiskSlowerThanTheSoundIsWaitedFor();
    void aSavedTakeStaysSavedThroughAPowerCut_data();
    void aSavedTakeStaysSavedThroughAPowerCut();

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
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, saved), 1);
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
    // Still recording: the header counts no more than the file holds (the data go first, and more
    // of them may have come since), and what it counts is a valid WAV of the first of the take.
    QByteArray image = ReadAll(JournalPath());
    QVERIFY(image.size() >= 44);
    const auto counted = qFromLittleEndian<quint32>(image.constData() + 40);
    QVERIFY2(counted <= quint64(image.size() - 44),
             qPrintable(
                 QStringLiteral("%1 counted, %2 in the file").arg(counted).arg(image.size() - 44)));
    image.truncate(44 + qsizetype(counted));
    const QString counts = m_dir->filePath("counted.wav");
    QFile countedFile(counts);
    QVERIFY(countedFile.open(QIODevice::WriteOnly) && countedFile.write(image) == image.size());
    countedFile.close();
    const WavFile wav = ReadWav(counts);
    QVERIFY(wav.valid);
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
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, saved), 1);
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

    // Nothing half-written stays behind: at most the journal's durable part, which is the take's.
    if (fault == StateIsAFile)
        QCOMPARE(ReadAll(StateFolder()), QByteArray("not a folder"));
    else if (fault == FullDisk)
        QVERIFY(Listing(StateFolder()).size() <= 1);
    else
        QCOMPARE(Listing(StateFolder()), QStringList{});
    // The take is whole.
    const QString saved = m_dir->filePath("take.wav");
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, saved), 1);
    const WavFile wav = ReadWav(saved);
    QVERIFY(wav.valid);
    QVERIFY(wav.data.size() >= 4 * enoughBytes);
    QVERIFY(AgreesWithSource(wav.data, m_source));
    QCOMPARE(givenUp.count(), 1);
    if (fault != StateIsAFile)
        QTRY_COMPARE(Listing(StateFolder()), QStringList{});
}

// The disk fills after the journal has made the take's first part durable: that part stays in
// the file, the rest in memory, and the save is the very file a take kept wholly in memory
// would give.
void TestTakeJournal::aJournalGivenUpMidTakeKeepsWhatItMadeDurable() {
    const auto mount = ScopedMount::Tmpfs(m_state->path(), "4m");
    if (!mount)
        QSKIP("this process may not mount a file system: no disk filling mid-take measured");
    QSignalSpy givenUp(&*m_recorder, &WaveRecord::journalGivenUp);
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    QCOMPARE(m_recorder->pause(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    const std::uint64_t durable = m_recorder->capture().Journal().DurableBytes();
    QVERIFY(durable >= std::uint64_t(enoughBytes));
    // Whatever room is left goes to another file.
    QFile filler(m_state->filePath("filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    while (filler.write(QByteArray(64 << 10, 'f')) > 0) {
    }
    filler.close();
    QCOMPARE(m_recorder->continueRecording(), 1);
    QVERIFY(WaitForPosition(qint64(durable) + 4 * enoughBytes));
    QCOMPARE(m_recorder->stop(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    QCOMPARE(m_recorder->journalTrouble(), JournalTrouble::FileFailed);
    QTRY_COMPARE(givenUp.count(), 1);
    QVERIFY(m_recorder->capture().GetJournalBytes() >= durable);
    QCOMPARE(Listing(StateFolder()).size(), 1); // the take's start, kept

    const QString saved = m_dir->filePath("take.wav");
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, saved), 1);
    const QByteArray image = ReadAll(saved);
    QVERIFY(image.size() >= 44 + qint64(durable) + 4 * enoughBytes);
    QVERIFY(image.size() < 44 + sourceBytes); // past the source no byte is known
    QCOMPARE(image, WavImage(1, 8000, 16, m_source.left(image.size() - 44)));
    QTRY_COMPARE(Listing(StateFolder()), QStringList{});
    // Still held: a second save is the same file.
    const QString again = m_dir->filePath("again.wav");
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, again), 1);
    QCOMPARE(ReadAll(again), image);
}

void TestTakeJournal::theDataReachTheDiskBeforeTheHeaderCountsThem() {
    auto log = std::make_shared<RecordingOutput::Log>();
    m_recorder->capture().Journal().SetOutputMaker(
        [log](const JournalFolder &folder, const std::string &name) {
            return std::make_unique<RecordingOutput>(folder, name, log);
        });
    QCOMPARE(m_recorder->setFormat(2, 22050, 16), 1);
    QCOMPARE(m_recorder->start(), 1);
    // The take is made durable as it goes, not only when it stops.
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->capture().Journal().DurableBytes() > 0, patienceMs);
    QVERIFY(WaitForPosition(4 * enoughBytes));
    QCOMPARE(m_recorder->stop(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    std::lock_guard lock(log->lock);
    const auto &flushes = log->flushes;
    QVERIFY(flushes.size() >= 2);
    std::uint64_t syncedBefore = 0; // data on the disk as the last flush returned
    for (const RecordingOutput::Flush &flush : flushes) {
        QCOMPARE(flush.header.size(), 44);
        // The header on the disk counts only data that an earlier flush had put there.
        QVERIFY2(DataSizeOf(flush.header) <= syncedBefore,
                 qPrintable(QStringLiteral("%1 counted, %2 flushed before")
                                .arg(DataSizeOf(flush.header))
                                .arg(syncedBefore)));
        syncedBefore = flush.length - 44;
    }
    // Once stopped, the last flush counts it all.
    const QByteArray journal = ReadAll(QString::fromStdString(log->path));
    QCOMPARE(qint64(flushes.back().length), journal.size());
    QCOMPARE(qint64(DataSizeOf(flushes.back().header)), journal.size() - 44);
}

void TestTakeJournal::aPowerCutAtAnyFlushRecoversWhatItMadeDurable_data() {
    QTest::addColumn<bool>("sameBoot");
    QTest::addColumn<bool>("garbage");
    QTest::newRow("another boot, the file cut at its last flush") << false << false;
    QTest::newRow("another boot, garbage past its last flush") << false << true;
    QTest::newRow("this boot: the kernel kept all it was given") << true << false;
}

// The file as the disk held it when each flush returned, then what was written after it lost (or
// garbage in its place): recovery after a restart takes what the header counts, no more and no
// less; in the same boot, all that the file holds.
void TestTakeJournal::aPowerCutAtAnyFlushRecoversWhatItMadeDurable() {
    QFETCH(bool, sameBoot);
    QFETCH(bool, garbage);
    auto log = std::make_shared<RecordingOutput::Log>();
    m_recorder->capture().Journal().SetOutputMaker(
        [log](const JournalFolder &folder, const std::string &name) {
            return std::make_unique<RecordingOutput>(folder, name, log);
        });
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(2 * enoughBytes));
    QCOMPARE(m_recorder->stop(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    std::vector<RecordingOutput::Flush> flushes;
    QByteArray journal;
    {
        std::lock_guard lock(log->lock);
        flushes = log->flushes;
        journal = ReadAll(QString::fromStdString(log->path));
    }
    QVERIFY(flushes.size() >= 2);
    const std::string boot = sameBoot ? BootId() : std::string(32, '0');
    if (sameBoot && boot.empty())
        QSKIP("the system tells no boot id: only journals of other boots were measured");
    QTemporaryDir after;
    int tried = 0;
    for (const RecordingOutput::Flush &flush : flushes) {
        QByteArray disk = flush.header + journal.mid(44, qsizetype(flush.length) - 44);
        if (garbage)
            disk += KnownBytes(3000, 77);
        const QString folder = after.filePath(QString::number(tried++));
        QVERIFY(QDir().mkpath(folder));
        const QString name = QString::fromStdString(JournalName(1700000000, 0, boot));
        QVERIFY(WriteFile(folder + u'/' + name, disk));
        const CLeftTakes left(Native(folder));
        const qint64 trusted = sameBoot ? disk.size() - 44 : qint64(DataSizeOf(flush.header));
        if (trusted / 2 == 0) {
            QCOMPARE(left.Takes().size(), std::size_t(0));
            continue;
        }
        QCOMPARE(left.Takes().size(), std::size_t(1));
        QCOMPARE(qint64(left.Takes()[0].frames), trusted / 2);
        const QString saved = folder + "/saved.wav";
        left.Save(left.Takes()[0], Native(saved));
        QCOMPARE(ReadAll(saved), WavImage(1, 8000, 16, m_source.left(trusted / 2 * 2)));
    }
}

// The take's memory: the blocks inside what the journal has made durable are gone from the
// capture, however long the take; what is left is what came since.
void TestTakeJournal::theBlocksMadeDurableLeaveMemory() {
    QCOMPARE(m_recorder->setFormat(2, 44100, 16), 1);
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(2 * enoughBytes));
    QCOMPARE(m_recorder->pause(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    const std::uint64_t durable = m_recorder->capture().Journal().DurableBytes();
    QCOMPARE(m_recorder->continueRecording(), 1);
    QVERIFY(WaitForPosition(qint64(durable) + enoughBytes));
    QCOMPARE(m_recorder->stop(), 1);
    // The first block kept after the pause let go of everything before it.
    const std::uint64_t inJournal = m_recorder->capture().GetJournalBytes();
    QVERIFY(inJournal >= durable);
    QVERIFY(inJournal <= m_recorder->capture().Journal().DurableBytes());
    // What is left in memory is the rest of the take, no more.
    const std::uint64_t inMemory = std::uint64_t(m_recorder->takeBytes()) - inJournal;
    QVERIFY(m_recorder->capture().GetBlockCount() <= inMemory / 4096 + 2);
    const QString saved = m_dir->filePath("take.wav");
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, saved), 1);
    const WavFile wav = ReadWav(saved);
    QCOMPARE(qint64(wav.data.size()), m_recorder->takeBytes());
    QVERIFY(AgreesWithSource(wav.data, m_source));
}

// The file's name made, then flushed into its folder; each turn the data flushed, the header that
// counts them written and flushed; the name removed after the save, then flushed out of the
// folder.
void TestTakeJournal::everyStepReachesTheDiskInOrder() {
    auto log = std::make_shared<RecordingOutput::Log>();
    m_recorder->capture().Journal().SetOutputMaker(
        [log](const JournalFolder &folder, const std::string &name) {
            return std::make_unique<RecordingOutput>(folder, name, log);
        });
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(2 * enoughBytes));
    QCOMPARE(m_recorder->pause(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    QCOMPARE(m_recorder->continueRecording(), 1);
    QVERIFY(WaitForPosition(m_recorder->bytePosition() + enoughBytes));
    QCOMPARE(m_recorder->stop(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    QCOMPARE(m_recorder->save(m_dir->filePath("take.wav"), true), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    std::lock_guard lock(log->lock);
    const QString steps = QString::fromStdString(log->steps);
    QVERIFY2(QRegularExpression(QStringLiteral("^af(a|shs)*shsuf$")).match(steps).hasMatch(),
             qPrintable(steps));
    QVERIFY2(steps.count(QStringLiteral("shs")) >= 2, qPrintable(steps)); // the pause, the stop
}

// The disk fails a flush and loses what it had not flushed: the blocks of that flush are still
// in memory, so the take is whole; only what a flush that returned had put on the disk left it.
void TestTakeJournal::aBlockLeavesMemoryOnlyOnceItIsDurable() {
    auto armed = std::make_shared<std::atomic<bool>>(false);
    m_recorder->capture().Journal().SetOutputMaker(
        [armed](const JournalFolder &folder, const std::string &name) {
            return std::make_unique<FailingFlushOutput>(folder, name, armed);
        });
    QSignalSpy givenUp(&*m_recorder, &WaveRecord::journalGivenUp);
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    QCOMPARE(m_recorder->pause(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    const std::uint64_t durable = m_recorder->capture().Journal().DurableBytes();
    QVERIFY(durable > 0);
    QCOMPARE(m_recorder->continueRecording(), 1);
    QVERIFY(WaitForPosition(qint64(durable) + enoughBytes));
    armed->store(true);
    QTRY_COMPARE_WITH_TIMEOUT(givenUp.count(), 1, patienceMs);
    QVERIFY(WaitForPosition(m_recorder->bytePosition() + enoughBytes));
    QCOMPARE(m_recorder->stop(), 1);
    QCOMPARE(m_recorder->journalTrouble(), JournalTrouble::FileFailed);
    const QString saved = m_dir->filePath("take.wav");
    QCOMPARE(m_recorder->save(saved, true), 1);
    const WavFile wav = ReadWav(saved);
    QVERIFY(wav.valid);
    QCOMPARE(qint64(wav.data.size()), m_recorder->takeBytes());
    QVERIFY(AgreesWithSource(wav.data, m_source));
}

// The journal's disk frozen while the source runs ahead of it (the file plugin, as fast as it
// reads): many more blocks wait than a first piece of the queue holds; the journal is kept, and
// once the disk thaws it catches up: the journal is the save, and the blocks leave memory.
void TestTakeJournal::aDiskSlowerThanTheSoundIsWaitedFor() {
    const LoopDisk disk(m_state->path(), 1024); // sparse: room for what the source runs ahead
    if (!disk.Mounted())
        QSKIP(qPrintable("no loop-mounted file system here, so no slow disk was measured: " +
                         disk.Error()));
    const ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(disk.MountPoint()));
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    const QString journal = JournalPath();
    // More than any fixed room would hold: the 65536 blocks after which an older journal gave up.
    constexpr std::uint64_t waitingWanted = 70000;
    std::uint64_t waited = 0;
    {
        // Generous: a sanitizer's build reads the source many times slower.
        constexpr int stallPatienceMs = 90000;
        FrozenDisk frozen(disk.MountPoint(), std::chrono::milliseconds(stallPatienceMs + 30000));
        QVERIFY2(frozen.Frozen(), "the file system would not freeze");
        QElapsedTimer clock;
        clock.start();
        // Not a moment longer once given up: the source would fill memory beneath the take.
        while (m_recorder->capture().Journal().WaitingBlocks() < waitingWanted &&
               m_recorder->journalTrouble() == JournalTrouble::None &&
               !clock.hasExpired(stallPatienceMs))
            QThread::msleep(5);
        waited = m_recorder->capture().Journal().WaitingBlocks();
        QVERIFY2(waited >= waitingWanted, qPrintable(QString::number(waited)));
        qInfo("%llu blocks waited, %lld bytes recorded", static_cast<unsigned long long>(waited),
              m_recorder->bytePosition());
        QCOMPARE(m_recorder->journalTrouble(), JournalTrouble::None);
        frozen.Thaw();
    }
    QVERIFY(WaitForPosition(m_recorder->bytePosition() + enoughBytes));
    QCOMPARE(m_recorder->stop(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    QVERIFY2(m_recorder->journalTrouble() == JournalTrouble::None,
             m_recorder->journalError() ? m_recorder->journalError()->what() : "");
    QCOMPARE(m_recorder->capture().Journal().WaitingBlocks(), std::uint64_t(0));
    const QByteArray journalled = ReadAll(journal);
    const QString saved = m_dir->filePath("take.wav");
    QCOMPARE(m_recorder->save(saved, true), 1);
    QVERIFY(journalled == ReadAll(saved));
    // Caught up: what memory holds of the take is its last blocks, not the ones that waited.
    QVERIFY2(m_recorder->capture().GetBlockCount() < waited / 16,
             qPrintable(QString::number(m_recorder->capture().GetBlockCount())));
}

void TestTakeJournal::aSavedTakeStaysSavedThroughAPowerCut_data() {
    QTest::addColumn<bool>("journalOnTheDisk");
    QTest::newRow("the journal's name is gone from its disk") << true;
    QTest::newRow("the saved file is on its disk, whole") << false;
}

// The disk copied as a save returns (and the journal's name is gone): what a power cut then
// leaves holds the saved file and no journal. The file system commits only once a minute of
// itself, so only the program's own flushes put the names on the disk.
void TestTakeJournal::aSavedTakeStaysSavedThroughAPowerCut() {
    QFETCH(bool, journalOnTheDisk);
    const LoopDisk disk(m_dir->path(), 32, QStringLiteral("commit=60"));
    if (!disk.Mounted())
        QSKIP(qPrintable("no loop-mounted file system here, so no power cut was measured: " +
                         disk.Error()));
    std::optional<ScopedEnv> state;
    if (journalOnTheDisk)
        state.emplace("XDG_STATE_HOME", QFile::encodeName(disk.MountPoint()));
    const QString saved = journalOnTheDisk ? m_state->filePath("take.wav")
                                           : disk.MountPoint() + QStringLiteral("/take.wav");
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(2 * enoughBytes));
    QCOMPARE(m_recorder->stop(), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    const QString journalName = QFileInfo(JournalPath()).fileName();
    QCOMPARE(m_recorder->save(saved, true), 1);
    QVERIFY(m_recorder->capture().Journal().WaitUntilSynced(syncPatience));
    const QString copy = m_state->filePath("cut.img");
    QVERIFY(disk.CopyTo(copy));
    const QString checked = LoopDisk::Check(copy);
    QVERIFY2(checked.isEmpty(), qPrintable(checked));
    if (journalOnTheDisk) {
        QVERIFY(!journalName.isEmpty());
        QVERIFY(LoopDisk::Holds(copy, "/" + folderName));
        QVERIFY2(!LoopDisk::Holds(copy, "/" + folderName + "/" + journalName),
                 "a power cut brings the saved take back as unsaved");
    } else {
        QCOMPARE(LoopDisk::Read(copy, QStringLiteral("/take.wav")), ReadAll(saved));
    }
}

QTEST_MAIN(TestTakeJournal)
#include "tst_take_journal.moc"
