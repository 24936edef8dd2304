// A recording longer than one WAV file can hold, made fast: ALSA's file plugin over the null
// device gives its frames unpaced. The recording must stop growing at the file's limit, in whole
// frames, the save must write exactly that, and what is held meanwhile must stay close to the
// sound itself. Needs about 4.5 GB of memory and 8.6 GB of disk (the journal beside the save) for
// a minute or so.
#include "capture/wave_in_capture.h"
#include "capture/wave_record.h"
#include "tests/support/alsa_file_source.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

namespace {
constexpr int rate = 44100;
constexpr int channels = 2;
constexpr int bits = 16;
constexpr qint64 frameBytes = channels * bits / 8;
constexpr qint64 sevenHours = 7LL * 3600 * rate * frameBytes;
constexpr qint64 limitBytes = qint64(wav::dataLimit) / frameBytes * frameBytes;
constexpr qsizetype sourceBytes = 16 << 20;
constexpr int headerBytes = 44;
constexpr double residentGoal = 1.05; // resident growth per byte recorded
constexpr int patienceMs = 10 * 60 * 1000;

// A field of a /proc file that counts kB ("VmRSS:", "MemAvailable:"), in bytes; -1 when it can't
// be read. A /proc file tells no size, so it is read whole rather than up to its "end".
qint64 ProcKilobytes(const char *file, const QByteArray &field) {
    QFile proc(QString::fromLatin1(file));
    if (!proc.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : proc.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').front().toLongLong() * 1024;
    }
    return -1;
}

qint64 ResidentBytes() {
    return ProcKilobytes("/proc/self/status", "VmRSS:");
}

constexpr double GiB = 1024.0 * 1024 * 1024;

} // namespace

class TestWaveRecordLong : public QObject {
    Q_OBJECT

private slots:
    void sevenHoursStopAtTheFileLimitAndSaveWhole();
};

void TestWaveRecordLong::sevenHoursStopAtTheFileLimitAndSaveWhole() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("gigabytes of recording are too much for a sanitizer's shadow memory");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One copy of the recording in memory, since the save writes straight from it; two on disk,
    // the take's journal and the saved file.
    const qint64 diskFree = QStorageInfo(dir.path()).bytesAvailable();
    if (diskFree < 5 * qint64(limitBytes) / 2)
        QSKIP(
            qPrintable(QStringLiteral("%1 GiB of disk free in %2; a seven-hour recording needs %3")
                           .arg(diskFree / GiB, 0, 'f', 1)
                           .arg(dir.path())
                           .arg(5 * limitBytes / 2 / GiB, 0, 'f', 1)));
    const qint64 memoryFree = ProcKilobytes("/proc/meminfo", "MemAvailable:");
    if (memoryFree < 3 * qint64(limitBytes) / 2)
        QSKIP(
            qPrintable(QStringLiteral("%1 GiB of memory available; a seven-hour recording needs %2")
                           .arg(memoryFree / GiB, 0, 'f', 1)
                           .arg(3 * limitBytes / 2 / GiB, 0, 'f', 1)));
    QElapsedTimer whole;
    whole.start();
    const QByteArray source = KnownBytes(sourceBytes);
    AlsaFileSource alsa(source);
    const QString path = dir.filePath(QStringLiteral("seven_hours.wav"));
    {
        WaveRecord recorder;
        QCOMPARE(recorder.setFormat(channels, rate, bits), 1);
        const qint64 baseline = ResidentBytes();
        QCOMPARE(recorder.start(), 1);
        QElapsedTimer waited;
        waited.start();
        while (recorder.bytePosition() < sevenHours) {
            QVERIFY2(!waited.hasExpired(patienceMs), "the device stopped delivering");
            QThread::msleep(10);
        }
        const qint64 held = ResidentBytes() - baseline;
        QCOMPARE(recorder.stop(), 1);
        QVERIFY2(
            held <= residentGoal * double(limitBytes),
            qPrintable(QStringLiteral("%1 bytes held for %2 recorded").arg(held).arg(limitBytes)));
        QCOMPARE(recorder.save(path, true), 1);
    }

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), headerBytes + limitBytes);
    const QByteArray header = file.read(headerBytes);
    const auto *h = reinterpret_cast<const uchar *>(header.constData());
    QCOMPARE(header.left(4), QByteArray("RIFF"));
    QCOMPARE(qFromLittleEndian<quint32>(h + 4), quint32(limitBytes + 36));
    QCOMPARE(header.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(qFromLittleEndian<quint16>(h + 22), quint16(channels));
    QCOMPARE(qFromLittleEndian<quint32>(h + 24), quint32(rate));
    QCOMPARE(qFromLittleEndian<quint16>(h + 34), quint16(bits));
    QCOMPARE(header.mid(36, 4), QByteArray("data"));
    QCOMPARE(qFromLittleEndian<quint32>(h + 40), quint32(limitBytes));
    // Past the source the null device's frames are whatever its buffer held: only the start is
    // known, and it must be the source byte for byte.
    QCOMPARE(file.read(sourceBytes), source);
    qInfo("seven hours recorded and saved in %.0f s; peak resident %.2f GiB for %.2f GiB of sound",
          double(whole.elapsed()) / 1000,
          double(ProcKilobytes("/proc/self/status", "VmHWM:")) / GiB, double(limitBytes) / GiB);
}

QTEST_MAIN(TestWaveRecordLong)
#include "tst_wave_record_long.moc"
