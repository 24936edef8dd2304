// The player on ALSA (TINGLAN_AUDIO=alsa), into ALSA's file plugin: a take whose start lies in
// its journal's file and the rest in blocks comes out byte for byte from the frame asked to the
// last, and then playing ends by itself, its position the end; the take's file is the same
// afterwards; a file that reads short ends playing at what it holds, with nothing after; and with
// no ALSA device there is none to play on.
#include "playback/take_player.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int patienceMs = 15000;
constexpr int journalHeader = 44; // where a journal's sound starts
constexpr int rate = 44100;
constexpr int frameBytes = 4; // stereo, 16-bit

bool WaitForEnd(const CTakePlayer &player) {
    QElapsedTimer waited;
    waited.start();
    while (player.IsPlaying()) {
        if (waited.hasExpired(patienceMs))
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace

class TestTakePlayerAlsa : public QObject {
    Q_OBJECT
private slots:
    void init();
    void playedExactlyFromTheFrameAskedThenItEnds_data();
    void playedExactlyFromTheFrameAskedThenItEnds();
    void aFileThatReadsShort();
    void noDevice();

private:
    // A take of known bytes: its first `fileFrames` in a journal's file, the rest in blocks of
    // a second.
    CTakeSound Take(qint64 frames, qint64 fileFrames);

    std::optional<QTemporaryDir> m_dir;
    QByteArray m_sound; // the take's frames
    QString m_journal;
};

void TestTakePlayerAlsa::init() {
    m_dir.emplace();
}

CTakeSound TestTakePlayerAlsa::Take(qint64 frames, qint64 fileFrames) {
    m_sound = KnownBytes(frames * frameBytes);
    const qsizetype fileBytes = fileFrames * frameBytes;
    m_journal = m_dir->filePath(QStringLiteral("take.wav"));
    [&] {
        QVERIFY(WriteFile(m_journal, QByteArray(journalHeader, '\0') + m_sound.left(fileBytes)));
    }();
    auto blocks = std::make_shared<CSampleBlockList>();
    for (qsizetype at = fileBytes; at < m_sound.size(); at += rate * frameBytes) {
        const qsizetype bytes = std::min<qsizetype>(rate * frameBytes, m_sound.size() - at);
        auto block = std::make_shared<CSampleBlock>();
        block->CopyFrom(m_sound.constData() + at, std::uint32_t(bytes / frameBytes), frameBytes);
        blocks->push_back(std::move(block));
    }
    return CTakeSound(PcmFormat(2, rate, 16), std::make_shared<HeldFile>(m_journal), journalHeader,
                      std::uint64_t(fileBytes), blocks);
}

void TestTakePlayerAlsa::playedExactlyFromTheFrameAskedThenItEnds_data() {
    QTest::addColumn<qint64>("from");
    QTest::newRow("the start") << qint64(0);
    QTest::newRow("inside the file") << qint64(rate / 3 + 7);
    QTest::newRow("the first frame of the blocks") << qint64(rate * 13 / 10);
    QTest::newRow("inside the blocks") << qint64(rate * 2 + 123);
    QTest::newRow("the last frame") << qint64(rate * 3 - 1);
}

// Across the file's end and the blocks', nothing lost, repeated or added; the end comes by itself.
void TestTakePlayerAlsa::playedExactlyFromTheFrameAskedThenItEnds() {
    QFETCH(qint64, from);
    const AlsaFileSink sink;
    const CTakeSound take = Take(rate * 3, rate * 13 / 10);
    const QByteArray fileBefore = ReadAll(m_journal);
    {
        CTakePlayer player;
        QCOMPARE(player.Play(take, std::uint64_t(from)), MMSYSERR_NOERROR);
        QVERIFY(WaitForEnd(player));
        QCOMPARE(player.Ended(), CTakePlayer::End::Finished);
        QCOMPARE(player.Position(), take.Frames());
    }
    const QByteArray played = ReadAll(sink.played());
    const QByteArray expected = m_sound.mid(from * frameBytes);
    QCOMPARE(played.size(), expected.size());
    QVERIFY(played == expected);
    QCOMPARE(ReadAll(m_journal), fileBefore);
}

// The journal holds less than the take says: what it holds is played, whole pieces of a tenth of a
// second up to the cut, and then playing ends, told; nothing the file does not hold is played.
void TestTakePlayerAlsa::aFileThatReadsShort() {
    const AlsaFileSink sink;
    const CTakeSound take = Take(rate * 3, rate * 2);
    const qint64 cutFrames = rate + rate / 20;
    QVERIFY(QFile::resize(m_journal, journalHeader + cutFrames * frameBytes));
    {
        CTakePlayer player;
        QCOMPARE(player.Play(take, 0), MMSYSERR_NOERROR);
        QVERIFY(WaitForEnd(player));
        QCOMPARE(player.Ended(), CTakePlayer::End::ReadFailed);
    }
    const QByteArray played = ReadAll(sink.played());
    QVERIFY2(played.size() <= cutFrames * frameBytes &&
                 played.size() >= (cutFrames - rate / 10) * frameBytes,
             qPrintable(QString::number(played.size())));
    QVERIFY(played == m_sound.left(played.size()));
}

// What 试听 tells in a box: no device, and nothing plays.
void TestTakePlayerAlsa::noDevice() {
    const AlsaNoDevice none;
    const CTakeSound take = Take(rate, rate / 2);
    CTakePlayer player;
    QCOMPARE(player.Play(take, 0), MMSYSERR_BADDEVICEID);
    QVERIFY(!player.IsPlaying());
    QCOMPARE(player.Ended(), CTakePlayer::End::None);
}

QTEST_GUILESS_MAIN(TestTakePlayerAlsa)
#include "tst_take_player_alsa.moc"
