// A recording longer than one WAV file can hold, made fast: ALSA's file plugin over the null
// device gives its frames unpaced. The recording must stop growing at the file's limit, in whole
// frames, the save must write exactly that, and what is held meanwhile must stay close to the
// sound itself. Needs about 9 GB of memory and 4.3 GB of disk for a minute or so.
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

qint64 ResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
    }
    return -1;
}
// MemAvailable from /proc/meminfo, in bytes; 0 when it can't be read.
qint64 AvailableMemoryBytes() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    while (!meminfo.atEnd()) {
        const QByteArray line = meminfo.readLine();
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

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
    // Two copies of the recording in memory at the save's peak, one on disk.
    const QStorageInfo disk(dir.path());
    if (disk.bytesAvailable() < 2 * qint64(limitBytes))
        QSKIP("this machine has too little free disk for a seven-hour recording");
    if (AvailableMemoryBytes() < 3 * qint64(limitBytes))
        QSKIP("this machine has too little free memory for a seven-hour recording");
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
}

QTEST_MAIN(TestWaveRecordLong)
#include "tst_wave_record_long.moc"
