// Memory that runs out in a long recording kept in memory, as a take is once its journal can't be
// written (here: no home to keep it in): a child process records from ALSA's file plugin,
// unpaced, under a real address-space limit until the capture drops sound for want of memory,
// then saves. The child must survive and the file must hold exactly the blocks it had kept.
#include "capture/wave_record.h"
#include "tests/capture/capture_checks.h"
#include "tests/capture/window_save.h"
#include "tests/support/alsa_file_source.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr char childSwitch[] = "--record-until-memory-runs-out";
// What the limit leaves beyond what the child has mapped once it records: room for the blocks.
constexpr qint64 headroomBytes = 192LL << 20;
// More than the headroom, so every kept byte is compared with a known one.
constexpr qsizetype sourceBytes = 320 << 20;
constexpr qint64 bufferBytes = 4096; // what one block of the recorder holds
constexpr qint64 warmUpBytes = 1 << 20;
constexpr int childPatienceMs = 120000;

enum ChildExit { Saved = 0, NoStart = 2, NeverLost = 3, NotSaved = 4, Threw = 5, NoLimit = 6 };

qint64 MappedBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').front().toLongLong() * 1024;
    }
    return -1;
}

bool WaitUntil(const std::function<bool()> &condition) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.hasExpired(childPatienceMs))
            return false;
        QThread::msleep(1);
    }
    return true;
}

// The child: records stereo 16-bit 44100 Hz until sound is lost, then saves to path.
int RecordUntilMemoryRunsOut(const QString &path) {
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    try {
        WaveRecord recorder;
        if (recorder.setFormat(2, 44100, 16) != 1 || recorder.start() != 1)
            return NoStart;
        if (!WaitUntil([&] { return recorder.bytePosition() >= warmUpBytes; }))
            return NoStart;
        // Qt, ALSA and the capture's threads are mapped by now: the limit leaves only the room.
        const rlimit limit{rlim_t(MappedBytes() + headroomBytes), RLIM_INFINITY};
        if (MappedBytes() < 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            return NoLimit;
        if (!WaitUntil([&] { return recorder.lostSoundForWantOfMemory(); }))
            return NeverLost;
        return SaveAsTheWindowDoes(recorder, path) == 1 ? Saved : NotSaved;
    } catch (...) {
        return Threw;
    }
}

// Whether data is whole blocks of source, in order: runs of buffers that start at the source's
// start, with the buffers that were lost left out. The last block may be partial (the stop).
bool IsBlocksOf(const QByteArray &data, const QByteArray &source) {
    qint64 from = 0;
    for (qint64 at = 0; at < data.size(); at += bufferBytes) {
        const qint64 bytes = std::min(bufferBytes, data.size() - at);
        while (from + bytes <= source.size() &&
               std::memcmp(data.constData() + at, source.constData() + from, bytes) != 0)
            from += bufferBytes;
        if (from + bytes > source.size())
            return false;
        from += bufferBytes;
    }
    return true;
}
} // namespace

class TestMemoryFaults : public QObject {
    Q_OBJECT

private slots:
    void runningOutOfMemoryLosesNothingKept();
};

void TestMemoryFaults::runningOutOfMemoryLosesNothingKept() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer reserves more address space than any limit here could allow");
#endif
    const QByteArray source = KnownBytes(sourceBytes);
    AlsaFileSource alsa(source);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.wav"));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childSwitch), path});
    QVERIFY(child.waitForFinished(2 * childPatienceMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), int(Saved));

    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QCOMPARE(int(wav.channels), 2);
    QCOMPARE(int(wav.bitsPerSample), 16);
    QCOMPARE(int(wav.samplesPerSec), 44100);
    // Memory was really filled: most of the room went to the recording.
    QVERIFY2(wav.data.size() > headroomBytes / 2, qPrintable(QString::number(wav.data.size())));
    QVERIFY(wav.data.startsWith(source.left(warmUpBytes)));
    QVERIFY(IsBlocksOf(wav.data, source));
}

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], childSwitch) == 0) {
        QApplication app(argc, argv);
        return RecordUntilMemoryRunsOut(QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    TestMemoryFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_memory_faults.moc"
