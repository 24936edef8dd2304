// The wave-input layer under threads: commands from one thread while the driver delivers as fast
// as it can, the notices queue buffers again, and a reader scans a buffer while it fills.
#include "platform/wave_in/scripted_wave_in.h"
#include "platform/wave_in/wave_in.h"
#include "tests/platform/wave_in/wave_in_probe.h"
#include "tests/support/alsa_file_source.h"

#include <QtTest>

#include <array>
#include <atomic>
#include <random>

Q_DECLARE_METATYPE(ScriptedWaveIn::Driver)

namespace {

constexpr auto stressTime = std::chrono::milliseconds(1500);
constexpr std::size_t notifiedBuffers = 2; // queued again from inside their notice
constexpr std::size_t ownBuffers = 2;      // queued again by the commanding thread
constexpr std::uint32_t bufferBytes = 4096;

// Counts, per buffer, how often it was queued and how often it came back.
struct Ledger {
    // Atomic because the commanding thread and the driver thread both count here. Indexes 0 and 1
    // are the notified buffers, 2 and 3 the commanding thread's own.
    std::array<std::atomic<int>, notifiedBuffers + ownBuffers> queued{};
    std::array<std::atomic<int>, notifiedBuffers + ownBuffers> returned{};
    std::atomic<int> badNotices{0};
};

// Drives one open device from the commanding thread while notices arrive, a reader scans buffer 0
// and, if asked, another thread feeds the device. Call Open, then Run once, then Close: Run leaves
// m_closing set, after which the notices no longer queue buffers again.
class Stress {
public:
    Stress()
        : m_buffers(std::vector<std::uint32_t>(notifiedBuffers + ownBuffers, bufferBytes)) {
        // Set before Open, so that no notice can find it missing.
        m_log.onData = [this](HWAVEIN device, WAVEHDR *header) {
            OnData(device, header);
        };
    }

    MMRESULT Open(const WAVEFORMATEX &format) { return m_log.Open(&m_device, format); }

    // Runs the commanding thread's part for the stress time; `deliver` runs on a thread of its own
    // meanwhile when given.
    void Run(const std::function<void()> &deliver) {
        for (std::size_t i = 0; i < m_buffers.Size(); ++i)
            Queue(i);
        std::atomic<bool> over{false};
        std::thread reader([&] { Scan(over); });
        std::thread driverSide;
        if (deliver)
            driverSide = std::thread([&] {
                while (!over.load())
                    deliver();
            });

        // A fixed seed gives the same series of random draws on each run; the timing of the
        // threads still differs.
        std::minstd_rand random(12345);
        const auto end = std::chrono::steady_clock::now() + stressTime;
        while (std::chrono::steady_clock::now() < end) {
            // Draws 3, 4 and 5 all start the device, so about half the commands set it going again
            // after a stop or a reset.
            switch (random() % 6) {
            case 0:
                Expect(waveInStop(m_device));
                break;
            case 1:
                Expect(waveInReset(m_device));
                break;
            case 2:
                Position(m_device);
                break;
            default:
                Expect(waveInStart(m_device));
                break;
            }
            for (std::size_t i = notifiedBuffers; i < m_buffers.Size(); ++i) {
                // The done flag can be seen before OnData has run for the buffer. Equal counts,
                // say 5 returned of 5 queued, show that its notice has been counted; with 4 of 5
                // the notice is still on its way, and clearing the flags now would make it look
                // like a bad one.
                if (IsDone(m_buffers[i]) && m_ledger.returned[i] == m_ledger.queued[i]) {
                    Expect(waveInUnprepareHeader(m_device, &m_buffers[i], sizeof(WAVEHDR)));
                    Queue(i);
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
        }
        // Must come before the reset: the buffers that the reset hands back are then counted but
        // not queued again, so that the two counts of a buffer can end equal.
        m_closing = true;
        Expect(waveInReset(m_device));
        over = true;
        reader.join();
        if (driverSide.joinable())
            driverSide.join();
    }

    MMRESULT Close() {
        m_buffers.UnprepareAll(m_device);
        return waveInClose(m_device);
    }

    const Ledger &Counts() const { return m_ledger; }
    int Failures() const { return m_failures.load(); }
    std::uint64_t Scanned() const { return m_scanned.load(); }

private:
    void Queue(std::size_t i) {
        m_buffers[i].dwFlags = 0;
        // Counted before the call, since the buffer can come back before PrepareAndQueue returns,
        // and `returned` would then be ahead. A refused buffer is taken off the count again.
        ++m_ledger.queued[i];
        if (m_buffers.PrepareAndQueue(m_device, i) != MMSYSERR_NOERROR) {
            --m_ledger.queued[i];
            ++m_failures;
        }
    }

    void Expect(MMRESULT result) {
        if (result != MMSYSERR_NOERROR)
            ++m_failures;
    }

    // An unknown header gives Size(), which is no valid index; OnData tests for it before it
    // touches the ledger's arrays.
    std::size_t IndexOf(const WAVEHDR *header) {
        for (std::size_t i = 0; i < m_buffers.Size(); ++i) {
            if (&m_buffers[i] == header)
                return i;
        }
        return m_buffers.Size();
    }

    // Runs on the driver thread.
    void OnData(HWAVEIN device, WAVEHDR *header) {
        const std::size_t i = IndexOf(header);
        const std::uint32_t flags = header->dwFlags.load();
        if (i == m_buffers.Size() || (flags & WHDR_INQUEUE) || !(flags & WHDR_DONE) ||
            header->dwBytesRecorded > header->dwBufferLength) {
            ++m_ledger.badNotices;
            return;
        }
        // For buffers 2 and 3 this count hands the header over: the commanding thread may queue it
        // again at once, so nothing below touches it for them.
        ++m_ledger.returned[i];
        if (i >= notifiedBuffers || m_closing.load())
            return;
        Expect(waveInUnprepareHeader(device, header, sizeof(WAVEHDR)));
        Queue(i);
    }

    // Reads the first buffer while the driver writes it, as the waveform feed does.
    void Scan(const std::atomic<bool> &over) {
        auto *bytes = reinterpret_cast<unsigned char *>(m_buffers[0].lpData);
        std::uint64_t sum = 0;
        while (!over.load()) {
            // The driver may be writing the same byte, hence the atomic_ref; relaxed order will
            // do, as the sum relies on no order between bytes.
            for (std::uint32_t i = 0; i < bufferBytes; ++i)
                sum += std::atomic_ref<unsigned char>(bytes[i]).load(std::memory_order_relaxed);
            m_scanned += bufferBytes;
        }
        m_checksum = sum;
    }

    NoticeLog m_log;
    BufferSet m_buffers;
    HWAVEIN m_device = nullptr;
    Ledger m_ledger;
    std::atomic<bool> m_closing{false};
    std::atomic<int> m_failures{0};
    std::atomic<std::uint64_t> m_scanned{0};
    std::uint64_t m_checksum = 0;
};

// A failed check returns from this function only; QtTest still marks the running test as failed.
void CheckLedger(const Ledger &ledger) {
    QCOMPARE(ledger.badNotices.load(), 0);
    for (std::size_t i = 0; i < ledger.queued.size(); ++i) {
        // More than one means that the buffer came back and was queued again at least once.
        QVERIFY(ledger.queued[i].load() > 1);
        QCOMPARE(ledger.returned[i].load(), ledger.queued[i].load());
    }
}

} // namespace

class TestWaveInThreads : public QObject {
    Q_OBJECT

private slots:
    void commandsRaceAFastDevice();
    void commandsRaceAScriptedDriver_data();
    void commandsRaceAScriptedDriver();
};

void TestWaveInThreads::commandsRaceAFastDevice() {
    AlsaFileSource alsa(KnownBytes(1 << 22));
    Stress stress;
    QCOMPARE(stress.Open(PcmFormat(2, 44100, 16)), MMSYSERR_NOERROR);
    stress.Run(nullptr);
    QCOMPARE(stress.Failures(), 0);
    CheckLedger(stress.Counts());
    QVERIFY(stress.Scanned() > 0);
    QCOMPARE(stress.Close(), MMSYSERR_NOERROR);
}

void TestWaveInThreads::commandsRaceAScriptedDriver_data() {
    QTest::addColumn<ScriptedWaveIn::Driver>("driver");
    QTest::newRow("own driver thread") << ScriptedWaveIn::Driver::OwnThread;
    QTest::newRow("one shared driver thread") << ScriptedWaveIn::Driver::SharedThread;
}

void TestWaveInThreads::commandsRaceAScriptedDriver() {
    QFETCH(ScriptedWaveIn::Driver, driver);
    ScriptedWaveIn scripted(driver);
    Stress stress;
    QCOMPARE(stress.Open(PcmFormat(1, 8000, 16)), MMSYSERR_NOERROR);
    stress.Run([&] {
        scripted.Deliver(1000);
        // Stress has four buffers, so this holds only while all of them are queued.
        if (scripted.QueuedBuffers() > 3)
            scripted.HandBack();
    });
    QCOMPARE(stress.Failures(), 0);
    CheckLedger(stress.Counts());
    QCOMPARE(stress.Close(), MMSYSERR_NOERROR);
}

QTEST_GUILESS_MAIN(TestWaveInThreads)
#include "tst_wave_in_threads.moc"
