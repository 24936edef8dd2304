// The recorder on a real ALSA device: the file plugin over the null device gives exact, known
// bytes as fast as they are read, so what a save writes can be compared byte for byte.
#include "capture/wave_record.h"
#include "tests/capture/capture_checks.h"
#include "tests/capture/window_save.h"
#include "tests/support/alsa_file_source.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {
// Longer than any recording below, so that every saved byte is compared with a known one.
constexpr qsizetype sourceBytes = 32 << 20;
constexpr qint64 enoughBytes = 64 << 10;
constexpr int patienceMs = 20000;
} // namespace

class TestWaveRecordAlsa : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void savesExactlyWhatTheDeviceGave_data();
    void savesExactlyWhatTheDeviceGave();
    void pauseAndContinueLeaveAnUnbrokenRun();
    void savingTwiceWritesTheSameFile();
    void startAfterSaveDiscardsTheSavedRecording();
    void saveDuringRecordingEndsItAndKeepsAll();
    void saveWithoutRoomToJoinWritesTheSameFile_data();
    void saveWithoutRoomToJoinWritesTheSameFile();
    void soundLostForWantOfMemoryIsToldUntilTheNextStart();
    void startWithoutDeviceFails();

private:
    // Waits until the device has captured at least `bytes` since the start.
    bool WaitForPosition(qint64 bytes);
    WavFile Save(const QString &name);

    QByteArray m_source;
    std::optional<AlsaFileSource> m_alsa;
    std::optional<QTemporaryDir> m_dir;
    std::optional<WaveRecord> m_recorder;
};

void TestWaveRecordAlsa::initTestCase() {
    m_source = KnownBytes(sourceBytes);
}

void TestWaveRecordAlsa::init() {
    m_alsa.emplace(m_source);
    m_dir.emplace();
    m_recorder.emplace();
}

void TestWaveRecordAlsa::cleanup() {
    m_recorder.reset();
    m_dir.reset();
    m_alsa.reset();
}

bool TestWaveRecordAlsa::WaitForPosition(qint64 bytes) {
    QElapsedTimer waited;
    waited.start();
    while (m_recorder->bytePosition() < bytes) {
        if (waited.hasExpired(patienceMs))
            return false;
        QThread::msleep(1);
    }
    return true;
}

WavFile TestWaveRecordAlsa::Save(const QString &name) {
    const QString path = m_dir->filePath(name);
    if (SaveAsTheWindowDoes(*m_recorder, path) != 1)
        return {};
    return ReadWav(path);
}

void TestWaveRecordAlsa::savesExactlyWhatTheDeviceGave_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    for (const int channels : {1, 2})
        for (const int rate : {8000, 11025, 22050, 44100, 48000})
            for (const int bits : {8, 16})
                QTest::addRow("%d/%d/%d", channels, rate, bits) << channels << rate << bits;
}

void TestWaveRecordAlsa::savesExactlyWhatTheDeviceGave() {
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, bits);

    QCOMPARE(m_recorder->setFormat(channels, rate, bits), 1);
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    QVERIFY(m_recorder->takeBytes() >= enoughBytes);
    QCOMPARE(m_recorder->stop(), 1);
    QCOMPARE(m_recorder->bytePosition(), 0);
    const qint64 held = m_recorder->takeBytes();
    const WavFile wav = Save("exact.wav");

    QVERIFY(wav.valid);
    // What the recorder says the take holds is what the save writes, in the take's own format.
    QCOMPARE(wav.data.size(), held);
    QCOMPARE(qint64(wav.avgBytesPerSec), qint64(m_recorder->takeByteRate()));
    const int frameBytes = channels * bits / 8;
    QCOMPARE(wav.formatTag, 1);
    QCOMPARE(int(wav.channels), channels);
    QCOMPARE(int(wav.samplesPerSec), rate);
    QCOMPARE(int(wav.bitsPerSample), bits);
    QCOMPARE(int(wav.blockAlign), frameBytes);
    QCOMPARE(int(wav.avgBytesPerSec), rate * frameBytes);
    QVERIFY(wav.data.size() >= enoughBytes);
    QVERIFY(IsStartOf(wav.data, m_source));
}

void TestWaveRecordAlsa::pauseAndContinueLeaveAnUnbrokenRun() {
    QCOMPARE(m_recorder->setFormat(2, 44100, 16), 1);
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(m_recorder->pause(), 1);
        QThread::msleep(20);
        QCOMPARE(m_recorder->isRecording(), 1);
        const qint64 paused = m_recorder->bytePosition();
        QCOMPARE(m_recorder->continueRecording(), 1);
        QVERIFY(WaitForPosition(paused + enoughBytes));
    }
    QCOMPARE(m_recorder->stop(), 1);
    const WavFile wav = Save("paused.wav");
    QVERIFY(wav.valid);
    QVERIFY(wav.data.size() >= 4 * enoughBytes);
    QVERIFY(IsStartOf(wav.data, m_source));
}

void TestWaveRecordAlsa::savingTwiceWritesTheSameFile() {
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    QCOMPARE(m_recorder->stop(), 1);
    const QString first = m_dir->filePath("first.wav");
    const QString second = m_dir->filePath("second.wav");
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, first), 1);
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, second), 1);
    QFile a(first), b(second);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray image = a.readAll();
    QVERIFY(image.size() > 44 + enoughBytes);
    QVERIFY(image == b.readAll());
}

// Each open of the file plugin reads its source from the start again, so a recording that kept
// the one before it in front would not be a run of the source.
void TestWaveRecordAlsa::startAfterSaveDiscardsTheSavedRecording() {
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    const WavFile first = Save("first.wav");
    QVERIFY(first.data.size() >= enoughBytes);

    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(1));
    const WavFile second = Save("second.wav");
    QVERIFY(second.valid);
    QVERIFY(IsStartOf(second.data, m_source));
}

void TestWaveRecordAlsa::saveWithoutRoomToJoinWritesTheSameFile_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("bits");
    QTest::newRow("mono 8-bit") << 1 << 8;
    QTest::newRow("stereo 16-bit") << 2 << 16;
}

// The save writes straight from the blocks: it needs no memory for the samples, not even when
// none can be had, and writes byte for byte the image of the recording joined into one sound.
void TestWaveRecordAlsa::saveWithoutRoomToJoinWritesTheSameFile() {
    QFETCH(int, channels);
    QFETCH(int, bits);

    QCOMPARE(m_recorder->setFormat(channels, 22050, bits), 1);
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    // Stopped first: the capture's own blocks come from the same allocator.
    QCOMPARE(m_recorder->stop(), 1);
    const QString streamed = m_dir->filePath("streamed.wav");
    constexpr int everyAllocation = 1 << 30;
    FailSampleAllocationsForTesting(everyAllocation);
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, streamed), 1);
    QCOMPARE(FailSampleAllocationsForTesting(0), everyAllocation); // none was asked for
    const QString joined = m_dir->filePath("joined.wav");
    m_recorder->capture().JoinBlocks().SaveToFile(QFile::encodeName(joined).toStdString());

    const WavFile wav = ReadWav(streamed);
    QVERIFY(wav.valid);
    QCOMPARE(int(wav.channels), channels);
    QCOMPARE(int(wav.bitsPerSample), bits);
    QVERIFY(wav.data.size() >= enoughBytes);
    QVERIFY(IsStartOf(wav.data, m_source));
    QFile a(streamed), b(joined);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QVERIFY(a.readAll() == b.readAll());
}

void TestWaveRecordAlsa::soundLostForWantOfMemoryIsToldUntilTheNextStart() {
    QCOMPARE(m_recorder->lostSoundForWantOfMemory(), false);
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    QCOMPARE(m_recorder->lostSoundForWantOfMemory(), false);
    CWaveInCapture::FailBlockAllocationsForTesting(1);
    const qint64 from = m_recorder->bytePosition();
    QVERIFY(WaitForPosition(from + enoughBytes));
    QCOMPARE(m_recorder->lostSoundForWantOfMemory(), true);
    QCOMPARE(m_recorder->stop(), 1);
    QCOMPARE(m_recorder->lostSoundForWantOfMemory(), true);
    // The recording with a hole still saves; what it lost is one buffer, no more.
    const WavFile wav = Save("holed.wav");
    QVERIFY(wav.valid);
    QVERIFY(wav.data.size() >= 2 * enoughBytes - 4096);

    QCOMPARE(m_recorder->start(), 1);
    QCOMPARE(m_recorder->lostSoundForWantOfMemory(), false);
    QVERIFY(WaitForPosition(enoughBytes));
    QCOMPARE(m_recorder->lostSoundForWantOfMemory(), false);
}

void TestWaveRecordAlsa::saveDuringRecordingEndsItAndKeepsAll() {
    QCOMPARE(m_recorder->setFormat(1, 22050, 16), 1);
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(WaitForPosition(enoughBytes));
    const qint64 captured = m_recorder->bytePosition();
    const WavFile wav = Save("during.wav");

    QCOMPARE(m_recorder->isRecording(), 0);
    QCOMPARE(m_recorder->bytePosition(), -1);
    QVERIFY(wav.valid);
    QVERIFY(wav.data.size() >= captured);
    QVERIFY(IsStartOf(wav.data, m_source));
}

void TestWaveRecordAlsa::startWithoutDeviceFails() {
    m_alsa.reset();
    AlsaNoDevice none;
    QCOMPARE(m_recorder->start(), 0);
    QCOMPARE(m_recorder->startFailure(), WaveRecord::StartFailure::NoDevice);
    QCOMPARE(m_recorder->isRecording(), 0);
    QCOMPARE(m_recorder->bytePosition(), -1);
    QVERIFY(!m_recorder->holdsTake());
    const QString path = m_dir->filePath("nothing.wav");
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, path), 0);
    QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(TestWaveRecordAlsa)
#include "tst_wave_record_alsa.moc"
