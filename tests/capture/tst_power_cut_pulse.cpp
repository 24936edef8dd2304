// A power cut mid-take, in real time: the journal on a small ext4 image mounted on a loop device
// while the recorder records the test run's sound server; the image copied now and then during
// the take is what the disk holds at a power cut there. Each copy is checked by e2fsck (its own
// journal replayed first, as the mount after a power cut does), and its journal recovered as one
// of an earlier boot, as far as its header counts: a clean start of the take each time, less at
// most a second of it. TINGLAN_POWER_CUTS sets how many cuts (5 unless told; the bench runs 15).
#include "capture/left_takes.h"
#include "capture/take_journal.h"
#include "capture/wave_record.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/file_checks.h"
#include "tests/support/loop_disk.h"
#include "tests/support/pulse_source.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_mount.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <vector>

namespace {
constexpr int rate = 44100;
constexpr int frameBytes = 4;
constexpr int defaultCuts = 5;
// Apart by more than a turn and not a whole number of turns, so that the cuts fall at every
// point of a turn.
constexpr int cutSpacingMs = 1130;
constexpr int firstCutMs = 1500;
constexpr double mostLostSeconds = 1.0;
constexpr int firstSoundPatienceMs = 5000;
constexpr auto syncPatience = std::chrono::seconds(15);
const QString folderName = QStringLiteral("tinglan-recorder");
const std::string earlierBoot(32, '0');

struct Cut {
    QString copy;
    qint64 recordedBytes = 0; // the take as the window showed it as the copy began
};

int Cuts() {
    bool ok = false;
    const int told = qEnvironmentVariableIntValue("TINGLAN_POWER_CUTS", &ok);
    return ok && told > 0 ? told : defaultCuts;
}
} // namespace

class TestPowerCutPulse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void aPowerCutLosesAtMostASecond_data();
    void aPowerCutLosesAtMostASecond();
};

void TestPowerCutPulse::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's PulseAudio daemon (tests/run_suite.sh)");
    ScopedMount::PrivateMounts();
}

void TestPowerCutPulse::aPowerCutLosesAtMostASecond_data() {
    QTest::addColumn<bool>("unhurried");
    QTest::newRow("the window seen") << false;
    // Its sound handed over in longer deliveries, as while nobody sees the window.
    QTest::newRow("the window unseen") << true;
}

void TestPowerCutPulse::aPowerCutLosesAtMostASecond() {
    QFETCH(bool, unhurried);
    QTemporaryDir dir;
    const LoopDisk disk(dir.path(), 32);
    if (!disk.Mounted())
        QSKIP(qPrintable("no loop-mounted file system here, so no power cut was measured: " +
                         disk.Error()));
    const ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(disk.MountPoint()));
    const int cuts = Cuts();
    const double seconds = (firstCutMs + cuts * cutSpacingMs) / 1000.0 + 8;
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, seconds));
    QVERIFY(playback.waitStarted());
    WaveRecord recorder;
    recorder.setUnhurried(unhurried);
    QCOMPARE(recorder.setFormat(2, rate, 16), 1);
    QCOMPARE(recorder.start(), 1);
    QElapsedTimer clock;
    clock.start();
    while (recorder.bytePosition() <= 0) {
        QVERIFY2(!clock.hasExpired(firstSoundPatienceMs), "no sound came from the sink");
        QThread::msleep(1);
    }
    clock.restart();
    std::vector<Cut> made;
    for (int i = 0; i < cuts; ++i) {
        while (clock.elapsed() < firstCutMs + i * cutSpacingMs)
            QThread::msleep(1);
        Cut cut;
        cut.copy = dir.filePath(QStringLiteral("cut-%1.img").arg(i));
        cut.recordedBytes = recorder.bytePosition();
        QVERIFY(disk.CopyTo(cut.copy));
        made.push_back(cut);
    }
    const QString journalName =
        QFileInfo(QString::fromStdString(recorder.capture().Journal().FilePath())).fileName();
    QVERIFY(!journalName.isEmpty());
    QCOMPARE(recorder.stop(), 1);
    QVERIFY(recorder.capture().Journal().WaitUntilSynced(syncPatience));
    QCOMPARE(recorder.journalTrouble(), JournalTrouble::None);
    const QString whole = dir.filePath(QStringLiteral("take.wav"));
    QCOMPARE(recorder.save(whole, true), 1);
    const WavFile take = ReadWav(whole);
    QVERIFY(take.valid);

    double mostLost = 0;
    for (std::size_t i = 0; i < made.size(); ++i) {
        const Cut &cut = made[i];
        const QString checked = LoopDisk::Check(cut.copy);
        QVERIFY2(checked.isEmpty(), qPrintable(checked));
        const QByteArray onDisk = LoopDisk::Read(cut.copy, "/" + folderName + "/" + journalName);
        QVERIFY2(!onDisk.isEmpty(), "the journal's name did not outlast the cut");
        // Recovered after a restart: the journal is one of an earlier boot.
        const QString after = dir.filePath(QStringLiteral("after-%1").arg(i));
        QVERIFY(QDir().mkpath(after));
        QVERIFY(WriteFile(after + u'/' +
                              QString::fromStdString(JournalName(1700000000, 0, earlierBoot)),
                          onDisk));
        const CLeftTakes left(Native(after));
        QCOMPARE(left.Takes().size(), std::size_t(1));
        const QString saved = after + QStringLiteral("/saved.wav");
        left.Save(left.Takes()[0], Native(saved));
        const WavFile recovered = ReadWav(saved);
        QVERIFY(recovered.valid);
        QVERIFY(recovered.data.size() > 0);
        // A clean start of the take, byte for byte.
        QVERIFY(take.data.startsWith(recovered.data));
        const double lost = double(std::max<qint64>(cut.recordedBytes - recovered.data.size(), 0)) /
                            (rate * frameBytes);
        qInfo("cut %zu: %.3f s of %.3f s lost", i + 1, lost,
              double(cut.recordedBytes) / (rate * frameBytes));
        mostLost = std::max(mostLost, lost);
    }
    qInfo("%d cuts, at most %.3f s lost", cuts, mostLost);
    QVERIFY2(mostLost <= mostLostSeconds, qPrintable(QString::number(mostLost)));
}

QTEST_MAIN(TestPowerCutPulse)
#include "tst_power_cut_pulse.moc"
