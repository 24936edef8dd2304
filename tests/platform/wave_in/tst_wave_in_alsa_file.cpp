// The wave-input layer over real ALSA, fed exact known bytes by the file plugin.
#include "platform/wave_in/wave_in.h"
#include "tests/platform/wave_in/wave_in_probe.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/scoped_env.h"

#include <QtTest>

namespace {

// One mebibyte. The tests compare what they recorded with a prefix of the source, so the source
// has to be longer than the largest set of buffers that one of them fills: 4096 + 400000 + 4096 =
// 408192 bytes at most.
constexpr int sourceBytes = 1 << 20;

// Where `piece` starts inside `source`, or -1.
qsizetype OffsetIn(const QByteArray &source, const QByteArray &piece) {
    // Looks for the first 64 bytes alone and takes the first match. The caller then compares the
    // whole block at that offset, so a block that starts right and goes wrong later fails on its
    // contents and not as a missing piece. An empty piece gives 0, not -1.
    return source.indexOf(piece.left(64));
}

// The default capture device reading `source` through the file plugin; Open or OpenWithEvent
// opens it in a format, with its notices logged or set on the event.
class FileDevice {
public:
    // Members are built in the order of their declaration, not of this list: `source` comes first
    // in the class, so it is ready when `m_alsa` is given it.
    explicit FileDevice(QByteArray bytes = KnownBytes(sourceBytes))
        : source(std::move(bytes))
        , m_alsa(source) {}

    MMRESULT Open(const WAVEFORMATEX &format, std::uint32_t id = WAVE_MAPPER) {
        return log.Open(&device, format, id);
    }
    MMRESULT OpenWithEvent(const WAVEFORMATEX &format) {
        // The `::` is needed: inside the class, the member of the same name hides the free
        // function.
        return ::OpenWithEvent(&device, format, event);
    }

    const QByteArray source;
    NoticeLog log;
    AutoResetEvent event;
    // Null until an open succeeds. Nothing in this class closes it, so a test that opened the
    // device closes it itself, while `log` and `event`, which its notices reach, still exist.
    HWAVEIN device = nullptr;

private:
    AlsaFileSource m_alsa;
};

// Queues buffer 0 alone and starts. The file plugin is unpaced: once buffer 0 is back the driver
// fills its FIFO at once, and a stop keeps that sound for the next buffer queued.
void FillFirstThenStop(HWAVEIN device, const NoticeLog &log, BufferSet &buffers) {
    // A failing check macro returns from this helper alone, not from the test that called it. So
    // callers look at QTest::currentTestFailed() afterwards and give up there.
    QCOMPARE(buffers.PrepareAndQueue(device, 0), MMSYSERR_NOERROR);
    QCOMPARE(waveInStart(device), MMSYSERR_NOERROR);
    QVERIFY(log.WaitFor(WIM_DATA, 1));
    // Buffer 0 is back and no other is queued, so this stop has nothing to hand back: the count of
    // WIM_DATA stays at 1, and callers count on from there.
    QCOMPARE(waveInStop(device), MMSYSERR_NOERROR);
}

} // namespace

// Runs the wave-input calls against a default ALSA device that reads known bytes, and compares
// every buffer handed back with the place in the source where it belongs. The class keeps no
// state: each test sets up its own device or source, so the tests do not depend on their order.
// The usual path is open, prepare and queue, start, wait for the notices, then stop or reset.
// Buffers still queued have to come back by a reset before they can be unprepared and the device
// closed.
class TestWaveInAlsaFile : public QObject {
    Q_OBJECT

private slots:
    void deliversTheSourceExactly_data();
    void deliversTheSourceExactly();
    void stopHandsBackThePartBufferAndStartGoesOn();
    void resetHandsBackEveryBufferAndZeroesThePosition();
    void resetEmptiesWhatArrivedWithNoBuffer();
    void requeueAfterAGapLosesNothing();
    void closeAndUnprepareRefuseQueuedBuffers();
    void callbackMayRequeueButNotStop();
    void eventIsSetOnOpenEachBufferAndClose();
    void mapperAndZeroReachTheDefaultDevice_data();
    void mapperAndZeroReachTheDefaultDevice();
    void formatQueryLeavesNothingOpen();
    void noServerAnsweringLeavesItToAlsa();
    void malformedRequestsAreRefused_data();
    void malformedRequestsAreRefused();
};

void TestWaveInAlsaFile::deliversTheSourceExactly_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    // Two channel counts, five rates and two sample sizes make 20 rows, from 8000 bytes a second
    // (mono, 8000 Hz, 8 bit) to 192000 (stereo, 48000 Hz, 16 bit).
    for (const int channels : {1, 2})
        for (const int rate : {8000, 11025, 22050, 44100, 48000})
            for (const int bits : {8, 16})
                QTest::addRow("%d ch %d Hz %d bit", channels, rate, bits)
                    << channels << rate << bits;
}

void TestWaveInAlsaFile::deliversTheSourceExactly() {
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, bits);
    FileDevice d;

    QCOMPARE(d.Open(PcmFormat(channels, rate, bits)), MMSYSERR_NOERROR);
    // 14192 bytes in all. Each length is a multiple of 4, the largest frame here (stereo, 16 bit),
    // so the buffers hold whole frames in every row. The odd one in the middle keeps the buffer
    // ends from falling at equal distances.
    BufferSet buffers({4096, 6000, 4096});
    QCOMPARE(buffers.QueueAllAndStart(d.device), MMSYSERR_NOERROR);
    QVERIFY(d.log.WaitFor(WIM_DATA, 3));
    QCOMPARE(waveInStop(d.device), MMSYSERR_NOERROR);

    const auto notices = d.log.Notices();
    // One open and three data notices. The buffers were all full before the stop, so it adds none.
    QCOMPARE(notices.size(), std::size_t{4});
    QCOMPARE(notices[0].message, WIM_OPEN);
    for (std::size_t i = 0; i < buffers.Size(); ++i) {
        QCOMPARE(notices[i + 1].message, WIM_DATA);
        QCOMPARE(notices[i + 1].header, &buffers[i]);
        QCOMPARE(notices[i + 1].thread, notices[0].thread);
        QCOMPARE(buffers[i].dwFlags.load(), WHDR_DONE | WHDR_PREPARED);
        QCOMPARE(buffers[i].dwBytesRecorded, buffers[i].dwBufferLength);
    }
    // Taken with the check in the loop, this says that a single thread, not the caller's, delivers
    // the open and the data notices.
    QVERIFY(notices[0].thread != std::this_thread::get_id());
    const QByteArray recorded = buffers.AllRecorded();
    QCOMPARE(recorded, d.source.left(recorded.size()));
    // The position is in bytes and equals what the buffers hold, here 14192, although the unpaced
    // device may have read further ahead.
    QCOMPARE(Position(d.device), std::uint64_t(recorded.size()));

    QCOMPARE(buffers.UnprepareAndClose(d.device), MMSYSERR_NOERROR);
    QCOMPARE(d.log.Notices().back().message, WIM_CLOSE);
}

// A buffer bigger than the FIFO kept by a stop stays partly filled while the device is
// stopped: the buffer a stop must hand back.
void TestWaveInAlsaFile::stopHandsBackThePartBufferAndStartGoesOn() {
    FileDevice d;
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    QCOMPARE(d.Open(format), MMSYSERR_NOERROR);

    // At 176400 bytes a second, 400000 bytes are about 2.3 seconds of sound, more than the FIFO
    // keeps, so buffer 1 cannot be filled while the device is stopped.
    BufferSet buffers({4096, 400000, 4096});
    FillFirstThenStop(d.device, d.log, buffers);
    if (QTest::currentTestFailed())
        return;
    // Only bytes that went into a buffer count: the FIFO already holds more sound, yet the
    // position is still the 4096 of buffer 0.
    const std::uint64_t held = Position(d.device);
    QCOMPARE(held, std::uint64_t{4096});

    QCOMPARE(buffers.PrepareAndQueue(d.device, 1), MMSYSERR_NOERROR);
    QCOMPARE(buffers.PrepareAndQueue(d.device, 2), MMSYSERR_NOERROR);
    // The device has not been started again. Buffer 1 got its bytes from the FIFO while stopped,
    // and this second stop has to hand it back as it is.
    QCOMPARE(waveInStop(d.device), MMSYSERR_NOERROR);
    // Counted without waiting, so the notice must have been delivered by the time waveInStop
    // returns.
    QCOMPARE(d.log.Count(WIM_DATA), 2);
    QVERIFY(IsDone(buffers[1]));
    // A stop gives back just the buffer being filled; the untouched one behind it stays queued for
    // the next start.
    QCOMPARE(buffers[2].dwFlags.load(), WHDR_INQUEUE | WHDR_PREPARED);
    const std::uint32_t partial = buffers[1].dwBytesRecorded;
    QVERIFY2(partial >= format.nAvgBytesPerSec,
             "at least a second kept while no buffer was queued");
    QVERIFY(partial < buffers[1].dwBufferLength);
    // For example, a part buffer of 200000 bytes would put the position at 204096.
    QCOMPARE(Position(d.device), held + partial);

    QCOMPARE(waveInStart(d.device), MMSYSERR_NOERROR);
    QVERIFY(d.log.WaitFor(WIM_DATA, 3));
    QCOMPARE(waveInStop(d.device), MMSYSERR_NOERROR);
    const QByteArray recorded = buffers.AllRecorded();
    // The three buffers joined must be one unbroken run of the source: a byte lost or repeated at
    // either stop would shift all that follows it.
    QCOMPARE(recorded, d.source.left(recorded.size()));
    QCOMPARE(Position(d.device), std::uint64_t(recorded.size()));

    QCOMPARE(buffers.UnprepareAndClose(d.device), MMSYSERR_NOERROR);
}

void TestWaveInAlsaFile::resetHandsBackEveryBufferAndZeroesThePosition() {
    FileDevice d;
    QCOMPARE(d.Open(PcmFormat(1, 22050, 16)), MMSYSERR_NOERROR);

    // At 44100 bytes a second, buffer 1 has room for about nine seconds, so it is still partly
    // filled when the reset comes.
    BufferSet buffers({4096, 400000, 4096});
    FillFirstThenStop(d.device, d.log, buffers);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(buffers.PrepareAndQueue(d.device, 1), MMSYSERR_NOERROR);
    QCOMPARE(buffers.PrepareAndQueue(d.device, 2), MMSYSERR_NOERROR);

    QCOMPARE(waveInReset(d.device), MMSYSERR_NOERROR);
    // A reset hands back every queued buffer before it returns, where a stop would have left
    // buffer 2 in the queue.
    QCOMPARE(d.log.Count(WIM_DATA), 3);
    for (std::size_t i = 0; i < buffers.Size(); ++i)
        QCOMPARE(buffers[i].dwFlags.load(), WHDR_DONE | WHDR_PREPARED);
    QVERIFY(buffers[1].dwBytesRecorded > 0);
    // Handed back empty but still marked done, so a caller has to go by dwBytesRecorded and not
    // take a done buffer for a full one.
    QCOMPARE(buffers[2].dwBytesRecorded, 0u);
    QCOMPARE(Position(d.device), std::uint64_t{0});
    const QByteArray recorded = buffers.AllRecorded();
    // Going back to position 0 does not touch the sound already in the buffers.
    QCOMPARE(recorded, d.source.left(recorded.size()));

    // With nothing queued, a second reset succeeds and sends no further notice.
    QCOMPARE(waveInReset(d.device), MMSYSERR_NOERROR);
    QCOMPARE(d.log.Count(WIM_DATA), 3);
    QCOMPARE(buffers.UnprepareAndClose(d.device), MMSYSERR_NOERROR);
}

// Once its first buffer is back, the unpaced device keeps filling the FIFO; a reset must throw
// that sound away, so the next buffer starts more than a second further into the source.
void TestWaveInAlsaFile::resetEmptiesWhatArrivedWithNoBuffer() {
    FileDevice d;
    const WAVEFORMATEX format = PcmFormat(1, 44100, 16);
    QCOMPARE(d.Open(format), MMSYSERR_NOERROR);
    BufferSet buffers({4096, 4096});
    QCOMPARE(buffers.PrepareAndQueue(d.device, 0), MMSYSERR_NOERROR);
    QCOMPARE(waveInStart(d.device), MMSYSERR_NOERROR);
    QVERIFY(d.log.WaitFor(WIM_DATA, 1));
    QCOMPARE(waveInReset(d.device), MMSYSERR_NOERROR);

    QCOMPARE(buffers.PrepareAndQueue(d.device, 1), MMSYSERR_NOERROR);
    QCOMPARE(waveInStart(d.device), MMSYSERR_NOERROR);
    QVERIFY(d.log.WaitFor(WIM_DATA, 2));
    QCOMPARE(waveInReset(d.device), MMSYSERR_NOERROR);
    QCOMPARE(buffers.Recorded(0), d.source.left(4096));
    const qsizetype offset = OffsetIn(d.source, buffers.Recorded(1));
    // At 88200 bytes a second the second buffer must start at byte 92296 or later. Had the reset
    // kept the FIFO, it would start at 4096. A block not found at all gives -1 and fails here too.
    QVERIFY2(offset >= 4096 + qsizetype{format.nAvgBytesPerSec},
             "the buffer got sound from before the reset");
    QCOMPARE(buffers.Recorded(1), d.source.mid(offset, 4096));
    QCOMPARE(buffers.UnprepareAndClose(d.device), MMSYSERR_NOERROR);
}

// One buffer handed back and queued again later, as the waveform tap does: what arrives in
// between is kept, so each block follows the one before without a gap. The unpaced device keeps
// the FIFO full, so enough blocks take the FIFO's reading round past the end of its ring.
void TestWaveInAlsaFile::requeueAfterAGapLosesNothing() {
    FileDevice d;
    const WAVEFORMATEX format = PcmFormat(1, 11025, 16);
    QCOMPARE(d.OpenWithEvent(format), MMSYSERR_NOERROR);
    BufferSet buffers({4096});
    QByteArray blocks;
    QCOMPARE(buffers.PrepareAndQueue(d.device, 0), MMSYSERR_NOERROR);
    QCOMPARE(waveInStart(d.device), MMSYSERR_NOERROR);
    constexpr int blockCount = 12; // 48 KiB through a FIFO of about 24 KiB at this format
    for (int block = 0; block < blockCount; ++block) {
        // The loop counts on the open's own signal having been taken when OpenWithEvent returned;
        // left standing, it would end the first wait before the buffer was done.
        QVERIFY(WaitEvent(d.event));
        QVERIFY(IsDone(buffers[0]));
        // Copied before the buffer is queued again, since the next block is written over it.
        blocks += buffers.Recorded(0);
        QThread::msleep(20);
        QCOMPARE(waveInUnprepareHeader(d.device, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        // Unpreparing leaves WHDR_DONE set, so the flags are cleared by hand before the header is
        // used afresh.
        buffers[0].dwFlags = 0;
        QCOMPARE(buffers.PrepareAndQueue(d.device, 0), MMSYSERR_NOERROR);
    }
    // The last round queued the buffer once more. The reset gives it back so that it can be
    // unprepared; its sound is not part of `blocks`.
    QCOMPARE(waveInReset(d.device), MMSYSERR_NOERROR);
    QCOMPARE(blocks, d.source.left(blocks.size()));
    QCOMPARE(buffers.UnprepareAndClose(d.device), MMSYSERR_NOERROR);
}

void TestWaveInAlsaFile::closeAndUnprepareRefuseQueuedBuffers() {
    FileDevice d;
    QCOMPARE(d.Open(PcmFormat(1, 8000, 8)), MMSYSERR_NOERROR);
    BufferSet buffers({4096});
    // The device is never started here, so the buffer is certain to be still in the queue for each
    // refusal below.
    QCOMPARE(buffers.PrepareAndQueue(d.device, 0), MMSYSERR_NOERROR);
    QCOMPARE(waveInAddBuffer(d.device, &buffers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    QCOMPARE(waveInPrepareHeader(d.device, &buffers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    QCOMPARE(waveInUnprepareHeader(d.device, &buffers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    // A refused close leaves the device open and usable, as the reset that follows shows.
    QCOMPARE(waveInClose(d.device), WAVERR_STILLPLAYING);

    QCOMPARE(waveInReset(d.device), MMSYSERR_NOERROR);
    QCOMPARE(waveInUnprepareHeader(d.device, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Unpreparing takes away WHDR_PREPARED alone.
    QCOMPARE(buffers[0].dwFlags.load(), WHDR_DONE);
    QCOMPARE(waveInAddBuffer(d.device, &buffers[0], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    QCOMPARE(waveInClose(d.device), MMSYSERR_NOERROR);
    QCOMPARE(d.log.Count(WIM_CLOSE), 1);

    // The handle is gone now; nothing may crash on it.
    MMTIME time;
    // Closing does not clear the caller's variable: `d.device` still holds the old, non-null
    // value, which every call has to recognise as no longer open.
    QCOMPARE(waveInGetPosition(d.device, &time, sizeof time), MMSYSERR_INVALHANDLE);
    QCOMPARE(waveInStart(d.device), MMSYSERR_INVALHANDLE);
    QCOMPARE(waveInStop(d.device), MMSYSERR_INVALHANDLE);
    QCOMPARE(waveInReset(d.device), MMSYSERR_INVALHANDLE);
    QCOMPARE(waveInPrepareHeader(d.device, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    QCOMPARE(waveInAddBuffer(d.device, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    QCOMPARE(waveInClose(d.device), MMSYSERR_INVALHANDLE);
    QCOMPARE(waveInClose(nullptr), MMSYSERR_INVALHANDLE);
    // The refused closes sent no second WIM_CLOSE.
    QCOMPARE(d.log.Count(WIM_CLOSE), 1);
}

// A callback that queues its buffer again from inside the notice, as the recorder's capture
// does, keeps the sound flowing; stopping or opening from inside a notice is refused instead of
// hanging, and no device is counted there.
void TestWaveInAlsaFile::callbackMayRequeueButNotStop() {
    constexpr int blocks = 40;
    FileDevice d;
    QByteArray captured;
    std::vector<MMRESULT> refusals;
    std::uint64_t positionSeen = 0;
    // Starts at 1 so that the 0 expected below can only come from the call made inside the notice.
    std::uint32_t devicesSeen = 1;
    int seen = 0;
    // Runs on the thread that delivers the notices and refers to this test's locals, so the device
    // is closed before they go out of scope.
    d.log.onData = [&](HWAVEIN device, WAVEHDR *header) {
        captured.append(header->lpData, header->dwBytesRecorded);
        if (++seen == 1) {
            HWAVEIN another = nullptr;
            const WAVEFORMATEX format = PcmFormat(1, 8000, 16);
            refusals = {waveInStop(device), waveInReset(device), waveInClose(device),
                        waveInOpen(&another, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL)};
            devicesSeen = waveInGetNumDevs();
            positionSeen = Position(device);
        }
        // Two buffers are queued at the start and the first 38 notices queue theirs again, which
        // makes 40 deliveries; the last two buffers are left out of the queue.
        if (seen > blocks - 2)
            return;
        waveInUnprepareHeader(device, header, sizeof(WAVEHDR));
        header->dwFlags = 0;
        waveInPrepareHeader(device, header, sizeof(WAVEHDR));
        waveInAddBuffer(device, header, sizeof(WAVEHDR));
        waveInStart(device);
    };
    QCOMPARE(d.Open(PcmFormat(2, 44100, 16)), MMSYSERR_NOERROR);
    BufferSet buffers({4096, 4096});
    QCOMPARE(buffers.QueueAllAndStart(d.device), MMSYSERR_NOERROR);
    QVERIFY(d.log.WaitFor(WIM_DATA, blocks));
    QCOMPARE(waveInReset(d.device), MMSYSERR_NOERROR);

    QCOMPARE(refusals, (std::vector<MMRESULT>{WAVERR_BADCALLER, WAVERR_BADCALLER, WAVERR_BADCALLER,
                                              WAVERR_BADCALLER}));
    QCOMPARE(devicesSeen, 0u);
    // The position may be asked from inside a notice, and already counts the buffer being handed
    // over.
    QVERIFY(positionSeen >= 4096);
    QCOMPARE(captured.size(), qsizetype{blocks} * 4096);
    QCOMPARE(captured, d.source.left(captured.size()));
    QCOMPARE(buffers.UnprepareAndClose(d.device), MMSYSERR_NOERROR);
}

void TestWaveInAlsaFile::eventIsSetOnOpenEachBufferAndClose() {
    FileDevice d;
    const WAVEFORMATEX format = PcmFormat(1, 11025, 16);
    QCOMPARE(d.OpenWithEvent(format), MMSYSERR_NOERROR);
    BufferSet buffers({4096});
    QCOMPARE(buffers.PrepareAndQueue(d.device, 0), MMSYSERR_NOERROR);
    QCOMPARE(waveInStart(d.device), MMSYSERR_NOERROR);
    for (int block = 0; block < 3; ++block) {
        QVERIFY2(WaitEvent(d.event), "no signal for a buffer");
        QVERIFY(IsDone(buffers[0]));
        QCOMPARE(waveInUnprepareHeader(d.device, &buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        buffers[0].dwFlags = 0;
        // The third round leaves the buffer queued, so one more signal is due, whether the buffer
        // fills by itself or the reset hands it back.
        QCOMPARE(buffers.PrepareAndQueue(d.device, 0), MMSYSERR_NOERROR);
    }
    QCOMPARE(waveInReset(d.device), MMSYSERR_NOERROR);
    QVERIFY2(WaitEvent(d.event), "no signal for the buffer that the reset handed back");
    QCOMPARE(buffers.UnprepareAndClose(d.device), MMSYSERR_NOERROR);
    QVERIFY2(WaitEvent(d.event), "no signal for the close");
    // An auto-reset event falls back once a wait has taken it, so a signal still there now would
    // be an extra one.
    QVERIFY2(!WaitEvent(d.event, 100), "a signal too many");
}

void TestWaveInAlsaFile::mapperAndZeroReachTheDefaultDevice_data() {
    QTest::addColumn<std::uint32_t>("id");
    QTest::addColumn<MMRESULT>("expected");
    QTest::newRow("mapper") << WAVE_MAPPER << MMSYSERR_NOERROR;
    QTest::newRow("0") << 0u << MMSYSERR_NOERROR;
    QTest::newRow("1") << 1u << MMSYSERR_BADDEVICEID;
    QTest::newRow("7") << 7u << MMSYSERR_BADDEVICEID;
}

void TestWaveInAlsaFile::mapperAndZeroReachTheDefaultDevice() {
    QFETCH(std::uint32_t, id);
    QFETCH(MMRESULT, expected);
    FileDevice d(KnownBytes(sourceBytes, 7));
    const WAVEFORMATEX format = PcmFormat(1, 8000, 16);
    // A query needs no place for a handle and must give the same verdict on the device number as
    // the real open below.
    QCOMPARE(waveInOpen(nullptr, id, &format, 0, 0, WAVE_FORMAT_QUERY), expected);

    d.device = reinterpret_cast<HWAVEIN>(&d); // a failed open must clear it
    QCOMPARE(d.Open(format, id), expected);
    if (expected != MMSYSERR_NOERROR) {
        QCOMPARE(d.device, nullptr);
        QCOMPARE(d.log.Count(WIM_OPEN), 0);
        return;
    }
    BufferSet buffers({1024});
    QCOMPARE(buffers.QueueAllAndStart(d.device), MMSYSERR_NOERROR);
    QVERIFY(d.log.WaitFor(WIM_DATA, 1));
    QCOMPARE(buffers.Recorded(0), d.source.left(1024));
    QCOMPARE(waveInReset(d.device), MMSYSERR_NOERROR);
    QCOMPARE(buffers.UnprepareAndClose(d.device), MMSYSERR_NOERROR);
}

void TestWaveInAlsaFile::formatQueryLeavesNothingOpen() {
    AlsaFileSource alsa(KnownBytes(4096));
    QCOMPARE(waveInGetNumDevs(), 1u);
    // Taken after the device count, so files which that call may leave open are part of the
    // baseline and not blamed on the queries.
    const int filesBefore = OpenFileCount();
    for (const int bits : {8, 16}) {
        const WAVEFORMATEX format = PcmFormat(2, 22050, bits);
        QCOMPARE(waveInOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY),
                 MMSYSERR_NOERROR);
    }
    QCOMPARE(OpenFileCount(), filesBefore);

    // The device is still free for a real open afterwards.
    HWAVEIN device = nullptr;
    const WAVEFORMATEX format = PcmFormat(2, 22050, 16);
    QCOMPARE(waveInOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    QCOMPARE(waveInClose(device), MMSYSERR_NOERROR);
    QCOMPARE(OpenFileCount(), filesBefore);
}

// Without TINGLAN_AUDIO, a sound server is asked first; when none answers, ALSA's default device
// is opened as before.
void TestWaveInAlsaFile::noServerAnsweringLeavesItToAlsa() {
    const QByteArray source = KnownBytes(sourceBytes);
    AlsaFileSource alsa(source);
    const ScopedEnv anyBackend("TINGLAN_AUDIO", QByteArray());
    // This socket path does not exist, so no server answers, whatever is running on the machine.
    const ScopedEnv noServer("PULSE_SERVER", "unix:/nonexistent/tinglan-no-server");
    QCOMPARE(waveInGetNumDevs(), 1u);
    NoticeLog log;
    HWAVEIN device = nullptr;
    QCOMPARE(log.Open(&device, PcmFormat(2, 44100, 16)), MMSYSERR_NOERROR);
    BufferSet buffers({4096});
    QCOMPARE(buffers.QueueAllAndStart(device), MMSYSERR_NOERROR);
    QVERIFY(log.WaitFor(WIM_DATA, 1));
    // The bytes of the known source prove that ALSA's default device was the one opened.
    QCOMPARE(buffers.Recorded(0), source.left(4096));
    QCOMPARE(waveInReset(device), MMSYSERR_NOERROR);
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);
}

void TestWaveInAlsaFile::malformedRequestsAreRefused_data() {
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("alignDelta");
    QTest::addColumn<int>("rateDelta");
    QTest::addColumn<std::uint32_t>("flags");
    QTest::addColumn<MMRESULT>("expected");
    const std::uint32_t fn = CALLBACK_FUNCTION;
    // Each row spoils one thing in a request that is otherwise in order. The two deltas are added
    // to fields that PcmFormat has filled in: for stereo 16 bit at 8000 Hz, the block align
    // becomes 5 instead of 4, or the byte rate 32004 instead of 32000.
    QTest::newRow("not PCM") << 3 << 1 << 8000 << 16 << 0 << 0 << fn << WAVERR_BADFORMAT;
    QTest::newRow("24 bits") << 1 << 1 << 8000 << 24 << 0 << 0 << fn << WAVERR_BADFORMAT;
    QTest::newRow("no channels") << 1 << 0 << 8000 << 16 << 0 << 0 << fn << WAVERR_BADFORMAT;
    QTest::newRow("no rate") << 1 << 1 << 0 << 16 << 0 << 0 << fn << WAVERR_BADFORMAT;
    QTest::newRow("block align") << 1 << 2 << 8000 << 16 << 1 << 0 << fn << WAVERR_BADFORMAT;
    QTest::newRow("byte rate") << 1 << 2 << 8000 << 16 << 0 << 4 << fn << WAVERR_BADFORMAT;
    QTest::newRow("unknown flag") << 1 << 1 << 8000 << 16 << 0 << 0 << 0x100u << MMSYSERR_INVALFLAG;
    QTest::newRow("two callback kinds")
        << 1 << 1 << 8000 << 16 << 0 << 0 << CALLBACK_TYPEMASK << MMSYSERR_INVALFLAG;
}

void TestWaveInAlsaFile::malformedRequestsAreRefused() {
    QFETCH(int, tag);
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, bits);
    QFETCH(int, alignDelta);
    QFETCH(int, rateDelta);
    QFETCH(std::uint32_t, flags);
    QFETCH(MMRESULT, expected);
    AlsaFileSource alsa(KnownBytes(4096));
    WAVEFORMATEX format = PcmFormat(channels, rate, bits);
    format.wFormatTag = static_cast<std::uint16_t>(tag);
    format.nBlockAlign = static_cast<std::uint16_t>(format.nBlockAlign + alignDelta);
    format.nAvgBytesPerSec += static_cast<std::uint32_t>(rateDelta);
    NoticeLog log;
    // Any non-null value will do: the check for null below then shows that the refused open
    // cleared it.
    HWAVEIN device = reinterpret_cast<HWAVEIN>(&log);
    // The callback passed is 1, not the address of a function: a refused open must not send a
    // notice, and calling this would crash.
    QCOMPARE(waveInOpen(&device, WAVE_MAPPER, &format, 1, 0, flags), expected);
    QCOMPARE(device, nullptr);
    // The flag rows are left out, as a query passes WAVE_FORMAT_QUERY in place of the flags they
    // test, and their format is a good one.
    if (expected == WAVERR_BADFORMAT)
        QCOMPARE(waveInOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY), expected);
}

// Sets up a QCoreApplication, so the program needs no display.
QTEST_GUILESS_MAIN(TestWaveInAlsaFile)
#include "tst_wave_in_alsa_file.moc"
