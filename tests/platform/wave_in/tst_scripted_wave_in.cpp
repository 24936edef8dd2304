// The scripted wave-input device, and the parts of the layer only it can reach on demand: odd
// byte counts, failing calls, a device that vanishes at a chosen moment. Every case runs twice:
// with a driver thread for each device, as over ALSA, and with one thread serving every device,
// as over a sound server.
#include "platform/wave_in/scripted_wave_in.h"
#include "platform/worker_thread.h"
#include "tests/platform/wave_in/wave_in_probe.h"
#include "tests/support/alsa_file_source.h"

#include <QtTest>

#include <functional>

using Call = ScriptedWaveIn::Call;
using Driver = ScriptedWaveIn::Driver;
// Qt Test passes table values as QVariant, so an enum used as a column type has to be a known
// metatype.
Q_DECLARE_METATYPE(ScriptedWaveIn::Call)
Q_DECLARE_METATYPE(ScriptedWaveIn::Driver)

namespace {

// The driver of the case running now.
Driver CaseDriver() {
    // Reads the global table that initTestCase_data fills, so it works only while a case is
    // running.
    QFETCH_GLOBAL(Driver, driver);
    return driver;
}

// The bytes the device makes up when Deliver is given no data. The counter wraps after 255:
// Counting(254, 4) is 254, 255, 0, 1.
QByteArray Counting(int from, int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        bytes[i] = char((from + i) & 0xff);
    return bytes;
}

} // namespace

class TestScriptedWaveIn : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void deliverFillsQueuedBuffersInOrder();
    void deliverTakesNothingFromAStoppedDevice();
    void handBackReturnsWhatTheBufferHolds();
    void stopHandsBackOnlyAStartedBuffer();
    void stopWaitsForTheCallbacksOfWhatItHandedBack();
    void failingCallDoesNothing_data();
    void failingCallDoesNothing();
    void failAlwaysLastsUntilCleared();
    void deviceCountDecidesWhatOpens_data();
    void deviceCountDecidesWhatOpens();
    void disappearHandsEverythingBackAndStillReleases();
    void openNeedsAThreadOnlyForADriverOfItsOwn();
};

// Rows added here are global: Qt Test runs each test function, with all the rows of its own table,
// once for every row below.
void TestScriptedWaveIn::initTestCase_data() {
    QTest::addColumn<Driver>("driver");
    QTest::newRow("own driver thread") << Driver::OwnThread;
    QTest::newRow("one shared driver thread") << Driver::SharedThread;
}

void TestScriptedWaveIn::deliverFillsQueuedBuffersInOrder() {
    // None of the waveIn calls names this object, yet they are answered by it, so it's built
    // before the first of them.
    ScriptedWaveIn scripted(CaseDriver());
    NoticeLog log;
    HWAVEIN device = nullptr;
    QCOMPARE(log.Open(&device, PcmFormat(1, 8000, 16)), MMSYSERR_NOERROR);
    QCOMPARE(scripted.OpenDevices(), 1);
    BufferSet buffers({10, 6});
    QCOMPARE(buffers.PrepareAndQueueAll(device), MMSYSERR_NOERROR);
    QCOMPARE(scripted.QueuedBuffers(), std::size_t{2});
    QVERIFY(!scripted.Running());
    QCOMPARE(waveInStart(device), MMSYSERR_NOERROR);
    QVERIFY(scripted.Running());

    const QByteArray data = KnownBytes(20);
    // There is room for 10 + 6 = 16 bytes. The first 4 go into buffer 0. Of the next 20, 6
    // complete buffer 0 and 6 fill buffer 1; the other 8 find no buffer and aren't taken, so the
    // second call returns 12.
    QCOMPARE(scripted.Deliver(4, data.constData()), 4u);
    QCOMPARE(scripted.Deliver(20, data.constData() + 4), 12u);
    // The data notices come on the driver thread. Without this wait the count below could be taken
    // before they reach the log.
    scripted.Flush();
    QCOMPARE(log.Count(WIM_DATA), 2);
    QCOMPARE(buffers.AllRecorded(), data.left(16));
    // The position counts the bytes that went into buffers, not the 24 that were offered.
    QCOMPARE(Position(device), std::uint64_t{16});
    QCOMPARE(scripted.QueuedBuffers(), std::size_t{0});

    // Without data the device makes up a running byte counter, carried on from buffer to buffer.
    QCOMPARE(waveInUnprepareHeader(device, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    QCOMPARE(waveInUnprepareHeader(device, &buffers[1], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Both headers have been unprepared above, so they can go through prepare and queue a second
    // time.
    QCOMPARE(buffers.PrepareAndQueueAll(device), MMSYSERR_NOERROR);
    // 7 bytes, then the 9 that still fit, make one run from 0 to 15 across the two buffers. It
    // starts at 0 because the 16 bytes handed in earlier don't move the counter.
    QCOMPARE(scripted.Deliver(7), 7u);
    QCOMPARE(scripted.Deliver(100), 9u);
    scripted.Flush();
    QCOMPARE(buffers.AllRecorded(), Counting(0, 16));

    QCOMPARE(waveInReset(device), MMSYSERR_NOERROR);
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);
    QCOMPARE(scripted.OpenDevices(), 0);
}

void TestScriptedWaveIn::deliverTakesNothingFromAStoppedDevice() {
    ScriptedWaveIn scripted(CaseDriver());
    HWAVEIN device = nullptr;
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    // No callback is needed: this case looks only at how many bytes Deliver says were taken.
    QCOMPARE(waveInOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    BufferSet buffers({64});
    QCOMPARE(buffers.PrepareAndQueueAll(device), MMSYSERR_NOERROR);
    // A queued buffer isn't enough; the device has to be started as well.
    QCOMPARE(scripted.Deliver(8), 0u);
    QCOMPARE(waveInStart(device), MMSYSERR_NOERROR);
    QCOMPARE(scripted.Deliver(8), 8u);
    QCOMPARE(waveInStop(device), MMSYSERR_NOERROR);
    QVERIFY(!scripted.Running());
    // The stop handed the buffer back with 8 of its 64 bytes, and a stopped device takes nothing
    // more.
    QCOMPARE(scripted.Deliver(8), 0u);
    QCOMPARE(waveInReset(device), MMSYSERR_NOERROR);
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);
    // Deliver may still be called once the device is closed; it takes nothing.
    QCOMPARE(scripted.Deliver(8), 0u);
}

void TestScriptedWaveIn::handBackReturnsWhatTheBufferHolds() {
    ScriptedWaveIn scripted(CaseDriver());
    NoticeLog log;
    HWAVEIN device = nullptr;
    QCOMPARE(log.Open(&device, PcmFormat(2, 44100, 16)), MMSYSERR_NOERROR);
    BufferSet buffers({4096, 4096});
    QCOMPARE(buffers.QueueAllAndStart(device), MMSYSERR_NOERROR);
    // Less than one frame, which is 4 bytes in 16-bit stereo. The scripted device works in bytes,
    // so the buffer comes back holding 3, a count that isn't a whole number of frames.
    QCOMPARE(scripted.Deliver(3), 3u);
    // Each call returns the oldest queued buffer as it is: first the one with 3 bytes, then the
    // empty one. The third finds the queue empty and returns false.
    QVERIFY(scripted.HandBack());
    QVERIFY(scripted.HandBack());
    QVERIFY(!scripted.HandBack());
    scripted.Flush();
    QCOMPARE(log.Count(WIM_DATA), 2);
    QCOMPARE(buffers[0].dwBytesRecorded, 3u);
    QCOMPARE(buffers[1].dwBytesRecorded, 0u);
    QVERIFY(IsDone(buffers[0]) && IsDone(buffers[1]));
    QCOMPARE(Position(device), std::uint64_t{3});
    // No reset is needed first: both buffers are back, so nothing queued stands in the way of the
    // close.
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);

    // Open and data from the device's own thread, close from the closing one.
    const auto notices = log.Notices();
    QCOMPARE(notices.size(), std::size_t{4});
    QCOMPARE(notices[0].message, WIM_OPEN);
    QVERIFY(notices[0].thread != std::this_thread::get_id());
    QCOMPARE(notices[1].thread, notices[0].thread);
    QCOMPARE(notices[2].thread, notices[0].thread);
    QCOMPARE(notices[3].message, WIM_CLOSE);
    QCOMPARE(notices[3].thread, std::this_thread::get_id());
}

void TestScriptedWaveIn::stopHandsBackOnlyAStartedBuffer() {
    ScriptedWaveIn scripted(CaseDriver());
    NoticeLog log;
    HWAVEIN device = nullptr;
    QCOMPARE(log.Open(&device, PcmFormat(1, 8000, 8)), MMSYSERR_NOERROR);
    BufferSet buffers({100, 100});
    QCOMPARE(buffers.QueueAllAndStart(device), MMSYSERR_NOERROR);
    QCOMPARE(waveInStop(device), MMSYSERR_NOERROR);
    // Neither buffer had received a byte, so both stay queued, ready for the next start.
    QCOMPARE(log.Count(WIM_DATA), 0);
    QCOMPARE(scripted.QueuedBuffers(), std::size_t{2});

    QCOMPARE(waveInStart(device), MMSYSERR_NOERROR);
    QCOMPARE(scripted.Deliver(30), 30u);
    QCOMPARE(waveInStop(device), MMSYSERR_NOERROR);
    // No Flush before this count: a stop returns only when the callbacks for what it handed back
    // are over.
    QCOMPARE(log.Count(WIM_DATA), 1);
    QCOMPARE(buffers[0].dwBytesRecorded, 30u);
    QCOMPARE(scripted.QueuedBuffers(), std::size_t{1});
    QCOMPARE(Position(device), std::uint64_t{30});

    QCOMPARE(waveInStart(device), MMSYSERR_NOERROR);
    // Buffer 1 has stayed queued all along and now takes bytes 30 to 129. A stop doesn't zero the
    // position, so it goes on from 30 to 130.
    QCOMPARE(scripted.Deliver(100), 100u);
    scripted.Flush();
    QCOMPARE(buffers.AllRecorded(), Counting(0, 130));
    QCOMPARE(Position(device), std::uint64_t{130});
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);
}

// The recorder frees its buffers as soon as the reset returns: a slow callback must be over by
// then.
void TestScriptedWaveIn::stopWaitsForTheCallbacksOfWhatItHandedBack() {
    ScriptedWaveIn scripted(CaseDriver());
    NoticeLog log;
    // Raised on the driver thread and read on this one, hence atomic.
    std::atomic<int> finished{0};
    log.onData = [&](HWAVEIN, WAVEHDR *) {
        // Slow enough that a stop or reset which didn't wait would return with the count still
        // short.
        QThread::msleep(30);
        ++finished;
    };
    HWAVEIN device = nullptr;
    QCOMPARE(log.Open(&device, PcmFormat(1, 8000, 16)), MMSYSERR_NOERROR);
    BufferSet buffers({8, 8, 8});
    QCOMPARE(buffers.QueueAllAndStart(device), MMSYSERR_NOERROR);
    // 12 bytes fill buffer 0 and half of buffer 1. The stop hands back the half-filled one, so two
    // callbacks must be over when it returns; the untouched buffer 2 stays queued until the reset,
    // which makes three.
    QCOMPARE(scripted.Deliver(12), 12u);
    QCOMPARE(waveInStop(device), MMSYSERR_NOERROR);
    QCOMPARE(finished.load(), 2);
    QCOMPARE(waveInReset(device), MMSYSERR_NOERROR);
    QCOMPARE(finished.load(), 3);
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);
}

void TestScriptedWaveIn::failingCallDoesNothing_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("skip");
    QTest::newRow("open") << Call::Open << 0;
    QTest::newRow("query") << Call::Query << 0;
    // With one call let through, the failure hits buffer 1 when buffer 0 is already prepared and
    // queued, so the snapshot has something to lose.
    QTest::newRow("prepare") << Call::PrepareHeader << 1;
    QTest::newRow("unprepare") << Call::UnprepareHeader << 0;
    // Here buffer 1 is prepared but not yet queued: the failed call must not set its queued flag
    // or lengthen the queue.
    QTest::newRow("add buffer, second") << Call::AddBuffer << 1;
    QTest::newRow("start") << Call::Start << 0;
    QTest::newRow("stop") << Call::Stop << 0;
    QTest::newRow("reset") << Call::Reset << 0;
    QTest::newRow("close") << Call::Close << 0;
    QTest::newRow("position") << Call::GetPosition << 0;
}

// What a failed call must leave as it was.
struct Snapshot {
    std::size_t queued;
    bool running;
    int openDevices;
    std::size_t notices;
    // Plain copies of the headers' atomic flags, taken at the moment of the snapshot.
    std::uint32_t flags0;
    std::uint32_t flags1;
    // Compares member by member, so a field added to the struct is checked without further
    // changes.
    bool operator==(const Snapshot &) const = default;
};

// One scripted session in which `call` fails once, after `skip` calls of its kind went through:
// the failing call returns the code and changes nothing, and the same call made again goes on as
// if nothing had happened.
void TestScriptedWaveIn::failingCallDoesNothing() {
    QFETCH(Call, call);
    QFETCH(int, skip);
    constexpr MMRESULT injected = MMSYSERR_NOMEM;
    ScriptedWaveIn scripted(CaseDriver());
    scripted.Fail(call, injected, skip);
    const WAVEFORMATEX format = PcmFormat(1, 8000, 16);
    NoticeLog log;
    HWAVEIN device = nullptr;
    BufferSet buffers({8, 8});
    const auto snapshot = [&] {
        return Snapshot{scripted.QueuedBuffers(),  scripted.Running(),
                        scripted.OpenDevices(),    log.Notices().size(),
                        buffers[0].dwFlags.load(), buffers[1].dwFlags.load()};
    };
    int failures = 0;
    const auto step = [&](Call kind, const std::function<MMRESULT()> &run) {
        // The count is of calls already made, so it equals `skip` just before the one that is to
        // fail. For the prepare row it is 0 at buffer 0 and 1 at buffer 1. The failed call and its
        // repeat move it past `skip`, so this branch is taken once.
        if (kind == call && scripted.CallCount(kind) == skip) {
            // Notices raised earlier (the open's) reach the log on the driver thread in their own
            // time: all of them first, so that the snapshot sees only what the failing call does.
            scripted.Flush();
            const Snapshot before = snapshot();
            // A failed check returns from this lambda only, not from the test. `failures` then
            // stays at 0 and the later steps still run.
            QCOMPARE(run(), injected);
            QCOMPARE(snapshot(), before);
            ++failures;
        }
        // Reached by every step, for the one that just failed as the repeat that must succeed.
        QCOMPARE(run(), MMSYSERR_NOERROR);
    };

    // A query opens nothing and so needs no place for a handle.
    step(Call::Query, [&] { return waveInOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY); });
    step(Call::Open, [&] { return log.Open(&device, format); });
    for (std::size_t i = 0; i < 2; ++i) {
        step(Call::PrepareHeader,
             [&] { return waveInPrepareHeader(device, &buffers[i], sizeof(WAVEHDR)); });
        step(Call::AddBuffer,
             [&] { return waveInAddBuffer(device, &buffers[i], sizeof(WAVEHDR)); });
    }
    step(Call::Start, [&] { return waveInStart(device); });
    // Half of buffer 0. The stop then has a part-filled buffer to hand back and the reset an empty
    // one, which gives the two data notices counted at the end.
    QCOMPARE(scripted.Deliver(4), 4u);
    MMTIME time;
    step(Call::GetPosition, [&] { return waveInGetPosition(device, &time, sizeof time); });
    QCOMPARE(time.cb, std::uint64_t{4});
    step(Call::Stop, [&] { return waveInStop(device); });
    step(Call::Reset, [&] { return waveInReset(device); });
    for (std::size_t i = 0; i < 2; ++i)
        step(Call::UnprepareHeader,
             [&] { return waveInUnprepareHeader(device, &buffers[i], sizeof(WAVEHDR)); });
    step(Call::Close, [&] { return waveInClose(device); });

    // A row whose call was never reached would leave this at 0, so no row passes without its
    // failure having happened.
    QCOMPARE(failures, 1);
    QCOMPARE(log.Count(WIM_DATA), 2);
    QCOMPARE(log.Count(WIM_CLOSE), 1);
    // The length is needed because the first byte is 0: measured as a C string, the literal would
    // be empty.
    QCOMPARE(buffers.AllRecorded(), QByteArray("\x00\x01\x02\x03", 4));
}

void TestScriptedWaveIn::failAlwaysLastsUntilCleared() {
    ScriptedWaveIn scripted(CaseDriver());
    scripted.FailAlways(Call::GetNumDevs, MMSYSERR_NODRIVER);
    // This function returns a count and has no room for an error code, so a failure shows as no
    // devices.
    QCOMPARE(waveInGetNumDevs(), 0u);
    QCOMPARE(waveInGetNumDevs(), 0u);
    scripted.ClearFailures();
    QCOMPARE(waveInGetNumDevs(), 1u);
    // Failed calls are counted too: two that failed and one that went through.
    QCOMPARE(scripted.CallCount(Call::GetNumDevs), 3);
}

void TestScriptedWaveIn::deviceCountDecidesWhatOpens_data() {
    QTest::addColumn<std::uint32_t>("count");
    QTest::addColumn<std::uint32_t>("id");
    QTest::addColumn<MMRESULT>("expected");
    // Ids run from 0 to count - 1, so with two devices 1 is the last that opens and 2 the first
    // refused. The mapper stands for no fixed id and opens as long as there is a device.
    QTest::newRow("none, mapper") << 0u << WAVE_MAPPER << MMSYSERR_BADDEVICEID;
    QTest::newRow("none, 0") << 0u << 0u << MMSYSERR_BADDEVICEID;
    QTest::newRow("two, mapper") << 2u << WAVE_MAPPER << MMSYSERR_NOERROR;
    QTest::newRow("two, 1") << 2u << 1u << MMSYSERR_NOERROR;
    QTest::newRow("two, 2") << 2u << 2u << MMSYSERR_BADDEVICEID;
}

void TestScriptedWaveIn::deviceCountDecidesWhatOpens() {
    QFETCH(std::uint32_t, count);
    QFETCH(std::uint32_t, id);
    QFETCH(MMRESULT, expected);
    ScriptedWaveIn scripted(CaseDriver());
    scripted.SetDeviceCount(count);
    QCOMPARE(waveInGetNumDevs(), count);
    const WAVEFORMATEX format = PcmFormat(1, 11025, 16);
    // The query must give the same answer as the real open that follows.
    QCOMPARE(waveInOpen(nullptr, id, &format, 0, 0, WAVE_FORMAT_QUERY), expected);
    HWAVEIN device = nullptr;
    QCOMPARE(waveInOpen(&device, id, &format, 0, 0, CALLBACK_NULL), expected);
    if (device != nullptr)
        QCOMPARE(waveInClose(device), MMSYSERR_NOERROR);
}

void TestScriptedWaveIn::disappearHandsEverythingBackAndStillReleases() {
    ScriptedWaveIn scripted(CaseDriver());
    NoticeLog log;
    HWAVEIN device = nullptr;
    QCOMPARE(log.Open(&device, PcmFormat(1, 8000, 16)), MMSYSERR_NOERROR);
    BufferSet buffers({16, 16, 16});
    QCOMPARE(buffers.QueueAllAndStart(device), MMSYSERR_NOERROR);
    // 21 = 16 + 5: buffer 0 is full, buffer 1 holds 5 bytes and buffer 2 none when the device
    // vanishes.
    QCOMPARE(scripted.Deliver(21), 21u);
    scripted.Disappear();
    scripted.Flush();

    QCOMPARE(log.Count(WIM_DATA), 3);
    QCOMPARE(buffers[0].dwBytesRecorded, 16u);
    QCOMPARE(buffers[1].dwBytesRecorded, 5u);
    QCOMPARE(buffers[2].dwBytesRecorded, 0u);
    for (std::size_t i = 0; i < 3; ++i)
        QVERIFY(IsDone(buffers[i]));
    QVERIFY(!scripted.Running());
    QCOMPARE(scripted.Deliver(4), 0u);

    // What a program needs to let go of a vanished device still works: unprepare, stop, reset and
    // close. Calls that would need the device itself, to queue, start or read the position, return
    // MMSYSERR_NODRIVER.
    QCOMPARE(waveInUnprepareHeader(device, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    QCOMPARE(waveInPrepareHeader(device, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    QCOMPARE(waveInAddBuffer(device, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    QCOMPARE(waveInStart(device), MMSYSERR_NODRIVER);
    MMTIME time;
    QCOMPARE(waveInGetPosition(device, &time, sizeof time), MMSYSERR_NODRIVER);
    QCOMPARE(waveInStop(device), MMSYSERR_NOERROR);
    QCOMPARE(waveInReset(device), MMSYSERR_NOERROR);
    // Buffer 0 was prepared again, but queueing it was refused, so nothing is queued and the close
    // goes through.
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);
    QCOMPARE(log.Count(WIM_CLOSE), 1);
}

// A device with a driver of its own can't open without a thread for it; one served by a shared
// thread starts none.
void TestScriptedWaveIn::openNeedsAThreadOnlyForADriverOfItsOwn() {
    ScriptedWaveIn scripted(CaseDriver());
    NoticeLog log;
    HWAVEIN device = nullptr;
    // The next WorkerThread to be started fails, whoever starts it. The open uses this up only if
    // it starts a thread.
    WorkerThread::FailNextStartForTesting();
    const MMRESULT opened = log.Open(&device, PcmFormat(1, 11025, 16));
    if (CaseDriver() == Driver::SharedThread) {
        QCOMPARE(opened, MMSYSERR_NOERROR);
        QVERIFY(log.WaitFor(WIM_OPEN, 1));
        QCOMPARE(waveInClose(device), MMSYSERR_NOERROR);
        // The failure is still waiting if the open started no thread, and this start runs into it.
        // Had the open used it up, this one would succeed and fail the row.
        WorkerThread unstarted;
        QVERIFY2(!unstarted.Start([] {}), "the open started a thread");
        return;
    }
    QCOMPARE(opened, MMSYSERR_NOMEM);
    // A failed open leaves nothing behind: no handle, no open device and no notice.
    QCOMPARE(device, nullptr);
    QCOMPARE(scripted.OpenDevices(), 0);
    QCOMPARE(log.Count(WIM_OPEN), 0);
    // The failure was for one start only, so the same open now succeeds.
    QCOMPARE(log.Open(&device, PcmFormat(1, 11025, 16)), MMSYSERR_NOERROR);
    QCOMPARE(waveInClose(device), MMSYSERR_NOERROR);
}

QTEST_GUILESS_MAIN(TestScriptedWaveIn)
#include "tst_scripted_wave_in.moc"
