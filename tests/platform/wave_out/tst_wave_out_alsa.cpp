// The wave-output layer on ALSA (TINGLAN_AUDIO=alsa): known bytes played through the layer into
// ALSA's file plugin come out byte for byte, in every format; a reset drops what was queued, and
// the sound resumes at exactly the frame written after it; and no device when ALSA has none.
#include "platform/auto_reset_event.h"
#include "platform/wave_out/wave_out.h"
#include "tests/support/alsa_file_source.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int patienceMs = 15000;
constexpr std::size_t buffers = 4;

QByteArray ReadPlayed(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An open device and its buffers, going round as they come back.
class Device {
public:
    explicit Device(const WAVEFORMATEX &format)
        : m_format(format) {}
    ~Device() {
        if (m_device != nullptr) {
            waveOutReset(m_device);
            for (WAVEHDR &header : m_headers)
                waveOutUnprepareHeader(m_device, &header, sizeof header);
            waveOutClose(m_device);
        }
    }
    MMRESULT Open() {
        const MMRESULT opened =
            waveOutOpen(&m_device, WAVE_MAPPER, &m_format,
                        reinterpret_cast<std::uintptr_t>(&m_done), 0, CALLBACK_EVENT);
        const std::uint32_t bufferBytes = m_format.nSamplesPerSec / 10 * m_format.nBlockAlign;
        for (std::size_t i = 0; opened == MMSYSERR_NOERROR && i < buffers; ++i) {
            m_storage[i].resize(bufferBytes);
            m_headers[i].lpData = m_storage[i].data();
            m_headers[i].dwBufferLength = bufferBytes;
            if (waveOutPrepareHeader(m_device, &m_headers[i], sizeof(WAVEHDR)))
                return MMSYSERR_ERROR;
        }
        return opened;
    }
    HWAVEOUT Handle() const { return m_device; }
    // Queues bytes [from, to) of `sound` in buffers of a tenth of a second; with `untilHeard`,
    // returns once the position tells the whole of them heard.
    bool Queue(const QByteArray &sound, qint64 from, qint64 to, bool untilHeard = true) {
        qint64 next = from;
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            for (std::size_t i = 0; i < buffers && next < to; ++i) {
                WAVEHDR &header = m_headers[i];
                if ((header.dwFlags & WHDR_INQUEUE) != 0)
                    continue;
                const qint64 bytes = std::min<qint64>(qint64(m_storage[i].size()), to - next);
                std::memcpy(header.lpData, sound.constData() + next, std::size_t(bytes));
                header.dwBufferLength = std::uint32_t(bytes);
                if (waveOutWrite(m_device, &header, sizeof header) != MMSYSERR_NOERROR)
                    return false;
                next += bytes;
            }
            if (next >= to && !untilHeard)
                return true;
            MMTIME time;
            if (waveOutGetPosition(m_device, &time, sizeof time) != MMSYSERR_NOERROR)
                return false;
            if (next >= to && qint64(time.cb) >= m_base + to - from)
                return true;
            if (waited.hasExpired(patienceMs))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // What the position counts from, for Queue: the bytes heard before since the last reset.
    void SetBase(qint64 bytes) { m_base = bytes; }
    bool AnyInQueue() const {
        for (const WAVEHDR &header : m_headers) {
            if ((header.dwFlags & WHDR_INQUEUE) != 0)
                return true;
        }
        return false;
    }

private:
    WAVEFORMATEX m_format;
    HWAVEOUT m_device = nullptr;
    AutoResetEvent m_done;
    qint64 m_base = 0;
    std::array<WAVEHDR, buffers> m_headers;
    std::array<std::vector<char>, buffers> m_storage;
};

} // namespace

class TestWaveOutAlsa : public QObject {
    Q_OBJECT
private slots:
    void everyBytePlayedExactly_data();
    void everyBytePlayedExactly();
    void aResetDropsTheQueueAndResumesAtTheFrameWritten();
    void noDevice();
};

void TestWaveOutAlsa::everyBytePlayedExactly_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    QTest::addColumn<double>("seconds");
    QTest::newRow("44100 Hz stereo 16-bit") << 2 << 44100 << 16 << 3.0;
    QTest::newRow("48000 Hz mono 16-bit") << 1 << 48000 << 16 << 2.0;
    QTest::newRow("8000 Hz stereo 8-bit") << 2 << 8000 << 8 << 1.0;
    // Less than one buffer, and less than one period of the device: still played, still heard.
    QTest::newRow("a few frames") << 2 << 44100 << 16 << 0.003;
}

// The device's position reaches the end, and the file holds every byte, in order, nothing after.
void TestWaveOutAlsa::everyBytePlayedExactly() {
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, bits);
    QFETCH(double, seconds);
    const AlsaFileSink sink;
    const WAVEFORMATEX format =
        PcmFormat(std::uint16_t(channels), std::uint32_t(rate), std::uint16_t(bits));
    const QByteArray sound = KnownBytes(qint64(seconds * rate) * format.nBlockAlign);
    QCOMPARE(waveOutGetNumDevs(), 1u);
    {
        Device device(format);
        QCOMPARE(device.Open(), MMSYSERR_NOERROR);
        QVERIFY(device.Queue(sound, 0, sound.size()));
        MMTIME time;
        QCOMPARE(waveOutGetPosition(device.Handle(), &time, sizeof time), MMSYSERR_NOERROR);
        QCOMPARE(qint64(time.cb), sound.size());
    }
    const QByteArray played = ReadPlayed(sink.played());
    QCOMPARE(played.size(), sound.size());
    QVERIFY(played == sound);
}

// A seek, as the player makes it: buffers queued on a paused device are dropped by the reset and
// handed back, the position reads 0, and what is written next plays straight after what was
// heard before, from exactly its first frame.
void TestWaveOutAlsa::aResetDropsTheQueueAndResumesAtTheFrameWritten() {
    const AlsaFileSink sink;
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    const QByteArray sound = KnownBytes(44100 * 4 * 3);
    const qint64 heardFirst = 44100 * 4 / 2 + 4 * 17; // half a second and 17 frames
    const qint64 middle = 44100 * 4 + 4 * 123;
    {
        Device device(format);
        QCOMPARE(device.Open(), MMSYSERR_NOERROR);
        QVERIFY(device.Queue(sound, 0, heardFirst));
        QCOMPARE(waveOutPause(device.Handle()), MMSYSERR_NOERROR);
        device.SetBase(heardFirst);
        QVERIFY(device.Queue(sound, heardFirst, heardFirst + 44100 * 4 / 5, false));
        QVERIFY(device.AnyInQueue());
        QCOMPARE(waveOutReset(device.Handle()), MMSYSERR_NOERROR);
        QVERIFY(!device.AnyInQueue());
        MMTIME time;
        QCOMPARE(waveOutGetPosition(device.Handle(), &time, sizeof time), MMSYSERR_NOERROR);
        QCOMPARE(time.cb, std::uint64_t(0));
        QCOMPARE(waveOutRestart(device.Handle()), MMSYSERR_NOERROR);
        device.SetBase(0);
        QVERIFY(device.Queue(sound, middle, sound.size()));
    }
    const QByteArray played = ReadPlayed(sink.played());
    const QByteArray expected = sound.left(heardFirst) + sound.mid(middle);
    QCOMPARE(played.size(), expected.size());
    QVERIFY(played == expected);
}

// ALSA's default PCM names a card that is not there: no device, a clear code, nothing opened.
void TestWaveOutAlsa::noDevice() {
    const AlsaNoDevice none;
    QCOMPARE(waveOutGetNumDevs(), 0u);
    HWAVEOUT device = nullptr;
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    QCOMPARE(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    QCOMPARE(device, nullptr);
    QCOMPARE(waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY),
             MMSYSERR_BADDEVICEID);
}

QTEST_GUILESS_MAIN(TestWaveOutAlsa)
#include "tst_wave_out_alsa.moc"
