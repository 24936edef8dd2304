// A take saved as FLAC and as Opus: the FLAC decoded by sox holds every sample of every format the
// recorder records, 8-bit ones included; the Opus has the take's length and its tone at any rate,
// 8000 Hz mono 8-bit too; the progress runs to the take's bytes; a save stopped on the way, or
// one that fills the disk, leaves the old file as it was and nothing beside it; and a save on a
// thread of its own while the take is read on another.
#include "capture/recorder_formats.h"
#include "capture/take_file.h"
#include "platform/background_job.h"
#include "platform/files/file_error.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/sound_file_checks.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr double toneHz = 440.0;
constexpr double opusLengthSlack = 0.020; // seconds
constexpr double toneSlack = 0.01;        // of the tone's frequency

// The take's sound in blocks of a second or less, as the capture leaves them.
CTakeSound TakeOf(int channels, int rate, int bits, const QByteArray &bytes) {
    const WAVEFORMATEX format = PcmFormat(channels, rate, bits);
    auto blocks = std::make_shared<CSampleBlockList>();
    const qsizetype blockBytes =
        qsizetype(format.nAvgBytesPerSec) * 7 / 10 / format.nBlockAlign * format.nBlockAlign;
    for (qsizetype at = 0; at < bytes.size(); at += blockBytes) {
        const QByteArray piece = bytes.mid(at, blockBytes);
        auto block = std::make_shared<CSampleBlock>();
        block->CopyFrom(piece.constData(), std::uint32_t(piece.size() / format.nBlockAlign),
                        format.nBlockAlign);
        blocks->push_back(std::move(block));
    }
    return CTakeSound(format, nullptr, 0, 0, blocks);
}

} // namespace

class TestTakeFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_mounts = ScopedMount::PrivateMounts(); }
    void typeOfAName_data();
    void typeOfAName();
    void flacHoldsEverySample_data();
    void flacHoldsEverySample();
    void opusHasTheLengthAndTheTone_data();
    void opusHasTheLengthAndTheTone();
    void aStoppedSaveLeavesTheOldFile_data();
    void aStoppedSaveLeavesTheOldFile();
    void aFullDiskLeavesTheOldFile_data() { aStoppedSaveLeavesTheOldFile_data(); }
    void aFullDiskLeavesTheOldFile();
    void savedOnAThreadOfItsOwnWhileReadHere();

private:
    bool m_mounts = false;
};

void TestTakeFile::typeOfAName_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("type"); // -1: none
    QTest::newRow("wav") << "/a/录音.wav" << int(TakeFileType::Wav);
    QTest::newRow("flac in capitals") << "/a/B.FLAC" << int(TakeFileType::Flac);
    QTest::newRow("opus") << "c.Opus" << int(TakeFileType::Opus);
    QTest::newRow("mp3 in capitals") << "/a/讲座.MP3" << int(TakeFileType::Mp3);
    QTest::newRow("no ending") << "/a/录音" << -1;
    QTest::newRow("another ending") << "/a/x.ogg" << -1;
    QTest::newRow("a dot in a folder's name only") << "/a.flac/x" << -1;
    QTest::newRow("the ending twice") << "/a/x.wav.opus" << int(TakeFileType::Opus);
}

void TestTakeFile::typeOfAName() {
    QFETCH(QString, path);
    QFETCH(int, type);
    const std::optional<TakeFileType> found = TakeFileTypeOf(path.toStdString());
    QCOMPARE(found ? int(*found) : -1, type);
}

void TestTakeFile::flacHoldsEverySample_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    for (const unsigned channels : recorder_formats::channels)
        for (const unsigned rate : recorder_formats::samplesPerSec)
            for (const unsigned bits : recorder_formats::bitsPerSample)
                QTest::addRow("%u ch %u Hz %u bit", channels, rate, bits)
                    << int(channels) << int(rate) << int(bits);
}

// Known bytes use every sample value, the extremes of both sizes among them; 1.5 s spans more
// than one of the save's pieces at every rate but the highest.
void TestTakeFile::flacHoldsEverySample() {
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, bits);
    const int frameBytes = channels * bits / 8;
    const QByteArray bytes = KnownBytes(qsizetype(rate) * 3 / 2 * frameBytes + frameBytes, 7);
    const CTakeSound take = TakeOf(channels, rate, bits, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("录音.flac"));
    QList<quint64> progress;
    QVERIFY(SaveTake(take, Native(path), TakeFileType::Flac, [&](std::uint64_t done) {
        progress << done;
        return true;
    }));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), quint64(bytes.size()));
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));

    const DecodedFlac decoded = DecodeFlac(path, bits);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    QCOMPARE(decoded.rate, rate);
    QCOMPARE(decoded.channels, channels);
    QCOMPARE(decoded.samples.size(), bytes.size());
    QVERIFY2(decoded.samples == bytes, qPrintable(DepartureFromSource(decoded.samples, bytes)));
    QCOMPARE(Listing(dir.path()), QStringList{QStringLiteral("录音.flac")});
}

void TestTakeFile::opusHasTheLengthAndTheTone_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    QTest::newRow("8000 Hz mono 8-bit, the least") << 1 << 8000 << 8;
    QTest::newRow("11025 Hz mono 16-bit") << 1 << 11025 << 16;
    QTest::newRow("22050 Hz stereo 8-bit") << 2 << 22050 << 8;
    QTest::newRow("44100 Hz stereo 16-bit") << 2 << 44100 << 16;
    QTest::newRow("48000 Hz stereo 16-bit, not resampled") << 2 << 48000 << 16;
}

void TestTakeFile::opusHasTheLengthAndTheTone() {
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, bits);
    constexpr double seconds = 3.25;
    const CTakeSound take =
        TakeOf(channels, rate, bits, ToneBytes(channels, rate, bits, seconds, toneHz));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("录音.opus"));
    quint64 last = 0;
    QVERIFY(SaveTake(take, Native(path), TakeFileType::Opus, [&](std::uint64_t done) {
        last = done;
        return true;
    }));
    QCOMPARE(last, take.Bytes());
    const OpusFile opus = ReadOpus(path);
    QVERIFY2(opus.error.isEmpty(), qPrintable(opus.error));
    QCOMPARE(opus.channels, channels);
    QVERIFY2(std::abs(opus.seconds - seconds) <= opusLengthSlack,
             qPrintable(QStringLiteral("%1 s for a take of %2 s").arg(opus.seconds).arg(seconds)));
    QVERIFY2(std::abs(opus.frequency - toneHz) <= toneHz * toneSlack,
             qPrintable(
                 QStringLiteral("a tone of %1 Hz for one of %2").arg(opus.frequency).arg(toneHz)));
    QCOMPARE(Listing(dir.path()), QStringList{QStringLiteral("录音.opus")});
}

void TestTakeFile::aStoppedSaveLeavesTheOldFile_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("WAV") << int(TakeFileType::Wav);
    QTest::newRow("FLAC") << int(TakeFileType::Flac);
    QTest::newRow("Opus") << int(TakeFileType::Opus);
    QTest::newRow("MP3") << int(TakeFileType::Mp3);
}

// Stopped at its first look at the progress: an encode's has more to come, a WAV's all but the
// file's flush and rename.
void TestTakeFile::aStoppedSaveLeavesTheOldFile() {
    QFETCH(int, type);
    const QByteArray bytes = KnownBytes(44100 * 4 * 5, 3);
    const CTakeSound take = TakeOf(2, 44100, 16, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old"));
    const QByteArray old = KnownBytes(5000, 9);
    QVERIFY(WriteFile(path, old));
    int calls = 0;
    QVERIFY(!SaveTake(take, Native(path), TakeFileType(type), [&](std::uint64_t done) {
        ++calls;
        return done == 0;
    }));
    QCOMPARE(calls, 1);
    QCOMPARE(ReadAll(path), old);
    QCOMPARE(Listing(dir.path()), QStringList{QStringLiteral("old")});
}

// Noise does not compress: 5 s of it fill a disk of 256 KiB as FLAC as they do as WAV. Opus
// takes 64 kbit/s or so, MP3 some hundreds, so their takes are longer.
void TestTakeFile::aFullDiskLeavesTheOldFile() {
    QFETCH(int, type);
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    std::unique_ptr<ScopedMount> mount;
    if (!m_mounts || !(mount = ScopedMount::Tmpfs(disk, "256k")))
        QSKIP("this process may not mount a tmpfs, which the full disk is made of");
    const double seconds = TakeFileType(type) == TakeFileType::Opus  ? 60
                           : TakeFileType(type) == TakeFileType::Mp3 ? 30
                                                                     : 5;
    const CTakeSound take = TakeOf(2, 44100, 16, KnownBytes(qsizetype(44100 * 4 * seconds), 5));
    const QString path = disk + QStringLiteral("/录音");
    const QByteArray old = KnownBytes(64 * 1024, 9);
    QVERIFY(WriteFile(path, old));
    try {
        SaveTake(take, Native(path), TakeFileType(type));
        QFAIL("the save went through on a disk too small for it");
    } catch (const FileError &error) {
        QCOMPARE(error.cause(), FileErrorCause::DiskFull);
        QCOMPARE(QString::fromStdString(error.path()), path);
    }
    QCOMPARE(ReadAll(path), old);
    QCOMPARE(Listing(disk), QStringList{QStringLiteral("录音")});
}

// As the window saves: the take's snapshot encoded on a job's thread, while this thread reads the
// same snapshot (as the window's caption and a second save may).
void TestTakeFile::savedOnAThreadOfItsOwnWhileReadHere() {
    const QByteArray bytes = KnownBytes(44100 * 4 * 3, 11);
    const CTakeSound take = TakeOf(2, 44100, 16, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("录音.flac"));
    BackgroundJob job([&take, native = Native(path)](const BackgroundJob::Progress &progress) {
        return SaveTake(take, native, TakeFileType::Flac, [&](std::uint64_t done) {
            return progress(double(done) / double(take.Bytes()));
        });
    });
    QByteArray piece(4096, '\0');
    int reads = 0;
    for (qsizetype at = 0; !job.Ended() || reads == 0; at = (at + 7919 * 4) % bytes.size()) {
        const std::size_t got =
            take.Read(std::uint64_t(at), piece.data(), std::size_t(piece.size()));
        QCOMPARE(QByteArray(piece.constData(), qsizetype(got)), bytes.mid(at, qsizetype(got)));
        ++reads;
    }
    QVERIFY(job.Finish());
    const DecodedFlac decoded = DecodeFlac(path, 16);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    QVERIFY(decoded.samples == bytes);
}

QTEST_GUILESS_MAIN(TestTakeFile)
#include "tst_take_file.moc"
