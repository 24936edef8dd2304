// A stalled disk under the journal, in real time: the state folder is a small ext4 file system
// frozen (FIFREEZE) while the recorder records the test run's PulseAudio null sink, so that the
// journal's writes wait as they do on a disk that hangs. The take in memory must not lose one
// frame, and once the disk comes back the journal catches up with the save.
#include "capture/wave_record.h"
#include "tests/capture/capture_checks.h"
#include "tests/capture/window_save.h"
#include "tests/support/file_checks.h"
#include "tests/support/pulse_source.h"
#include "tests/support/scoped_mount.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
constexpr int rate = 44100;
constexpr int frameBytes = 4;
constexpr int beforeMs = 1500;
constexpr int stalledMs = 4000;
constexpr int afterMs = 1500;
constexpr double playSeconds = (beforeMs + stalledMs + afterMs) / 1000.0 + 8;
constexpr int firstSoundPatienceMs = 5000;
constexpr auto syncPatience = std::chrono::seconds(15);

bool Run(const QString &program, const QStringList &arguments, QString *error) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ran = process.waitForFinished(30000) &&
                     process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ran)
        *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
    return ran;
}

// A file system frozen for a while. A thread of its own thaws it when the time is up, even when
// the test itself is held up meanwhile (as it would be if the recording waited for the disk), so
// that a failure can never leave the disk frozen.
class Frozen {
public:
    Frozen(const QString &mountPoint, std::chrono::milliseconds period)
        : m_fd(::open(QFile::encodeName(mountPoint).constData(), O_RDONLY | O_DIRECTORY)) {
        m_frozen = m_fd >= 0 && ::ioctl(m_fd, FIFREEZE, 0) == 0;
        if (m_frozen)
            m_thaw = std::thread([this, period] {
                std::this_thread::sleep_for(period);
                ::ioctl(m_fd, FITHAW, 0);
            });
    }
    ~Frozen() {
        if (m_thaw.joinable())
            m_thaw.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Frozen(const Frozen &) = delete;
    Frozen &operator=(const Frozen &) = delete;
    bool frozen() const { return m_frozen; }

private:
    int m_fd;
    bool m_frozen = false;
    std::thread m_thaw;
};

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
    const QString image = dir.filePath("disk.img");
    const QString state = dir.filePath("state");
    QVERIFY(QDir().mkpath(state));
    QFile disk(image);
    QVERIFY(disk.open(QIODevice::WriteOnly) && disk.resize(64 << 20));
    disk.close();
    QString error;
    QVERIFY2(Run("mkfs.ext4", {"-q", "-F", image}, &error), qPrintable(error));
    if (!Run("mount", {"-o", "loop", image, state}, &error))
        QSKIP(qPrintable("no loop-mounted file system here, so no stalled disk was measured: " +
                         error));
    const auto unmount = qScopeGuard([&] { Run("umount", {"-l", state}, &error); });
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
        const Frozen stall(state, std::chrono::milliseconds(stalledMs));
        QVERIFY2(stall.frozen(), "the file system would not freeze");
        stalledAt = recorder.bytePosition();
        QThread::msleep(stalledMs / 2);
        // The journal waits for the disk; the recording does not.
        QVERIFY(!recorder.capture().Journal().WaitUntilSynced(std::chrono::milliseconds(10)));
        QVERIFY(recorder.bytePosition() - stalledAt >=
                qint64(rate) * frameBytes * stalledMs / 4000);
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
