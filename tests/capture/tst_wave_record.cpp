// The recorder's commands in every state, and with each platform call failing, on the scripted
// wave-input device.
#include "capture/wave_record.h"
#include "platform/wave_in/scripted_wave_in.h"
#include "tests/capture/capture_checks.h"
#include "tests/capture/window_save.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using Call = ScriptedWaveIn::Call;
// The data tables below carry these enums as columns; QTest stores and fetches a column's values
// by their meta type, which is declared here.
Q_DECLARE_METATYPE(ScriptedWaveIn::Call)
Q_DECLARE_METATYPE(WaveRecord::StartFailure)

namespace {
// Recorded before each row's command: one full 4096-byte buffer and 904 bytes of the next.
constexpr quint32 recordedBytes = 5000;
// A following save when the recorder has never recorded: no take, nothing written.
constexpr int noTake = -1;

} // namespace

// Each test drives one WaveRecord against one ScriptedWaveIn, both made anew by init. The table
// tests share a path: Enter brings the recorder into a named state, Run gives it one command by
// name, the device and recorder are then compared with the row, and CheckSave makes a last save to
// show which sound was kept. State, command and call names in the tables must therefore match
// those that Enter, Run and CheckState know.
class TestWaveRecord : public QObject {
    Q_OBJECT

private slots:
    // QTest calls init and cleanup around each test function and each row of its data, so no row
    // sees the device, the files or the take another row left.
    void init();
    void cleanup();

    // A slot named with _data fills the table for the slot of the same name without it, so the two
    // have to be renamed together.
    void commandsInEachState_data();
    void commandsInEachState();
    void failingPlatformCall_data();
    void failingPlatformCall();

    void setFormat_data();
    void setFormat();
    void getFormatSkipsAbsentParameters();
    void formatSetWhileRecordingWaitsForTheNextStart();
    void saveRefusesExistingFileWithoutOverwrite();
    void saveIntoMissingFolderRaisesFileError();
    void failedOpenAfterFormatChangeSavesEarlierRecordingInItsFormat();
    void startFailureSaysWhy_data();
    void startFailureSaysWhy();
    void takeEndsWhenItsDeviceGoes_data();
    void takeEndsWhenItsDeviceGoes();
    void saveWithNoTakeLeavesTheFileAlone();
    void takeIsCountedInItsOwnFormat();
    void unsavedSoundFollowsTheTake_data();
    void unsavedSoundFollowsTheTake();
    void aDiscardedTakeLeavesNoJournal();
    void destructionReleasesDevice();
    void paintsItsFace();

private:
    void Enter(const QString &state);
    int Run(const QString &command);
    void CheckState(const QString &state);
    void CheckSave(int savedBytes);
    QString File(const QString &name) const { return m_dir->filePath(name); }

    // Optional, like the device, so that init can build a new one for each row. The members are
    // declared in the order they are built: folder, device, recorder.
    std::optional<QTemporaryDir> m_dir;
    std::optional<ScriptedWaveIn> m_device;
    std::unique_ptr<WaveRecord> m_recorder;
    // Numbers the files that the "save" command writes, so that repeated saves in one test go to
    // different names. It begins at 0 for each row, which makes the first one save1.wav.
    int m_saves = 0;
};

void TestWaveRecord::init() {
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_saves = 0;
    // The scripted device is in place before the recorder is made, and outlives it in cleanup.
    m_device.emplace();
    m_recorder = std::make_unique<WaveRecord>();
}

void TestWaveRecord::cleanup() {
    // The recorder goes first because its destruction releases the device, which must still be
    // there to be closed. The folder goes last, once nothing writes into it.
    m_recorder.reset();
    m_device.reset();
    m_dir.reset();
}

// Brings a new recorder into one of the states of its commands' table.
void TestWaveRecord::Enter(const QString &state) {
    // Idle is the recorder as init made it: never started, with no take.
    if (state == "Idle")
        return;
    QCOMPARE(m_recorder->start(), 1);
    // Fills the first buffer with 4096 bytes and leaves 904 in the second. Deliver returns what
    // the device took, so a short delivery fails here and not later as a puzzling saved size.
    QCOMPARE(m_device->Deliver(recordedBytes), recordedBytes);
    // Lets the full buffer come back and be queued again; without this wait the count of queued
    // buffers seen by a check could still be 1 instead of 2.
    m_device->Flush();
    // The remaining names are told apart here, and the last branch accepts nothing but
    // "Recording", so a misspelt state fails the row. By default a failed check returns from this
    // helper only: the calling test still runs on, though the row is marked failed.
    if (state == "Paused")
        QCOMPARE(m_recorder->pause(), 1);
    else if (state == "Stopped")
        QCOMPARE(m_recorder->stop(), 1);
    else if (state == "Saved")
        QCOMPARE(SaveAsTheWindowDoes(*m_recorder, File("entered.wav")), 1);
    else
        QCOMPARE(state, QStringLiteral("Recording"));
}

// Maps a command's name in the tables to the recorder's call and hands back its result as an int,
// so that one column can hold success flags, positions and byte counts alike.
int TestWaveRecord::Run(const QString &command) {
    if (command == "start")
        return m_recorder->start();
    if (command == "isRecording")
        return m_recorder->isRecording();
    if (command == "pause")
        return m_recorder->pause();
    if (command == "continue")
        return m_recorder->continueRecording();
    if (command == "stop")
        return m_recorder->stop();
    // A name of its own for each save, different from the entered.wav of Enter and the after.wav
    // of CheckSave, so a file found later can only come from this command.
    if (command == "save")
        return SaveAsTheWindowDoes(*m_recorder, File(QStringLiteral("save%1.wav").arg(++m_saves)));
    if (command == "bytePosition")
        return int(m_recorder->bytePosition());
    if (command == "deliver") { // the device hands back the buffer that 904 bytes had begun
        // With 5000 bytes recorded before, 3192 of these 4096 complete the second buffer, which
        // comes back, and the other 904 begin the next one: 9096 bytes in all.
        const quint32 taken = m_device->Deliver(4096);
        m_device->Flush();
        return int(taken);
    }
    // A name that no branch knows ends the whole test program, since going on would check a
    // command that was never given.
    qFatal("unknown command %s", qPrintable(command));
}

// What the device and the recorder show in each state of the table.
void TestWaveRecord::CheckState(const QString &state) {
    // One snapshot of both sides, taken before the first comparison, so that all values belong to
    // the same moment and the expected states can be written as whole rows.
    struct Seen {
        int openDevices;
        bool running;
        std::size_t queued;
        // Stays 1 through a pause, unlike isCapturing, which is true only while sound is being
        // taken; a paused take has isRecording 1, isCapturing false and isPaused true.
        int isRecording;
        // It is -1 with no open device and 0 once the stream has been stopped, even though the
        // take still holds its bytes.
        qint64 position;
        bool capturing;
        bool paused;
    };
    const Seen seen{m_device->OpenDevices(),    m_device->Running(),
                    m_device->QueuedBuffers(),  m_recorder->isRecording(),
                    m_recorder->bytePosition(), m_recorder->isCapturing(),
                    m_recorder->isPaused()};
    // Empty until a known state is matched. For Recording and Paused the position depends on how
    // much was delivered, so the seen value is put in as the expected one; the bytePosition rows
    // and CheckSave compare the amounts themselves.
    std::optional<Seen> want;
    if (state == "Idle" || state == "Saved")
        want = Seen{0, false, 0, 0, -1, false, false};
    else if (state == "Recording")
        want = Seen{1, true, 2, 1, seen.position, true, false};
    else if (state == "Paused")
        want = Seen{1, false, 2, 1, seen.position, false, true};
    else if (state == "Stopped")
        want = Seen{1, false, 0, 0, 0, false, false};
    else if (state == "Stopped, running") // a device with no buffers takes nothing
        want = Seen{1, true, 0, 0, 0, false, false};
    // Fails with the state's name when no branch above filled in the expectation, and keeps the
    // lines below from reading an empty optional.
    QVERIFY2(want, qPrintable(state));
    QCOMPARE(seen.openDevices, want->openDevices);
    QCOMPARE(seen.running, want->running);
    QCOMPARE(seen.queued, want->queued);
    QCOMPARE(seen.isRecording, want->isRecording);
    QCOMPARE(seen.position, want->position);
    QCOMPARE(seen.capturing, want->capturing);
    QCOMPARE(seen.paused, want->paused);
}

// Five states times seven commands. Three things are expected of each pair: what the command
// returns, the state it leads to, and what a save afterwards writes.
void TestWaveRecord::commandsInEachState_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("next");
    QTest::addColumn<int>("savedBytes"); // what a save after the command writes

    // A row that saves `all` says that the command kept the earlier take. A start saves 0 from any
    // state, because the new take replaces the old one and is still empty, and that differs from
    // noTake, where no file is written.
    const int all = recordedBytes;
    const struct {
        const char *state;
        const char *command;
        int result;
        const char *next;
        int savedBytes;
    } rows[] = {
        {"Idle", "start", 1, "Recording", 0},
        {"Idle", "isRecording", 0, "Idle", noTake},
        {"Idle", "pause", 1, "Idle", noTake},
        {"Idle", "continue", 1, "Idle", noTake},
        {"Idle", "stop", 1, "Idle", noTake},
        {"Idle", "save", 0, "Idle", noTake},
        {"Idle", "bytePosition", -1, "Idle", noTake},

        {"Recording", "start", 1, "Recording", 0},
        {"Recording", "isRecording", 1, "Recording", all},
        {"Recording", "pause", 1, "Paused", all},
        {"Recording", "continue", 1, "Recording", all},
        {"Recording", "stop", 1, "Stopped", all},
        {"Recording", "save", 1, "Saved", all},
        {"Recording", "bytePosition", all, "Recording", all},

        {"Paused", "start", 1, "Recording", 0},
        {"Paused", "isRecording", 1, "Paused", all},
        {"Paused", "pause", 1, "Paused", all},
        {"Paused", "continue", 1, "Recording", all},
        {"Paused", "stop", 1, "Stopped", all},
        {"Paused", "save", 1, "Saved", all},
        {"Paused", "bytePosition", all, "Paused", all},

        {"Stopped", "start", 1, "Recording", 0},
        {"Stopped", "isRecording", 0, "Stopped", all},
        {"Stopped", "pause", 1, "Stopped", all},
        {"Stopped", "continue", 1, "Stopped, running", all},
        {"Stopped", "stop", 1, "Stopped", all},
        {"Stopped", "save", 1, "Saved", all},
        {"Stopped", "bytePosition", 0, "Stopped", all},

        {"Saved", "start", 1, "Recording", 0},
        {"Saved", "isRecording", 0, "Saved", all},
        {"Saved", "pause", 1, "Saved", all},
        {"Saved", "continue", 1, "Saved", all},
        {"Saved", "stop", 1, "Saved", all},
        {"Saved", "save", 1, "Saved", all},
        {"Saved", "bytePosition", -1, "Saved", all},
    };
    // Rows are named from their own data, such as "Paused: stop", so a failure tells the pair and
    // one row can be run by that name.
    for (const auto &row : rows)
        QTest::addRow("%s: %s", row.state, row.command)
            << QString(row.state) << QString(row.command) << row.result << QString(row.next)
            << row.savedBytes;
}

void TestWaveRecord::commandsInEachState() {
    QFETCH(QString, state);
    QFETCH(QString, command);
    QFETCH(int, result);
    QFETCH(QString, next);
    QFETCH(int, savedBytes);

    Enter(state);
    QCOMPARE(Run(command), result);
    // The state is checked before CheckSave, whose save releases the device and would leave every
    // row looking Saved or Idle.
    CheckState(next);
    CheckSave(savedBytes);
}

// The take's length as the recorder tells it is what a save writes, in the take's own format;
// with no take, a save writes nothing.
void TestWaveRecord::CheckSave(int savedBytes) {
    const QString path = File("after.wav");
    // noTake is -1 and never a length: a take of 0 bytes takes the other way through this function
    // and must give a valid WAV file with no data.
    if (savedBytes == noTake) {
        QVERIFY(!m_recorder->holdsTake());
        QCOMPARE(m_recorder->takeBytes(), 0);
        QCOMPARE(m_recorder->takeByteRate(), 0);
        QCOMPARE(SaveAsTheWindowDoes(*m_recorder, path), 0);
        QVERIFY(!QFile::exists(path));
        return;
    }
    QVERIFY(m_recorder->holdsTake());
    QCOMPARE(m_recorder->takeBytes(), savedBytes);
    // Takes checked here are all in the recorder's initial format: 1 channel of 2 bytes a sample
    // at 8000 a second makes 16000 bytes a second.
    QCOMPARE(m_recorder->takeByteRate(), 16000);
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, path), 1);
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QCOMPARE(wav.channels, 1);
    QCOMPARE(wav.samplesPerSec, 8000u);
    QCOMPARE(wav.bitsPerSample, 16);
    // The device delivers a running counter, so comparing the bytes shows lost, repeated or
    // reordered sound that a comparison of lengths would miss.
    QCOMPARE(wav.data, CounterBytes(0, savedBytes));
    QCOMPARE(m_recorder->takeBytes(), savedBytes); // the save ends the take, and keeps it
}

// Each row fails one platform call during one command and lists what must be left: the command's
// result, the device's open streams, queued buffers and running flag, the recorder's own answers,
// and the bytes a later save writes.
void TestWaveRecord::failingPlatformCall_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("command");
    QTest::addColumn<Call>("call");
    // How many calls of that kind succeed before the one that fails. With 1, the first buffer's
    // prepare works and the second's fails, which leaves one buffer queued.
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("openDevices");
    QTest::addColumn<int>("queued");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("isRecording");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("savedBytes");

    const int all = recordedBytes;
    // The take changes hands in the middle of a start. Up to a failed open the earlier take is
    // kept and saves all 5000 bytes; from the first prepare on, the new, empty take has replaced
    // it and saves none. That is not noTake, since a take does exist.
    const int none = 0;
    // The "deliver" rows count from 9096 bytes, the 5000 recorded and 4096 more. When releasing
    // the second buffer fails, its 4096 bytes are lost and 5000 are saved, while the position
    // still says 9096. When only handing the buffer back to the queue fails, its sound is already
    // kept and all 9096 are saved. Each of the three leaves one buffer queued, with the device
    // still running.
    const struct {
        const char *name;
        const char *state;
        const char *command;
        Call call;
        int skip;
        int result, openDevices, queued;
        bool running;
        int isRecording, position, savedBytes;
    } rows[] = {
        // start: the format query, then Open's release of the running capture, then the new
        // stream's open, its two buffers and its start.
        {"format refused", "Idle", "start", Call::Query, 0, 0, 0, 0, false, 0, -1, noTake},
        {"format refused while recording", "Recording", "start", Call::Query, 0, 0, 1, 2, true, 1,
         all, all},
        {"reset of the running stream", "Recording", "start", Call::Reset, 0, 0, 1, 2, true, 1, all,
         all},
        {"close of the running stream", "Recording", "start", Call::Close, 0, 0, 1, 0, false, 0, 0,
         all},
        {"open", "Recording", "start", Call::Open, 0, 0, 0, 0, false, 0, -1, all},
        {"first prepare", "Recording", "start", Call::PrepareHeader, 0, 0, 1, 0, false, 0, 0, none},
        {"second prepare", "Recording", "start", Call::PrepareHeader, 1, 0, 1, 1, false, 0, 0,
         none},
        // A buffer prepared but refused by the queue still counts as handed over.
        {"first add", "Recording", "start", Call::AddBuffer, 0, 0, 1, 0, false, 1, 0, none},
        {"second add", "Recording", "start", Call::AddBuffer, 1, 0, 1, 1, false, 1, 0, none},
        {"device start", "Recording", "start", Call::Start, 0, 0, 1, 2, false, 1, 0, none},

        {"pause", "Recording", "pause", Call::Stop, 0, 0, 1, 2, true, 1, all, all},
        {"continue", "Paused", "continue", Call::Start, 0, 0, 1, 2, false, 1, all, all},
        {"stop", "Recording", "stop", Call::Reset, 0, 0, 1, 2, true, 1, all, all},
        {"save's reset", "Recording", "save", Call::Reset, 0, 0, 1, 2, true, 1, all, all},
        {"save's close", "Recording", "save", Call::Close, 0, 0, 1, 0, false, 0, 0, all},
        {"save's close when stopped", "Stopped", "save", Call::Close, 0, 0, 1, 0, false, 0, 0, all},
        {"position", "Recording", "bytePosition", Call::GetPosition, 0, -1, 1, 2, true, 1, all,
         all},

        // Completion handling: the buffer that comes back is released, kept, then queued again.
        {"release of a buffer loses it", "Recording", "deliver", Call::UnprepareHeader, 0, 4096, 1,
         1, true, 1, all + 4096, 4096 + 904},
        {"prepare of the next buffer", "Recording", "deliver", Call::PrepareHeader, 0, 4096, 1, 1,
         true, 0, all + 4096, all + 4096},
        {"add of the next buffer", "Recording", "deliver", Call::AddBuffer, 0, 4096, 1, 1, true, 1,
         all + 4096, all + 4096},
    };
    for (const auto &r : rows)
        QTest::newRow(r.name) << QString(r.state) << QString(r.command) << r.call << r.skip
                              << r.result << r.openDevices << r.queued << r.running << r.isRecording
                              << r.position << r.savedBytes;
}

void TestWaveRecord::failingPlatformCall() {
    QFETCH(QString, state);
    QFETCH(QString, command);
    QFETCH(Call, call);
    QFETCH(int, skip);
    QFETCH(int, result);
    QFETCH(int, openDevices);
    QFETCH(int, queued);
    QFETCH(bool, running);
    QFETCH(int, isRecording);
    QFETCH(int, position);
    QFETCH(int, savedBytes);

    Enter(state);
    // Set after Enter, so that the calls made on the way into the state neither meet the failure
    // nor use up the skip count.
    m_device->Fail(call, MMSYSERR_ERROR, skip);
    QCOMPARE(Run(command), result);
    // The checks and the save below make platform calls too, and a failure not yet used up would
    // strike those instead of the command under test.
    m_device->ClearFailures();

    QCOMPARE(m_device->OpenDevices(), openDevices);
    QCOMPARE(int(m_device->QueuedBuffers()), queued);
    QCOMPARE(m_device->Running(), running);
    QCOMPARE(m_recorder->isRecording(), isRecording);
    QCOMPARE(m_recorder->bytePosition(), qint64(position));
    // A take that failed to go on is still paused; no other failure leaves one paused, not even a
    // start that left the device stopped with its buffers queued.
    QCOMPARE(m_recorder->isPaused(), command == "continue");
    // The name is that of the row's first "save" command. Its release of the device comes before
    // any writing, so a refused reset or close must leave no file behind.
    if (command == "save")
        QVERIFY2(!QFile::exists(File("save1.wav")), "a failed release writes nothing");

    // Whatever was left, a save now releases the device and writes what was kept.
    CheckSave(savedBytes);
    // Also holds for the rows that left a stream open or half set up: the save's release must cope
    // with one buffer queued, none queued, or a device that never started.
    QCOMPARE(m_device->OpenDevices(), 0);
}

// Taken are one or two channels of 8 or 16 bits, at the listed rates up to 48000. The rows with
// 48000 and 48001 stand on the two sides of the upper bound.
void TestWaveRecord::setFormat_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("result");

    QTest::newRow("stereo 44100 16") << 2 << 44100 << 16 << 1;
    QTest::newRow("mono 11025 8") << 1 << 11025 << 8 << 1;
    QTest::newRow("stereo 22050 8") << 2 << 22050 << 8 << 1;
    QTest::newRow("3 channels") << 3 << 44100 << 16 << 0;
    QTest::newRow("no channels") << 0 << 44100 << 16 << 0;
    QTest::newRow("24 bits") << 2 << 44100 << 24 << 0;
    QTest::newRow("stereo 48000 16") << 2 << 48000 << 16 << 1;
    QTest::newRow("mono 48000 8") << 1 << 48000 << 8 << 1;
    QTest::newRow("96000 a second") << 2 << 96000 << 16 << 0;
    QTest::newRow("one a second more than 48000") << 2 << 48001 << 16 << 0;
    // With -1 in all three places, as when nothing is chosen, the format must be refused like any
    // other bad value.
    QTest::newRow("no selection") << -1 << -1 << -1 << 0;
}

void TestWaveRecord::setFormat() {
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, bits);
    QFETCH(int, result);

    QCOMPARE(m_recorder->setFormat(channels, rate, bits), result);
    // None of the expected values is 0, so a parameter that getFormat failed to write would show.
    int c = 0, r = 0, b = 0;
    QCOMPARE(m_recorder->getFormat(&c, &r, &b), 1);
    if (result == 1) {
        QCOMPARE(c, channels);
        QCOMPARE(r, rate);
        QCOMPARE(b, bits);
    } else {
        // A refused format changes nothing: the recorder still reports the one it began with,
        // mono, 8000 a second, 16 bits, and no part of the refused one.
        QCOMPARE(c, 1);
        QCOMPARE(r, 8000);
        QCOMPARE(b, 16);
    }
}

void TestWaveRecord::getFormatSkipsAbsentParameters() {
    // Differs from the initial format in each value, so the 22050 read back can't be the 8000 a
    // new recorder starts with.
    QCOMPARE(m_recorder->setFormat(2, 22050, 8), 1);
    int rate = 0;
    QCOMPARE(m_recorder->getFormat(nullptr, &rate, nullptr), 1);
    QCOMPARE(rate, 22050);
}

void TestWaveRecord::formatSetWhileRecordingWaitsForTheNextStart() {
    QCOMPARE(m_recorder->start(), 1);
    QCOMPARE(m_device->Deliver(recordedBytes), recordedBytes);
    // Accepted at once, but the running stream goes on as it was opened. The save below must
    // therefore still write mono at 8000 a second.
    QCOMPARE(m_recorder->setFormat(2, 44100, 16), 1);
    QCOMPARE(m_recorder->isRecording(), 1);
    // No Flush comes before this save: 904 bytes still lie in a buffer that isn't full, and ending
    // the take has to bring them in for the file to hold all 5000.
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, File("a.wav")), 1);
    const WavFile wav = ReadWav(File("a.wav"));
    QCOMPARE(wav.channels, 1);
    QCOMPARE(wav.samplesPerSec, 8000u);
    QCOMPARE(wav.data, CounterBytes(0, recordedBytes));
}

void TestWaveRecord::saveRefusesExistingFileWithoutOverwrite() {
    QFile existing(File("keep.wav"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("not a recording");
    existing.close();

    QCOMPARE(m_recorder->start(), 1);
    // Calls the recorder's own save to pass false for overwriting. The refusal must come before
    // the device is released, which is why the take is still recording afterwards.
    QCOMPARE(m_recorder->save(File("keep.wav"), false), 0);
    QCOMPARE(m_recorder->isRecording(), 1);
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("not a recording"));
}

void TestWaveRecord::saveIntoMissingFolderRaisesFileError() {
    QCOMPARE(m_recorder->start(), 1);
    QCOMPARE(m_device->Deliver(recordedBytes), recordedBytes);
    const QString path = File("missing/x.wav");
    // The device is let go before the file is opened, so when the folder is missing the exception
    // leaves no stream open, and the take stays in the recorder for another try.
    QVERIFY_THROWS_EXCEPTION(FileError, SaveAsTheWindowDoes(*m_recorder, path));
    QCOMPARE(m_device->OpenDevices(), 0);
    QVERIFY(!QFile::exists(path));
    // The recording is still whole: a save elsewhere writes it.
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, File("x.wav")), 1);
    QCOMPARE(ReadWav(File("x.wav")).data, CounterBytes(0, recordedBytes));
}

// The running stream is ended by the new start's open, which then fails: the earlier recording,
// blocks of 4 bytes a frame, stays and is saved in the format it was captured in.
void TestWaveRecord::failedOpenAfterFormatChangeSavesEarlierRecordingInItsFormat() {
    QCOMPARE(m_recorder->setFormat(2, 44100, 16), 1);
    QCOMPARE(m_recorder->start(), 1);
    QCOMPARE(m_device->Deliver(recordedBytes), recordedBytes);
    m_device->Flush();
    // The two formats differ in every value: 2 channels of 2 bytes make frames of 4, so the take
    // has 1250 frames, while the new format has 1 byte a frame. A file written with the new
    // format's header would show in each check below.
    QCOMPARE(m_recorder->setFormat(1, 8000, 8), 1);
    // Set after the first start, so it is the second start's open that fails, when the earlier
    // stream has already been closed.
    m_device->Fail(Call::Open, MMSYSERR_ALLOCATED);
    QCOMPARE(m_recorder->start(), 0);
    QCOMPARE(m_device->OpenDevices(), 0);

    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, File("earlier.wav")), 1);
    const WavFile wav = ReadWav(File("earlier.wav"));
    QVERIFY(wav.valid);
    QCOMPARE(wav.channels, 2);
    QCOMPARE(wav.samplesPerSec, 44100u);
    QCOMPARE(wav.bitsPerSample, 16);
    QCOMPARE(wav.blockAlign, 4);
    QCOMPARE(wav.data, CounterBytes(0, recordedBytes));
}

// The reason follows the result code and not only the call: a bad device id at the query and a
// missing driver at the open both mean NoDevice, while the query with another code means
// FormatRefused.
void TestWaveRecord::startFailureSaysWhy_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<MMRESULT>("code");
    QTest::addColumn<WaveRecord::StartFailure>("failure");
    QTest::newRow("no device to ask")
        << Call::Query << MMSYSERR_BADDEVICEID << WaveRecord::StartFailure::NoDevice;
    QTest::newRow("format refused")
        << Call::Query << WAVERR_BADFORMAT << WaveRecord::StartFailure::FormatRefused;
    QTest::newRow("device gone at open")
        << Call::Open << MMSYSERR_NODRIVER << WaveRecord::StartFailure::NoDevice;
    QTest::newRow("busy") << Call::Open << MMSYSERR_ALLOCATED
                          << WaveRecord::StartFailure::DeviceBusy;
    QTest::newRow("no memory for the command")
        << Call::Start << MMSYSERR_NOMEM << WaveRecord::StartFailure::NoMemory;
    QTest::newRow("buffer refused")
        << Call::AddBuffer << MMSYSERR_ERROR << WaveRecord::StartFailure::DeviceError;
}

void TestWaveRecord::startFailureSaysWhy() {
    QFETCH(Call, call);
    QFETCH(MMRESULT, code);
    QFETCH(WaveRecord::StartFailure, failure);
    // Strikes once. The second start below meets a working device and must succeed even where the
    // first one got as far as opening a stream, and it must clear the earlier reason back to None.
    m_device->Fail(call, code);
    QCOMPARE(m_recorder->start(), 0);
    QCOMPARE(m_recorder->startFailure(), failure);
    QCOMPARE(m_recorder->start(), 1);
    QCOMPARE(m_recorder->startFailure(), WaveRecord::StartFailure::None);
}

void TestWaveRecord::takeEndsWhenItsDeviceGoes_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("recording") << "Recording";
    QTest::newRow("paused") << "Paused";
}

// Every buffer comes back and none can be queued again: the take has ended, holds all that was
// captured, and saves it. A new start clears the mark.
void TestWaveRecord::takeEndsWhenItsDeviceGoes() {
    QFETCH(QString, state);
    Enter(state);
    QVERIFY(!m_recorder->deviceLost());
    // Comes after Enter, so the device goes with 904 bytes in a buffer that isn't full; CheckSave
    // below expects those too.
    m_device->Disappear();
    // Waits until the returned buffers have been handled, since the recorder learns of the loss
    // only when they come back and can't be queued again.
    m_device->Flush();
    QVERIFY(m_recorder->deviceLost());
    QVERIFY(!m_recorder->isCapturing());
    QVERIFY(!m_recorder->isPaused()); // nothing to go on with
    QCOMPARE(m_device->QueuedBuffers(), std::size_t{0});
    QCOMPARE(m_recorder->bytePosition(), -1);
    // Going on must fail and must not clear the mark, so a caller that tries it still learns that
    // the device was lost.
    QCOMPARE(m_recorder->continueRecording(), 0);
    QVERIFY(m_recorder->deviceLost());
    CheckSave(int(recordedBytes));

    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(!m_recorder->deviceLost());
}

void TestWaveRecord::saveWithNoTakeLeavesTheFileAlone() {
    const QString path = File("keep.wav");
    QFile existing(path);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("someone else's");
    existing.close();
    // The format query comes before the open, so this start fails without touching a device, as
    // the count of Open calls at the end confirms, and leaves no take to save.
    m_device->Fail(Call::Query, MMSYSERR_BADDEVICEID);
    QCOMPARE(m_recorder->start(), 0);
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, path), 0);
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("someone else's"));
    QCOMPARE(m_device->CallCount(Call::Open), 0);
}

// Not in the format chosen since the take began.
void TestWaveRecord::takeIsCountedInItsOwnFormat() {
    QCOMPARE(m_recorder->setFormat(2, 44100, 16), 1);
    QCOMPARE(m_recorder->start(), 1);
    QCOMPARE(m_device->Deliver(recordedBytes), recordedBytes);
    QCOMPARE(m_recorder->setFormat(1, 8000, 8), 1);
    // 2 channels of 2 bytes make 4 bytes a frame, at 44100 frames a second 176400 bytes a second;
    // the format chosen later would give 8000.
    QCOMPARE(m_recorder->takeByteRate(), 4 * 44100);
    // Asked with no Flush before it, so the 904 bytes in the buffer still being filled must count.
    // After the stop the same number has to come from the buffers handed back, although the
    // position then reads 0.
    QCOMPARE(m_recorder->takeBytes(), qint64(recordedBytes));
    QCOMPARE(m_recorder->stop(), 1);
    QCOMPARE(m_recorder->takeBytes(), qint64(recordedBytes));
    QCOMPARE(m_recorder->takeByteRate(), 4 * 44100);
}

void TestWaveRecord::unsavedSoundFollowsTheTake_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("unsaved");
    QTest::newRow("no take") << "Idle" << false;
    QTest::newRow("recording") << "Recording" << true;
    QTest::newRow("paused") << "Paused" << true;
    QTest::newRow("stopped") << "Stopped" << true;
    QTest::newRow("saved") << "Saved" << false;
}

// Sound that no save has written, whatever the take is doing; a new take has none until its
// first sound comes, and a save that fails writes none.
void TestWaveRecord::unsavedSoundFollowsTheTake() {
    QFETCH(QString, state);
    QFETCH(bool, unsaved);
    Enter(state);
    QCOMPARE(m_recorder->hasUnsavedSound(), unsaved);

    // From here each row goes the same way, whatever state it began in: a new take replaces the
    // old one, and with it the question of whether the old one was saved.
    QCOMPARE(m_recorder->start(), 1);
    QVERIFY(!m_recorder->hasUnsavedSound());
    QCOMPARE(m_device->Deliver(recordedBytes), recordedBytes);
    m_device->Flush();
    QVERIFY(m_recorder->hasUnsavedSound());
    // A save first resets the stream to get its buffers back. With that refused it returns 0
    // before writing, so the sound must still count as unsaved.
    m_device->Fail(Call::Reset, MMSYSERR_ERROR);
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, File("refused.wav")), 0);
    m_device->ClearFailures();
    QVERIFY(m_recorder->hasUnsavedSound());
    QCOMPARE(SaveAsTheWindowDoes(*m_recorder, File("saved.wav")), 1);
    QVERIFY(!m_recorder->hasUnsavedSound());
}

// Let go: the device released, and its journal gone from the disk, so the next start offers
// nothing.
void TestWaveRecord::aDiscardedTakeLeavesNoJournal() {
    QCOMPARE(m_recorder->start(), 1);
    QCOMPARE(m_device->Deliver(recordedBytes), recordedBytes);
    m_device->Flush();
    CTakeJournal &journal = m_recorder->capture().Journal();
    // The file must be on the disk with something in it before the take is discarded; otherwise
    // its absence later could mean only that it had never been written.
    QVERIFY(journal.WaitUntilSynced(std::chrono::seconds(10)));
    // The path is copied here because the journal belongs to the recorder and the reference is no
    // longer valid after the reset below.
    const QString path = QString::fromStdString(journal.FilePath());
    QVERIFY2(QFileInfo(path).size() > 44, qPrintable(path));

    m_recorder->discardTake();
    QCOMPARE(m_device->OpenDevices(), 0);
    QVERIFY(!m_recorder->isCapturing());
    // Polls instead of looking once, as the file need not be gone yet when discardTake returns.
    QTRY_VERIFY2(!QFileInfo::exists(path), qPrintable(path));
    m_recorder.reset(); // the journal writes out what it still holds as the program ends
    QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
}

void TestWaveRecord::destructionReleasesDevice() {
    QCOMPARE(m_recorder->start(), 1);
    QCOMPARE(m_device->Deliver(recordedBytes), recordedBytes);
    // Paused and not stopped, so the stream is still open with its buffers queued when the
    // recorder is destroyed; the destructor has to take them back and close the device without a
    // stop or a save before it.
    QCOMPARE(m_recorder->pause(), 1);
    m_recorder.reset();
    QCOMPARE(m_device->OpenDevices(), 0);
}

void TestWaveRecord::paintsItsFace() {
    m_recorder->resize(24, 24);
    // Renders the widget into an image without showing it. The pixel looked at is in the middle of
    // the 24 by 24 face, away from anything drawn along its edges.
    const QImage face = m_recorder->grab().toImage();
    QCOMPARE(face.pixelColor(12, 12), QColor(212, 208, 200));
}

// WaveRecord is a widget and needs the application object that this macro creates; the main
// without a GUI that the capture test uses would not do.
QTEST_MAIN(TestWaveRecord)
#include "tst_wave_record.moc"
