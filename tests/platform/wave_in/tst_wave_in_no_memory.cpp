// The wave-input layer when memory runs out. On its driver thread, every buffer queued must still
// come back, full and in order, for a buffer kept from its owner is sound lost and a capture that
// never ends. On the caller's thread, each call tells of it by its result and throws nothing. This
// program replaces the allocator, so that a thread can make every allocation of its own fail.
#include "platform/wave_in/wave_in.h"
#include "tests/platform/wave_in/wave_in_probe.h"
#include "tests/support/alsa_file_source.h"

#include <QtTest>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool allocationsFail = false;
} // namespace

void *operator new(std::size_t bytes) {
    if (allocationsFail)
        throw std::bad_alloc();
    if (void *memory = std::malloc(bytes == 0 ? 1 : bytes))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void *memory) noexcept {
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

constexpr int sourceBytes = 1 << 20;
// Many more notices than one allocation of a growing queue of them holds.
constexpr std::size_t bufferCount = 300;
constexpr std::uint32_t bufferBytes = 64;
constexpr int patienceMs = 10000;

// What the callback saw, in memory set aside before the device opened.
struct Returns {
    std::array<WAVEHDR *, bufferCount> headers{};
    std::atomic<std::size_t> count{0};
};

void Proc(HWAVEIN, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
          std::uintptr_t) {
    if (message != WIM_DATA)
        return;
    allocationsFail = true; // from here on, this driver thread can have no memory
    auto &returns = *reinterpret_cast<Returns *>(instance);
    const std::size_t n = returns.count.load();
    if (n < bufferCount)
        returns.headers[n] = reinterpret_cast<WAVEHDR *>(param1);
    returns.count.store(n + 1);
}

} // namespace

class TestWaveInNoMemory : public QObject {
    Q_OBJECT

private slots:
    void everyBufferComesBackWithNoMemoryOnTheDriverThread();
    void callsWithNoMemoryOnTheCallersThreadSaySo();
};

void TestWaveInNoMemory::everyBufferComesBackWithNoMemoryOnTheDriverThread() {
    const QByteArray source = KnownBytes(sourceBytes);
    AlsaFileSource alsa(source);
    Returns returns;
    WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    HWAVEIN device = nullptr;
    QCOMPARE(waveInOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<std::uintptr_t>(&Proc),
                        reinterpret_cast<std::uintptr_t>(&returns), CALLBACK_FUNCTION),
             MMSYSERR_NOERROR);
    BufferSet buffers(std::vector<std::uint32_t>(bufferCount, bufferBytes));
    QCOMPARE(buffers.QueueAllAndStart(device), MMSYSERR_NOERROR);

    QElapsedTimer waited;
    waited.start();
    while (returns.count.load() < bufferCount && !waited.hasExpired(patienceMs))
        QTest::qWait(5);
    QCOMPARE(returns.count.load(), bufferCount);
    for (std::size_t i = 0; i < bufferCount; ++i) {
        QCOMPARE(returns.headers[i], &buffers[i]);
        QVERIFY(IsDone(buffers[i]));
        QCOMPARE(buffers[i].dwBytesRecorded, bufferBytes);
    }
    QCOMPARE(buffers.AllRecorded(), source.left(qsizetype{bufferCount} * bufferBytes));

    QCOMPARE(waveInReset(device), MMSYSERR_NOERROR);
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);
}

// With no memory on this thread, each call succeeds or answers MMSYSERR_NOMEM, and throws
// nothing; once memory is back, the device works on. The layer's queues allocate only now and
// then, so the calls run many times over.
void TestWaveInNoMemory::callsWithNoMemoryOnTheCallersThreadSaySo() {
    AlsaFileSource alsa(KnownBytes(sourceBytes));
    WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    HWAVEIN device = nullptr;
    QCOMPARE(waveInOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    BufferSet buffers(std::vector<std::uint32_t>(bufferCount, bufferBytes));
    for (std::size_t i = 0; i < bufferCount; ++i)
        QCOMPARE(waveInPrepareHeader(device, &buffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);

    int refused = 0;
    const auto withNoMemory = [&refused](auto call) {
        allocationsFail = true;
        MMRESULT result = MMSYSERR_ERROR;
        try {
            result = call();
        } catch (...) {
            allocationsFail = false;
            throw;
        }
        allocationsFail = false;
        refused += result == MMSYSERR_NOMEM;
        return result == MMSYSERR_NOERROR || result == MMSYSERR_NOMEM;
    };
    for (std::size_t i = 0; i < bufferCount; ++i) {
        QVERIFY(
            withNoMemory([&] { return waveInAddBuffer(device, &buffers[i], sizeof(WAVEHDR)); }));
        if (!(buffers[i].dwFlags.load() & WHDR_INQUEUE))
            QCOMPARE(buffers[i].dwFlags.load(), std::uint32_t{WHDR_PREPARED});
    }
    QVERIFY(refused > 0);
    refused = 0;
    for (std::size_t i = 0; i < bufferCount; ++i) {
        QVERIFY(withNoMemory([&] { return waveInStart(device); }));
        QVERIFY(withNoMemory([&] { return waveInStop(device); }));
    }
    QVERIFY(refused > 0);

    QCOMPARE(waveInStart(device), MMSYSERR_NOERROR);
    QCOMPARE(waveInReset(device), MMSYSERR_NOERROR);
    for (std::size_t i = 0; i < bufferCount; ++i)
        QVERIFY(!(buffers[i].dwFlags.load() & WHDR_INQUEUE));
    buffers.UnprepareAll(device);
    MMRESULT closed = MMSYSERR_ERROR;
    QVERIFY(withNoMemory([&] { return closed = waveInClose(device); }));
    if (closed == MMSYSERR_NOMEM)
        QCOMPARE(waveInClose(device), MMSYSERR_NOERROR);
}

QTEST_MAIN(TestWaveInNoMemory)
#include "tst_wave_in_no_memory.moc"
