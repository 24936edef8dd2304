// The player on the test run's sound server: a take whose start lies in its journal's file and
// the rest in blocks, played into the null sink and recorded again from the monitor by the
// server's own recorder. Every frame is heard in order from the first to the last and playing
// ends by itself; a seek resumes at the frame sought; the position against what is heard; a file
// that reads short ends playing at what it holds, told, with nothing after; the take's file is the
// same afterwards; and with no server there is no device.
#include "playback/take_player.h"
#include "tests/support/file_checks.h"
#include "tests/support/pulse_source.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int patienceMs = 15000;
constexpr int journalHeader = 44; // where a journal's sound starts

int SinkRate() {
    const int rate = qEnvironmentVariableIntValue("TINGLAN_SOUND_RATE");
    return rate > 0 ? rate : 44100;
}

// The count of the last frame that is not silent.
int LastCountHeard(const std::vector<std::int16_t> &samples) {
    std::size_t last = samples.size() / 2;
    while (last > 0 && samples[2 * (last - 1)] == 0 && samples[2 * (last - 1) + 1] == 0)
        --last;
    return last == 0 ? -1 : quint16(samples[2 * (last - 1) + 1]);
}

bool WaitForEnd(const CTakePlayer &player) {
    QElapsedTimer waited;
    waited.start();
    while (player.IsPlaying()) {
        if (waited.hasExpired(patienceMs))
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace

class TestTakePlayer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void everyFrameHeardThenItStops();
    void aSeekResumesAtTheFrameSought();
    void aFileThatReadsShort();
    void theServerGoneMidPlay();
    void noServerNoDevice();

private:
    // A take of `seconds` of the frame-counting sound: its first `inFile` seconds in a journal's
    // file, the rest in blocks of a second.
    CTakeSound Take(double seconds, double inFile);

    int m_rate = 0;
    std::optional<QTemporaryDir> m_dir;
    QByteArray m_sound; // the take's frames
    QString m_journal;
};

void TestTakePlayer::initTestCase() {
    QVERIFY2(PulseSource::Available(), "the test run's sound server does not answer");
    m_rate = SinkRate();
}

void TestTakePlayer::init() {
    m_dir.emplace();
}

CTakeSound TestTakePlayer::Take(double seconds, double inFile) {
    const QByteArray wav = PulseSource::FrameCountingWav(m_rate, seconds);
    m_sound = wav.mid(44);
    const qsizetype fileBytes = qsizetype(inFile * m_rate) * 4;
    m_journal = m_dir->filePath(QStringLiteral("take.wav"));
    [&] {
        QVERIFY(WriteFile(m_journal, wav.left(journalHeader + fileBytes)));
    }();
    auto blocks = std::make_shared<CSampleBlockList>();
    for (qsizetype at = fileBytes; at < m_sound.size(); at += m_rate * 4) {
        const qsizetype bytes = std::min<qsizetype>(m_rate * 4, m_sound.size() - at);
        auto block = std::make_shared<CSampleBlock>();
        block->CopyFrom(m_sound.constData() + at, std::uint32_t(bytes / 4), 4);
        blocks->push_back(std::move(block));
    }
    return CTakeSound(PcmFormat(2, std::uint32_t(m_rate), 16),
                      std::make_shared<HeldFile>(m_journal), journalHeader,
                      std::uint64_t(fileBytes), blocks);
}

// From the first frame to the last, across the file's end and the blocks', none lost or repeated;
// then it stops by itself, its position the end. The file is as it was.
void TestTakePlayer::everyFrameHeardThenItStops() {
    const CTakeSound take = Take(3.0, 1.3);
    const QByteArray fileBefore = ReadAll(m_journal);
    PulseSource::MonitorRecording heard(m_rate);
    QVERIFY(heard.started());
    QTest::qWait(300);
    CTakePlayer player;
    QCOMPARE(player.Play(take, 0), MMSYSERR_NOERROR);
    QVERIFY(player.IsPlaying());
    QVERIFY(WaitForEnd(player));
    QCOMPARE(player.Ended(), CTakePlayer::End::Finished);
    QCOMPARE(player.Position(), take.Frames());
    QTest::qWait(300);
    const std::vector<std::int16_t> samples = heard.end();
    const auto breaks = PulseSource::BreaksHeard(samples);
    QVERIFY2(breaks.empty(), PulseSource::Describe(breaks).constData());
    QCOMPARE(LastCountHeard(samples), int(quint16(take.Frames() - 1)));
    QCOMPARE(ReadAll(m_journal), fileBefore);
}

// Seeking while it plays: the count jumps once, straight to the frame sought; the position told
// when the seek was asked is the frame heard then, within a tenth of a second.
void TestTakePlayer::aSeekResumesAtTheFrameSought() {
    const CTakeSound take = Take(4.0, 2.0);
    PulseSource::MonitorRecording heard(m_rate);
    QVERIFY(heard.started());
    QTest::qWait(300);
    CTakePlayer player;
    QCOMPARE(player.Play(take, 0), MMSYSERR_NOERROR);
    QElapsedTimer waited;
    waited.start();
    while (player.Position() < std::uint64_t(m_rate) * 6 / 10 && !waited.hasExpired(patienceMs))
        QTest::qWait(5);
    const std::uint64_t told = player.Position();
    const std::uint64_t middle = take.Frames() / 2 + 77;
    player.Seek(middle);
    QCOMPARE(player.Position(), middle);
    QTest::qWait(500);
    player.Stop();
    QCOMPARE(player.Ended(), CTakePlayer::End::Stopped);
    QTest::qWait(300);
    const std::vector<std::int16_t> samples = heard.end();
    const auto breaks = PulseSource::BreaksHeard(samples);
    QVERIFY2(breaks.size() == 1, PulseSource::Describe(breaks).constData());
    QVERIFY(breaks.front().after.has_value());
    // On PipeWire the monitor may miss up to four of the graph's quanta where a quantum of the
    // playback starts (tests/support/pulse_source.h), as the one after the seek does: the count
    // then goes on that much later. Never earlier: nothing from before the frame sought is heard.
    const int slack = PulseSource::ServerName() == QLatin1String("pipewire")
                          ? 4 * int(PulseSource::graphQuantumFrames)
                          : 0;
    const int resumedLater = quint16(*breaks.front().after - quint16(middle));
    QVERIFY2(resumedLater <= slack,
             qPrintable(QStringLiteral("the count went on at %1, not at the frame sought, %2")
                            .arg(*breaks.front().after)
                            .arg(quint16(middle))));
    const int before = breaks.front().before;
    qInfo("the position told frame %d; the monitor heard up to frame %d before the seek", int(told),
          before);
    QVERIFY2(std::abs(before - int(told)) <= m_rate / 10 + m_rate / 50,
             qPrintable(QStringLiteral("%1 against %2").arg(before).arg(told)));
}

// The journal holds less than the take says (cut short under the player): what it holds is heard,
// in order, and then playing ends, told; no frame that the file does not hold is heard.
void TestTakePlayer::aFileThatReadsShort() {
    const CTakeSound take = Take(3.0, 2.0);
    const qint64 cutFrames = m_rate; // a second of the two left in the file
    QVERIFY(QFile::resize(m_journal, journalHeader + cutFrames * 4));
    PulseSource::MonitorRecording heard(m_rate);
    QVERIFY(heard.started());
    QTest::qWait(300);
    CTakePlayer player;
    QCOMPARE(player.Play(take, 0), MMSYSERR_NOERROR);
    QVERIFY(WaitForEnd(player));
    QCOMPARE(player.Ended(), CTakePlayer::End::ReadFailed);
    QTest::qWait(300);
    const std::vector<std::int16_t> samples = heard.end();
    const auto breaks = PulseSource::BreaksHeard(samples);
    QVERIFY2(breaks.empty(), PulseSource::Describe(breaks).constData());
    // Whole pieces of a tenth of a second: up to the last whole piece before the cut.
    const int last = LastCountHeard(samples);
    QVERIFY2(last <= cutFrames - 1 && last >= cutFrames - 1 - m_rate / 10,
             qPrintable(QString::number(last)));
}

// The server killed while the take plays: playing ends by itself and says why; the take's file
// is as it was, and the sound reads whole.
void TestTakePlayer::theServerGoneMidPlay() {
    const CTakeSound take = Take(4.0, 2.0);
    const QByteArray fileBefore = ReadAll(m_journal);
    CTakePlayer player;
    QCOMPARE(player.Play(take, 0), MMSYSERR_NOERROR);
    QTRY_VERIFY_WITH_TIMEOUT(player.Position() > std::uint64_t(m_rate) / 2, patienceMs);
    QVERIFY(PulseSource::ControlServer("kill"));
    const struct Restart {
        ~Restart() { PulseSource::ControlServer("start"); }
    } restart;
    QVERIFY(WaitForEnd(player));
    QCOMPARE(player.Ended(), CTakePlayer::End::DeviceGone);
    QVERIFY(player.Position() < take.Frames());
    QCOMPARE(ReadAll(m_journal), fileBefore);
    QByteArray read(m_sound.size(), Qt::Uninitialized);
    QCOMPARE(take.Read(0, read.data(), std::size_t(read.size())), std::size_t(read.size()));
    QCOMPARE(read, m_sound);
}

void TestTakePlayer::noServerNoDevice() {
    const CTakeSound take = Take(1.0, 0.5);
    QVERIFY(PulseSource::ControlServer("stop"));
    const struct Restart {
        ~Restart() { PulseSource::ControlServer("start"); }
    } restart;
    CTakePlayer player;
    QCOMPARE(player.Play(take, 0), MMSYSERR_BADDEVICEID);
    QVERIFY(!player.IsPlaying());
    QCOMPARE(player.Ended(), CTakePlayer::End::None);
}

QTEST_GUILESS_MAIN(TestTakePlayer)
#include "tst_take_player.moc"
