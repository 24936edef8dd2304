// A take's sound as a snapshot: its start in a file and the rest in blocks, read back, joined and
// saved exactly as one sound in memory would be; saved as RF64 past WAV's limit, which libsndfile
// and sox read; a save stopped on the way, or from a file cut short, leaves nothing behind.
#include "capture/take_sound.h"
#include "platform/files/readable_file.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sndfile.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// blocks of counts[i] frames of widths[i] bytes, each of its own known bytes, and a null entry
// among them, which holds nothing; held gets their bytes in order.
std::shared_ptr<CSampleBlockList> BlocksOf(const QList<int> &counts, const QList<int> &widths,
                                           QByteArray &held) {
    auto blocks = std::make_shared<CSampleBlockList>();
    for (qsizetype i = 0; i < counts.size(); ++i) {
        const QByteArray bytes = KnownBytes(counts[i] * widths[i], quint32(i + 1));
        auto block = std::make_shared<CSampleBlock>();
        block->CopyFrom(bytes.constData(), counts[i], widths[i]);
        blocks->push_back(std::move(block));
        held += bytes;
        if (i == 0)
            blocks->push_back(nullptr);
    }
    return blocks;
}

QByteArray BytesOf(const CWave &sound) {
    return QByteArray(reinterpret_cast<const char *>(sound.GetSamples()),
                      qsizetype(sound.GetFrameCount()) * sound.GetFormat().nBlockAlign);
}

constexpr int journalHeader = 44; // where a journal's sound starts

} // namespace

class TestTakeSound : public QObject {
    Q_OBJECT

private slots:
    void theFilePartThenTheBlocks_data();
    void theFilePartThenTheBlocks();
    void savesWhatTheJoinedSoundSaves_data() { theFilePartThenTheBlocks_data(); }
    void savesWhatTheJoinedSoundSaves();
    void wavUpToItsLimitRf64Past_data();
    void wavUpToItsLimitRf64Past();
    void rf64HeaderOfEveryField();
    void rf64IsReadByLibsndfileAndSox();
    void aStoppedSaveLeavesNothing();
    void theProgressIsLookedAtEachMebibyte();
    void aFileCutShortFailsTheSave();
};

void TestTakeSound::theFilePartThenTheBlocks_data() {
    QTest::addColumn<int>("fileBytes");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<int>("blockAlign"); // 2 or 4: mono or stereo 16-bit
    QTest::addColumn<uint>("frames");

    QTest::newRow("3, 0 and 5 frames of width 2")
        << 0 << QList<int>{3, 0, 5} << QList<int>{2, 2, 2} << 2 << 8u;
    QTest::newRow("one block") << 0 << QList<int>{1024} << QList<int>{4} << 4 << 1024u;
    // A list left from a recording of another format: sized by what the blocks hold.
    QTest::newRow("blocks wider than the format")
        << 0 << QList<int>{1000, 3} << QList<int>{4, 2} << 2 << 2003u;
    QTest::newRow("blocks narrower: the partial frame is left out")
        << 0 << QList<int>{3, 2} << QList<int>{2, 2} << 4 << 2u;
    QTest::newRow("no blocks") << 0 << QList<int>{} << QList<int>{} << 4 << 0u;
    QTest::newRow("the file alone") << 40000 << QList<int>{} << QList<int>{} << 4 << 10000u;
    QTest::newRow("the file, then blocks")
        << 8192 << QList<int>{1024, 7} << QList<int>{4, 4} << 4 << 3079u;
    QTest::newRow("a frame across the file's end")
        << 4095 << QList<int>{1} << QList<int>{1} << 2 << 2048u;
}

void TestTakeSound::theFilePartThenTheBlocks() {
    QFETCH(int, fileBytes);
    QFETCH(QList<int>, counts);
    QFETCH(QList<int>, widths);
    QFETCH(int, blockAlign);
    QFETCH(uint, frames);

    QTemporaryDir dir;
    const QByteArray inFile = KnownBytes(fileBytes, 99);
    const QString journal = dir.filePath("journal.wav");
    QVERIFY(WriteFile(journal, QByteArray(journalHeader, 'h') + inFile + "tail"));
    QByteArray expected = inFile;
    const auto blocks = BlocksOf(counts, widths, expected);
    const WAVEFORMATEX format = PcmFormat(unsigned(blockAlign) / 2, 11025, 16);
    const CTakeSound sound(format, std::make_shared<HeldFile>(journal), journalHeader,
                           std::uint64_t(fileBytes), blocks);

    QCOMPARE(sound.Format(), format);
    QCOMPARE(sound.Frames(), std::uint64_t(frames));
    QCOMPARE(sound.Bytes(), std::uint64_t(frames) * std::uint64_t(blockAlign));
    expected.truncate(qsizetype(sound.Bytes()));
    const CWave joined = sound.Join();
    QCOMPARE(joined.GetFormat(), format);
    QCOMPARE(joined.GetFrameCount(), frames);
    QCOMPARE(BytesOf(joined).toHex(), expected.toHex());
    // Read from every offset, in pieces of odd sizes, across the file's end and the blocks'.
    for (const int piece : {1, 3, 1000, 5000}) {
        QByteArray read;
        QByteArray buffer(piece, '\0');
        for (std::uint64_t at = 0;;) {
            const std::size_t got = sound.Read(at, buffer.data(), std::size_t(piece));
            if (got == 0)
                break;
            read += buffer.left(qsizetype(got));
            at += got;
        }
        QCOMPARE(read.toHex(), expected.toHex());
    }
    // The blocks are left as they were: a copy of the sound reads the same.
    const CTakeSound copy = sound;
    QCOMPARE(BytesOf(copy.Join()).toHex(), expected.toHex());
    QCOMPARE(qsizetype(blocks->size()), counts.size() + (counts.isEmpty() ? 0 : 1));
}

void TestTakeSound::savesWhatTheJoinedSoundSaves() {
    QFETCH(int, fileBytes);
    QFETCH(QList<int>, counts);
    QFETCH(QList<int>, widths);
    QFETCH(int, blockAlign);

    QTemporaryDir dir;
    const QString journal = dir.filePath("journal.wav");
    QVERIFY(WriteFile(journal, QByteArray(journalHeader, 'h') + KnownBytes(fileBytes, 99)));
    QByteArray held;
    const CTakeSound sound(PcmFormat(unsigned(blockAlign) / 2, 11025, 16),
                           std::make_shared<HeldFile>(journal), journalHeader,
                           std::uint64_t(fileBytes), BlocksOf(counts, widths, held));
    const QString joinedPath = dir.filePath("joined.wav");
    const QString savedPath = dir.filePath("saved.wav");
    QVERIFY(WriteFile(savedPath, KnownBytes(100000, 7))); // a longer file gets replaced
    sound.Join().SaveToFile(Native(joinedPath));
    std::vector<std::uint64_t> progress;
    QVERIFY(sound.SaveToFile(Native(savedPath), [&](std::uint64_t done) {
        progress.push_back(done);
        return true;
    }));
    QCOMPARE(ReadAll(savedPath).size(), 44 + qsizetype(sound.Bytes()));
    QCOMPARE(ReadAll(savedPath).toHex(), ReadAll(joinedPath).toHex());
    QVERIFY(!progress.empty());
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QCOMPARE(progress.back(), sound.Bytes());
    QCOMPARE(Listing(dir.path()), (QStringList{"joined.wav", "journal.wav", "saved.wav"}));
}

void TestTakeSound::wavUpToItsLimitRf64Past_data() {
    QTest::addColumn<quint64>("dataSize");
    QTest::addColumn<bool>("rf64");

    QTest::newRow("no sound") << quint64(0) << false;
    // 36 + the data is the RIFF size, a u32: 4294967259 bytes is the most a WAV file holds.
    QTest::newRow("the last size that fits WAV") << quint64(4294967259u) << false;
    QTest::newRow("the first that doesn't") << quint64(4294967260u) << true;
    QTest::newRow("4 GiB, which a u32 would wrap to 0") << (quint64(1) << 32) << true;
}

// The header builder alone decides WAV or RF64, by the data's size: the plain 44-byte header with
// the exact sizes up to WAV's limit, RF64's from the first byte past it.
void TestTakeSound::wavUpToItsLimitRf64Past() {
    QFETCH(quint64, dataSize);
    QFETCH(bool, rf64);

    const WAVEFORMATEX format = PcmFormat(1, 8000, 8);
    const auto header = SoundFileHeader(format, dataSize);
    const auto *p = header.data();
    if (rf64) {
        QCOMPARE(header.size(), std::size_t(4140));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(p), 4), QByteArray("RF64"));
        QCOMPARE(qFromLittleEndian<quint64>(p + 28), dataSize);
        return;
    }
    QCOMPARE(header.size(), std::size_t(44));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(p), 4), QByteArray("RIFF"));
    QCOMPARE(quint64(qFromLittleEndian<quint32>(p + 4)), dataSize + 36);
    QCOMPARE(quint64(qFromLittleEndian<quint32>(p + 40)), dataSize);
}

// Past WAV's limit: "RF64", the sizes in a ds64 chunk, the samples where a WAV's start within a
// file system block.
void TestTakeSound::rf64HeaderOfEveryField() {
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    const auto plain = WavHeader(format, 0);

    const std::uint64_t data = (std::uint64_t(5) << 32) + 4; // 20 GiB and a frame
    const auto rf64 = SoundFileHeader(format, data);
    QCOMPARE(rf64.size(), std::size_t(4140));
    const QByteArray h(reinterpret_cast<const char *>(rf64.data()), qsizetype(rf64.size()));
    const auto *p = reinterpret_cast<const uchar *>(h.constData());
    QCOMPARE(h.left(4), QByteArray("RF64"));
    QCOMPARE(qFromLittleEndian<quint32>(p + 4), 0xFFFFFFFFu);
    QCOMPARE(h.mid(8, 8), QByteArray("WAVEds64"));
    QCOMPARE(qFromLittleEndian<quint32>(p + 16), 28u);
    QCOMPARE(qFromLittleEndian<quint64>(p + 20), data + 4140 - 8); // the file's length less 8
    QCOMPARE(qFromLittleEndian<quint64>(p + 28), data);
    QCOMPARE(qFromLittleEndian<quint64>(p + 36), data / 4); // frames
    QCOMPARE(qFromLittleEndian<quint32>(p + 44), 0u);       // no table
    QCOMPARE(h.mid(48, 8), QByteArray("fmt \x10\0\0\0", 8));
    QCOMPARE(h.mid(56, 16), QByteArray(reinterpret_cast<const char *>(plain.data()) + 20, 16));
    QCOMPARE(h.mid(72, 4), QByteArray("JUNK"));
    const quint32 junk = qFromLittleEndian<quint32>(p + 76);
    QCOMPARE(qsizetype(junk), 4140 - 80 - 8);
    QCOMPARE(h.mid(80, junk), QByteArray(junk, '\0'));
    QCOMPARE(h.mid(80 + junk, 4), QByteArray("data"));
    QCOMPARE(qFromLittleEndian<quint32>(p + 84 + junk), 0xFFFFFFFFu);
    QCOMPARE(4140 % 4096, 44);
}

// The header over a few samples makes a small RF64 file, which the readers take as they take a
// big one: the same layout, other sizes.
void TestTakeSound::rf64IsReadByLibsndfileAndSox() {
    QTemporaryDir dir;
    const QString path = dir.filePath("small.rf64");
    const WAVEFORMATEX format = PcmFormat(2, 22050, 16);
    const QByteArray samples = KnownBytes(4000);
    auto header = SoundFileHeader(format, std::uint64_t(1) << 33);
    // Sizes of these samples in the ds64 chunk: what a big file has there, but small.
    qToLittleEndian<quint64>(quint64(samples.size() + 4140 - 8), header.data() + 20);
    qToLittleEndian<quint64>(quint64(samples.size()), header.data() + 28);
    qToLittleEndian<quint64>(quint64(samples.size() / 4), header.data() + 36);
    QVERIFY(WriteFile(
        path, QByteArray(reinterpret_cast<const char *>(header.data()), qsizetype(header.size())) +
                  samples));

    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    QVERIFY2(file != nullptr, sf_strerror(nullptr));
    const auto closing = qScopeGuard([file] { sf_close(file); });
    QCOMPARE(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    QCOMPARE(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    QCOMPARE(info.channels, 2);
    QCOMPARE(info.samplerate, 22050);
    QCOMPARE(info.frames, sf_count_t(1000));
    QByteArray read(samples.size(), '\0');
    QCOMPARE(sf_readf_short(file, reinterpret_cast<short *>(read.data()), 1000), sf_count_t(1000));
    QCOMPARE(read, samples);

    QProcess sox;
    sox.start("sox", {path, "-t", "raw", "-"});
    QVERIFY(sox.waitForFinished(30000));
    QCOMPARE(sox.exitCode(), 0);
    QCOMPARE(sox.readAllStandardOutput(), samples);
}

// A stop is seen between two looks at the progress, so none is further than 1 MiB from the one
// before, in the file's part and in the blocks': the time a piece takes on a slow disk is what
// 取消 waits for (bench/cancel_bench.sh measures it).
void TestTakeSound::theProgressIsLookedAtEachMebibyte() {
    constexpr std::uint64_t mebibyte = 1 << 20;
    QTemporaryDir dir;
    const QString journal = dir.filePath("journal.wav");
    const int fileBytes = 6 << 20;
    QVERIFY(WriteFile(journal, QByteArray(journalHeader, 'h') + KnownBytes(fileBytes, 99)));
    QByteArray held;
    const CTakeSound sound(PcmFormat(2, 44100, 16), std::make_shared<HeldFile>(journal),
                           journalHeader, std::uint64_t(fileBytes),
                           BlocksOf(QList<int>(3000, 1024), QList<int>(3000, 4), held));
    std::vector<std::uint64_t> looks{0};
    QVERIFY(sound.SaveToFile(Native(dir.filePath("take.wav")), [&](std::uint64_t done) {
        looks.push_back(done);
        return true;
    }));
    QCOMPARE(looks.back(), sound.Bytes());
    std::uint64_t longest = 0;
    for (std::size_t i = 1; i < looks.size(); ++i)
        longest = std::max(longest, looks[i] - looks[i - 1]);
    QVERIFY2(longest <= mebibyte, qPrintable(QString::number(longest)));
}

void TestTakeSound::aStoppedSaveLeavesNothing() {
    QTemporaryDir dir;
    QByteArray held;
    const CTakeSound sound(PcmFormat(1, 8000, 8), nullptr, 0, 0,
                           BlocksOf(QList<int>(3000, 4096), QList<int>(3000, 1), held));
    const QString path = dir.filePath("take.wav");
    const QByteArray old = KnownBytes(1000);
    QVERIFY(WriteFile(path, old));
    int calls = 0;
    QVERIFY(!sound.SaveToFile(Native(path), [&](std::uint64_t done) {
        ++calls;
        return done < sound.Bytes() / 2;
    }));
    QVERIFY(calls >= 2);
    QCOMPARE(ReadAll(path), old);
    QCOMPARE(Listing(dir.path()), QStringList{"take.wav"});
}

void TestTakeSound::aFileCutShortFailsTheSave() {
    QTemporaryDir dir;
    const QString journal = dir.filePath("journal.wav");
    QVERIFY(WriteFile(journal, QByteArray(journalHeader, 'h') + KnownBytes(1000)));
    const CTakeSound sound(PcmFormat(1, 8000, 16), std::make_shared<HeldFile>(journal),
                           journalHeader, 4000, nullptr);
    const QString path = dir.filePath("take.wav");
    try {
        sound.SaveToFile(Native(path));
        QFAIL("a take was saved from a file that holds less of it");
    } catch (const FileError &error) {
        QCOMPARE(error.path(), Native(journal));
    }
    QCOMPARE(Listing(dir.path()), QStringList{"journal.wav"});
}

QTEST_GUILESS_MAIN(TestTakeSound)
#include "tst_take_sound.moc"
