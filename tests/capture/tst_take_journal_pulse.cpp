// A stalled disk under the journal, in real time: the state folder is a small ext4 file system
// frozen (FIFREEZE) while the recorder records the test run's PulseAudio null sink, so that the
// journal's writes wait as they do on a disk that hangs. The take in memory must not lose one
// frame, and once the disk comes back the journal catches up with the save.
#include "capture/wave_record.h"
#include "tests/capture/capture_checks.h"
#include "tests/capture/window_save.h"
#include "tests/support/file_checks.h"
#include "tests/support/loop_disk.h"
#include "tests/support/pulse_source.h"
#include "tests/support/scoped_mount.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <chrono>

namespace {
constexpr int rate = 44100;
constexpr int frameBytes = 4;
constexpr int beforeMs = 1500;
constexpr int stalledMs = 4000;
constexpr int afterMs = 1500;
constexpr double playSeconds = (beforeMs + stalledMs + afterMs) / 1000.0 + 8;
constexpr int firstSoundPatienceMs = 5000;
constexpr auto syncPatience = std::chrono::seconds(15);
} // namespace

class TestTakeJournalPulse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void aStalledDiskCostsTheTakeNoFrame();
};

void TestTakeJournalPulse::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's PulseAudio daemon (tests/run_suite.sh)");
    ScopedMount::PrivateMounts();
}

void TestTakeJournalPulse::aStalledDiskCostsTheTakeNoFrame() {
    QTemporaryDir dir;
    const LoopDisk disk(dir.path(), 64);
    if (!disk.Mounted())
        QSKIP(qPrintable("no loop-mounted file system here, so no stalled disk was measured: " +
                         disk.Error()));
    const QString state = disk.MountPoint();
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));
    const auto restoreState = qScopeGuard([] { qunsetenv("XDG_STATE_HOME"); });

    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, playSeconds));
    QVERIFY(playback.waitStarted());
    WaveRecord recorder;
    QCOMPARE(recorder.setFormat(2, rate, 16), 1);
    QCOMPARE(recorder.start(), 1);
    QElapsedTimer waited;
    waited.start();
    while (recorder.bytePosition() <= 0) {
        QVERIFY2(!waited.hasExpired(firstSoundPatienceMs), "no sound came from the sink");
        QThread::msleep(1);
    }
    QThread::msleep(beforeMs);
    QVERIFY(recorder.capture().Journal().WaitUntilSynced(syncPatience));
    const QString journal = QString::fromStdString(recorder.capture().Journal().FilePath());
    QVERIFY(!journal.isEmpty());
    qint64 stalledAt = 0;
    {
        const FrozenDisk stall(state, std::chrono::milliseconds(stalledMs));
        QVERIFY2(stall.Frozen(), "the file system would not freeze");
        stalledAt = recorder.bytePosition();
        QThread::msleep(stalledMs / 2);
        // The journal waits for the disk; the recording does not.
        QVERIFY(!recorder.capture().Journal().WaitUntilSynced(std::chrono::milliseconds(10)));
        QVERIFY(recorder.bytePosition() - stalledAt >=
                qint64(rate) * frameBytes * stalledMs / 4000);
        QThread::msleep(stalledMs - stalledMs / 2); // the rest of the stall
    }
    QThread::msleep(afterMs);
    QCOMPARE(recorder.stop(), 1);
    QVERIFY(recorder.capture().Journal().WaitUntilSynced(syncPatience));
    QCOMPARE(recorder.journalTrouble(), JournalTrouble::None);
    const QByteArray journalled = ReadAll(journal);

    const QString saved = dir.filePath("take.wav");
    QCOMPARE(SaveAsTheWindowDoes(recorder, saved), 1);
    const WavFile wav = ReadWav(saved);
    QVERIFY(wav.valid);
    const auto *samples = reinterpret_cast<const std::int16_t *>(wav.data.constData());
    const auto frames = std::size_t(wav.data.size() / frameBytes);
    std::size_t first = 0;
    while (first < frames && samples[2 * first] == 0 && samples[2 * first + 1] == 0)
        ++first;
    const double seconds = double(frames - first) / rate;
    QVERIFY2(seconds >= (beforeMs + stalledMs + afterMs) / 1000.0 - 0.5,
             qPrintable(QString::number(seconds)));
    QCOMPARE(PulseSource::CountBreaks(samples + 2 * first, frames - first, playback.witnessed()),
             0);
    QVERIFY(journalled == ReadAll(saved));
}

QTEST_MAIN(TestTakeJournalPulse)
#include "tst_take_journal_pulse.moc"
