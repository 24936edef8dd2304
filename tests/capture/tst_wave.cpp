// Sample blocks and sounds: what each operation leaves behind, and the WAV images the writer puts
// in files.
#include "capture/wave.h"
#include "platform/files/file_output.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace {

// A storage from the samples' allocator holding bytes.
std::byte *StorageWith(const QByteArray &bytes) {
    // Nothing here frees the storage: the raw pointer is returned, and SoundOf passes it straight
    // on to TakeSamples. Empty bytes ask for a storage of zero size and copy nothing.
    std::byte *storage = AllocateSamples(std::size_t(bytes.size()));
    std::memcpy(storage, bytes.constData(), std::size_t(bytes.size()));
    return storage;
}

// Makes a deep copy of count × width bytes, so the result stays valid after the block changes. The
// count is widened before the multiplication, which keeps the product from wrapping in 32 bits.
QByteArray BytesOf(const CSampleBlock &block) {
    return QByteArray(reinterpret_cast<const char *>(block.GetData()),
                      qsizetype(block.GetCount()) * block.GetWidth());
}

// Sized by the format's block align, so a sound without a format or samples gives an empty array,
// which compares equal to QByteArray().
QByteArray BytesOf(const CWave &sound) {
    return QByteArray(reinterpret_cast<const char *>(sound.GetSamples()),
                      qsizetype(sound.GetFrameCount()) * sound.GetFormat().nBlockAlign);
}

// The format has to be set first: SetFormat drops the samples held, and its block align turns
// bytes into frames. 400 bytes of stereo 16-bit make 400 / 4 = 100 frames; a partial frame at the
// end would not be counted.
CWave SoundOf(int channels, int rate, int bits, const QByteArray &samples) {
    CWave sound;
    sound.SetFormat(channels, rate, bits);
    sound.TakeSamples(StorageWith(samples),
                      std::uint32_t(samples.size() / sound.GetFormat().nBlockAlign));
    return sound;
}

} // namespace

// Qt Test runs a slot ending in _data before the slot of the same name, once to build the table
// and then the test once per row. The names and types given to addColumn must therefore match
// those in QFETCH.
class TestWave : public QObject {
    Q_OBJECT

private slots:
    void wavImage_data();
    void wavImage();
    void setFormat_data();
    void setFormat();
    void copyFrom_data();
    void copyFrom();
    void failedAllocateKeepsTheOldStorage();
    void copiesAreIndependent();
    void assignReplacesWhatWasHeld();
    void selfAssignChangesNothing();
    void moveHandsTheSamplesOver();
    void saveOverALongerFile();
    void tooLargeIsRefusedBeforeWriting_data();
    void tooLargeIsRefusedBeforeWriting();
};

void TestWave::wavImage_data() {
    QTest::addColumn<bool>("formatted");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<QByteArray>("image"); // hex

    // With no format set, the numeric fields are zero, but the image still carries a 16-byte fmt
    // chunk with tag 1 and an empty data chunk. The RIFF size is 0x24 = 36, the 44-byte header
    // less its first 8.
    QTest::newRow("new sound") << false << 0 << 0 << 0 << QByteArray()
                               << QByteArray("52494646 24000000 57415645 666d7420 10000000"
                                             "0100 0000 00000000 00000000 0000 0000"
                                             "64617461 00000000");
    QTest::newRow("formatted, no frames")
        << true << 2 << 44100 << 16 << QByteArray()
        << QByteArray("52494646 24000000 57415645 666d7420 10000000"
                      "0100 0200 44ac0000 10b10200 0400 1000"
                      "64617461 00000000");
    // The RIFF size is 0x27 = 36 + 3 and the file ends right after the third sample byte, 47 bytes
    // in all.
    QTest::newRow("mono 8-bit, 3 frames: odd length, no pad")
        << true << 1 << 8000 << 8 << QByteArray::fromHex("807f01")
        << QByteArray("52494646 27000000 57415645 666d7420 10000000"
                      "0100 0100 401f0000 401f0000 0100 0800"
                      "64617461 03000000 807f01");
    // The numbers are little-endian: 88580100 is 0x00015888 = 88200 bytes per second, 22050 × 4.
    // The samples include values near both ends of the 16-bit range and must come out byte for
    // byte.
    QTest::newRow("stereo 16-bit, 2 frames")
        << true << 2 << 22050 << 16 << QByteArray::fromHex("0100 ff7f 0280 feff")
        << QByteArray("52494646 2c000000 57415645 666d7420 10000000"
                      "0100 0200 22560000 88580100 0400 1000"
                      "64617461 08000000 0100ff7f0280feff");
}

void TestWave::wavImage() {
    QFETCH(bool, formatted);
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, bits);
    QFETCH(QByteArray, samples);
    QFETCH(QByteArray, image);

    CWave sound;
    if (formatted)
        sound = SoundOf(channels, rate, bits, samples);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.wav"));
    sound.SaveToFile(Native(path));

    // The expected hex is written with spaces, which fromHex skips; turning it back into hex gives
    // both sides one form and makes a mismatch readable.
    QCOMPARE(ReadAll(path).toHex(), QByteArray::fromHex(image).toHex());
    // The listing also shows that saving leaves no other file beside the target.
    QCOMPARE(Listing(dir.path()), QStringList{QStringLiteral("out.wav")});
    QCOMPARE(BytesOf(sound), samples); // the sound written is unchanged

    // The same image into a file the caller opened and commits.
    const QString opened = dir.filePath(QStringLiteral("opened.wav"));
    // WriteTo is given an output that is already open, and the commit is a separate step here, so
    // the file is read back only after Commit.
    FileOutput output(Native(opened));
    sound.WriteTo(output);
    output.Commit();
    QCOMPARE(ReadAll(opened).toHex(), QByteArray::fromHex(image).toHex());
}

void TestWave::setFormat_data() {
    QTest::addColumn<uint>("channels");
    QTest::addColumn<uint>("rate");
    QTest::addColumn<uint>("bits");
    QTest::addColumn<int>("blockAlign");
    QTest::addColumn<uint>("bytesPerSec");

    QTest::newRow("2/8000/8") << 2u << 8000u << 8u << 2 << 16000u;
    QTest::newRow("2/44100/16") << 2u << 44100u << 16u << 4 << 176400u;
    QTest::newRow("1/11025/8") << 1u << 11025u << 8u << 1 << 11025u;
    // The byte rate comes from the bits per frame, not from the block align times the rate.
    QTest::newRow("1/8000/12") << 1u << 8000u << 12u << 1 << 12000u;
    // 32 bits per frame × 0x08000001 is 0x100000020, which wraps to 0x20, and 0x20 / 8 = 4.
    // Multiplying the block align by the rate would not wrap and would give 0x20000004, so this
    // row pins the order of the arithmetic.
    QTest::newRow("bits × rate wraps in 32 bits") << 2u << 0x08000001u << 16u << 4 << 4u;
}

void TestWave::setFormat() {
    QFETCH(uint, channels);
    QFETCH(uint, rate);
    QFETCH(uint, bits);
    QFETCH(int, blockAlign);
    QFETCH(uint, bytesPerSec);

    // The sound starts with 32 frames of another format, so that the checks at the end can tell
    // dropped samples from ones that were never there.
    CWave sound = SoundOf(1, 8000, 16, KnownBytes(64));
    sound.SetFormat(channels, rate, bits);

    const WAVEFORMATEX format = sound.GetFormat();
    QCOMPARE(format.wFormatTag, WAVE_FORMAT_PCM);
    QCOMPARE(format.nChannels, channels);
    QCOMPARE(format.nSamplesPerSec, rate);
    QCOMPARE(format.wBitsPerSample, bits);
    QCOMPARE(format.nBlockAlign, blockAlign);
    QCOMPARE(format.nAvgBytesPerSec, bytesPerSec);
    QCOMPARE(format.cbSize, 0);
    // The samples held are dropped; a zero-frame storage remains.
    QCOMPARE(sound.GetFrameCount(), 0u);
    // A non-null pointer with zero frames sets a formatted sound apart from a new one, whose
    // pointer is null.
    QVERIFY(sound.GetSamples() != nullptr);
}

// The source bytes count up from 00, and a storage made beforehand has frames of 2 bytes. The
// expected bytes thus show how far the copy went, what was zeroed and what was left alone.
void TestWave::copyFrom_data() {
    QTest::addColumn<int>("storageFrames"); // -1: the block has no storage
    QTest::addColumn<uint>("count");
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("framesAfter");
    QTest::addColumn<QByteArray>("bytesAfter"); // hex; 'ee' is what the storage held before

    QTest::newRow("no storage: one of count frames")
        << -1 << 3u << 2u << 3u << QByteArray("000102030405");
    // Even with nothing to copy, the block ends up with a storage: the test requires a non-null
    // pointer in each row.
    QTest::newRow("no storage, no frames") << -1 << 0u << 2u << 0u << QByteArray();
    QTest::newRow("longer source is cut") << 2 << 4u << 2u << 2u << QByteArray("00010203");
    // The storage has 4 × 2 = 8 bytes; 2 are copied and the other 6 are cleared, so no old sound
    // stays behind a short source.
    QTest::newRow("shorter source: zero frames after")
        << 4 << 1u << 2u << 4u << QByteArray("0001000000000000");
    // Zero frames is not treated as a very short source: the old bytes stay instead of being
    // cleared.
    QTest::newRow("no frames: nothing changes") << 2 << 0u << 2u << 2u << QByteArray("eeeeeeee");
    QTest::newRow("no width: nothing changes") << 2 << 2u << 0u << 2u << QByteArray("eeeeeeee");
    // 2 × 4 = 8 bytes are offered to a storage of 2 × 2 = 4. The copy is limited by bytes, not by
    // frame count, and the block keeps its own width of 2.
    QTest::newRow("wider frames than the storage's stay inside it")
        << 2 << 2u << 4u << 2u << QByteArray("00010203");
}

void TestWave::copyFrom() {
    QFETCH(int, storageFrames);
    QFETCH(uint, count);
    QFETCH(uint, width);
    QFETCH(uint, framesAfter);
    QFETCH(QByteArray, bytesAfter);

    QByteArray source(64, Qt::Uninitialized);
    for (int i = 0; i < source.size(); ++i)
        source[i] = char(i);
    CSampleBlock block;
    // The fill value 0xee lies outside the source's 0 to 63, so an untouched byte can't be
    // mistaken for a copied or a cleared one.
    if (storageFrames >= 0) {
        block.Allocate(uint(storageFrames), 2);
        std::memset(block.GetData(), 0xee, std::size_t(storageFrames) * 2);
    }

    block.CopyFrom(source.constData(), count, width);

    QVERIFY(block.GetData() != nullptr);
    QCOMPARE(block.GetCount(), framesAfter);
    QCOMPARE(BytesOf(block).toHex(), bytesAfter);
}

void TestWave::failedAllocateKeepsTheOldStorage() {
    CSampleBlock block;
    block.CopyFrom(KnownBytes(8).constData(), 4, 2);
    std::byte *before = block.GetData();

    // The size is 0xFFFFFFFE00000001 bytes, more than any allocation can give. Multiplied in 32
    // bits it would wrap to 1 and the call would succeed.
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, block.Allocate(0xFFFFFFFFu, 0xFFFFFFFFu));

    // The same pointer, count and width must all survive, so a block may give up its old storage
    // and sizes only once the new allocation has succeeded.
    QCOMPARE(block.GetData(), before);
    QCOMPARE(block.GetCount(), 4u);
    QCOMPARE(block.GetWidth(), 2u);
    QCOMPARE(BytesOf(block), KnownBytes(8));
}

void TestWave::copiesAreIndependent() {
    CWave source = SoundOf(2, 44100, 16, KnownBytes(400));
    const CWave constructed(source);
    CWave assigned;
    assigned = source;

    // Clearing the source after both copies exposes a shared storage: a copy that still pointed at
    // it would read as zeros.
    std::memset(source.GetSamples(), 0, 400);
    // The cast gives both list entries the type const CWave *, without which the braced list has
    // no single type to deduce.
    for (const CWave *copy : {&constructed, static_cast<const CWave *>(&assigned)}) {
        QVERIFY(copy->GetSamples() != source.GetSamples());
        QCOMPARE(copy->GetFormat(), source.GetFormat());
        QCOMPARE(BytesOf(*copy), KnownBytes(400));
    }
}

void TestWave::assignReplacesWhatWasHeld() {
    // The target starts with 1000 frames and the source has 3, so a count, format or byte left
    // over from the larger sound would show.
    CWave target = SoundOf(2, 44100, 16, KnownBytes(4000, 7));
    const CWave source = SoundOf(1, 8000, 8, KnownBytes(3));

    target = source;

    QCOMPARE(target.GetFormat(), source.GetFormat());
    QCOMPARE(target.GetFrameCount(), 3u);
    QCOMPARE(BytesOf(target), KnownBytes(3));
}

void TestWave::selfAssignChangesNothing() {
    CWave sound = SoundOf(2, 22050, 8, KnownBytes(100));
    std::byte *samples = sound.GetSamples();
    // Both sides of the assignments below are one object. An assignment that released the target
    // before reading the source would lose the samples, and a move that then reset its source
    // would leave the sound empty.
    CWave &same = sound;

    sound = same;
    QCOMPARE(sound.GetSamples(), samples);
    QCOMPARE(BytesOf(sound), KnownBytes(100));

    sound = std::move(same);
    QCOMPARE(sound.GetSamples(), samples);
    QCOMPARE(sound.GetFrameCount(), 50u);
    QCOMPARE(sound.GetFormat().nSamplesPerSec, 22050u);
}

void TestWave::moveHandsTheSamplesOver() {
    CWave source = SoundOf(2, 44100, 16, KnownBytes(40));
    const WAVEFORMATEX format = source.GetFormat();
    std::byte *samples = source.GetSamples();

    CWave constructed(std::move(source));
    // The same address proves that the storage itself changed hands; equal bytes alone would also
    // fit a copy. 40 bytes at 4 a frame are 10 frames.
    QCOMPARE(constructed.GetSamples(), samples);
    QCOMPARE(constructed.GetFormat(), format);
    QCOMPARE(constructed.GetFrameCount(), 10u);
    // The moved-from sound is New.
    QCOMPARE(source.GetFormat(), WAVEFORMATEX{});
    QVERIFY(source.GetSamples() == nullptr);
    QCOMPARE(source.GetFrameCount(), 0u);

    // The target already holds a sound of another format, so move assignment has to replace it,
    // unlike the move construction above.
    CWave assigned = SoundOf(1, 8000, 8, KnownBytes(5));
    assigned = std::move(constructed);
    QCOMPARE(assigned.GetSamples(), samples);
    QCOMPARE(assigned.GetFormat(), format);
    QCOMPARE(constructed.GetFormat(), WAVEFORMATEX{});
    QVERIFY(constructed.GetSamples() == nullptr);
}

void TestWave::saveOverALongerFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    const std::string name = Native(path);
    SoundOf(2, 44100, 16, KnownBytes(100000)).SaveToFile(name);

    const CWave shorter = SoundOf(1, 8000, 8, KnownBytes(3, 9));
    shorter.SaveToFile(name);

    const QByteArray image = ReadAll(path);
    // 44 header bytes + 3 samples = 47: nothing of the earlier, 100044-byte file may remain after
    // them.
    QCOMPARE(image.size(), 47);
    QCOMPARE(image.mid(44), KnownBytes(3, 9));
    QCOMPARE(Listing(dir.path()), QStringList{QStringLiteral("take.wav")});
}

void TestWave::tooLargeIsRefusedBeforeWriting_data() {
    QTest::addColumn<uint>("channels");
    QTest::addColumn<uint>("bits");
    QTest::addColumn<uint>("frames");

    // The largest a WAV file describes is 4294967259 bytes of samples (36 + that fits in 32 bits).
    QTest::newRow("one byte over") << 1u << 8u << 4294967260u;
    // 0x40000000 frames × 4 bytes is 2^32, so a size computed in 32 bits would look like an empty
    // sound and pass a limit check.
    QTest::newRow("4 GiB: the data size would wrap to 0") << 2u << 16u << 0x40000000u;
    QTest::newRow("most frames of the widest format") << 2u << 16u << 0xFFFFFFFFu;
}

void TestWave::tooLargeIsRefusedBeforeWriting() {
    QFETCH(uint, channels);
    QFETCH(uint, bits);
    QFETCH(uint, frames);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.wav"));
    const QByteArray old = KnownBytes(1000);
    QVERIFY(WriteFile(path, old));
    // The sound claims more frames than its storage holds; refused, nothing of it is read.
    CWave sound;
    sound.SetFormat(channels, 44100, bits);
    // The storage is 16 bytes whatever the row claims, which lets the test reach sizes of 4 GiB
    // and more without that memory. It relies on the size check coming before any read of the
    // samples.
    sound.TakeSamples(AllocateSamples(16), frames);

    const std::string name = Native(path);
    // The exception is caught by hand because its cause, code and path are checked; QFAIL returns
    // from the test if nothing is thrown.
    try {
        sound.SaveToFile(name);
        QFAIL("a sound too long for a WAV file was saved");
    } catch (const FileError &error) {
        QCOMPARE(error.cause(), FileErrorCause::TooLarge);
        QCOMPARE(error.code(), std::error_code(EFBIG, std::system_category()));
        QCOMPARE(error.path(), name);
    }
    // The old file must keep its content and stand alone in the folder, so the refusal may neither
    // truncate it nor leave a partial file.
    QCOMPARE(ReadAll(path), old);
    QCOMPARE(Listing(dir.path()), QStringList{QStringLiteral("old.wav")});
}

// The guiless main creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestWave)
#include "tst_wave.moc"
