// The wave-output layer on the test run's sound server: a frame-counting sound played into the
// null sink and recorded again from its monitor by the server's own recorder, every frame there in
// order; a reset and a new start mid-way resume at the frame written; what the position tells
// against what the monitor hears; and no device when no server answers.
#include "platform/auto_reset_event.h"
#include "platform/wave_out/wave_out.h"
#include "tests/support/pulse_source.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int patienceMs = 15000;
constexpr std::uint32_t bufferFrames = 4410; // a tenth of a second at 44100
constexpr std::size_t buffers = 4;

// The frames of a frame-counting sound, without its WAV header.
QByteArray CountingFrames(int rate, double seconds) {
    const QByteArray wav = PulseSource::FrameCountingWav(rate, seconds);
    return wav.mid(44);
}

// Plays frames [from, to) of `sound` through an open device, its buffers going round as they come
// back; with stopAt, returns once that many have been heard.
class Player {
public:
    explicit Player(const WAVEFORMATEX &format)
        : m_format(format) {}
    ~Player() {
        if (m_device != nullptr) {
            waveOutReset(m_device);
            for (WAVEHDR &header : m_headers)
                waveOutUnprepareHeader(m_device, &header, sizeof header);
            waveOutClose(m_device);
        }
    }
    MMRESULT Open() {
        return waveOutOpen(&m_device, WAVE_MAPPER, &m_format,
                           reinterpret_cast<std::uintptr_t>(&m_done), 0, CALLBACK_EVENT);
    }
    HWAVEOUT Device() const { return m_device; }
    // Queues from `from` until `to`, or until `heardBytes` have been heard since the last reset.
    bool Play(const QByteArray &sound, qint64 from, qint64 to, qint64 stopAtHeard = -1) {
        const qint64 frame = m_format.nBlockAlign;
        qint64 next = from * frame;
        const qint64 end = to * frame;
        const std::uint32_t bufferBytes = bufferFrames * m_format.nBlockAlign;
        for (std::size_t i = 0; i < buffers; ++i) {
            m_storage[i].resize(bufferBytes);
            WAVEHDR &header = m_headers[i];
            if ((header.dwFlags & WHDR_PREPARED) == 0) {
                header.lpData = m_storage[i].data();
                header.dwBufferLength = bufferBytes;
                if (waveOutPrepareHeader(m_device, &header, sizeof header) != MMSYSERR_NOERROR)
                    return false;
            }
        }
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            for (WAVEHDR &header : m_headers) {
                if ((header.dwFlags & WHDR_INQUEUE) != 0 || next >= end)
                    continue;
                const qint64 bytes = std::min<qint64>(bufferBytes, end - next);
                std::memcpy(header.lpData, sound.constData() + next, std::size_t(bytes));
                header.dwBufferLength = std::uint32_t(bytes);
                if (waveOutWrite(m_device, &header, sizeof header) != MMSYSERR_NOERROR)
                    return false;
                next += bytes;
            }
            MMTIME time;
            if (waveOutGetPosition(m_device, &time, sizeof time) != MMSYSERR_NOERROR)
                return false;
            if (stopAtHeard >= 0 && qint64(time.cb) >= stopAtHeard)
                return true;
            if (next >= end && qint64(time.cb) >= end - from * frame)
                return true;
            if (waited.hasExpired(patienceMs))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    WAVEFORMATEX m_format;
    HWAVEOUT m_device = nullptr;
    AutoResetEvent m_done;
    std::array<WAVEHDR, buffers> m_headers;
    std::array<std::vector<char>, buffers> m_storage;
};

} // namespace

class TestWaveOutPulse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyFrameHeardInOrder();
    void aResetResumesAtTheFrameWritten();
    void theDeviceWithNoServer();
};

void TestWaveOutPulse::initTestCase() {
    QVERIFY2(PulseSource::Available(), "the test run's sound server does not answer");
}

// The rate the server's sink runs at: the run's own 44100 Hz, or the rate of a server of the
// test's own (tests/with_sound_server_at.sh), 48000 Hz as a desktop's.
int SinkRate() {
    const int rate = qEnvironmentVariableIntValue("TINGLAN_SOUND_RATE");
    return rate > 0 ? rate : 44100;
}

// The count heard from its first frame to its last, none lost, repeated or garbled. A server's
// monitor loses up to a tenth of a second of a stream that starts while it is recorded
// (tests/support/pulse_source.h): the first frame heard may come that much late.
void TestWaveOutPulse::everyFrameHeardInOrder() {
    const int rate = SinkRate();
    qInfo("at %d Hz on %s", rate, qPrintable(PulseSource::ServerName()));
    const double seconds = 3.0;
    const QByteArray sound = CountingFrames(rate, seconds);
    const qint64 frames = sound.size() / 4;
    PulseSource::MonitorRecording heard(rate);
    QVERIFY(heard.started());
    QTest::qWait(300); // the recorder's stream running before the first frame
    Player player(PcmFormat(2, std::uint32_t(rate), 16));
    QCOMPARE(player.Open(), MMSYSERR_NOERROR);
    QVERIFY(player.Play(sound, 0, frames));
    QTest::qWait(300);
    const std::vector<std::int16_t> samples = heard.end();
    const std::size_t got = samples.size() / 2;
    const auto breaks = PulseSource::BreaksHeard(samples);
    QVERIFY2(breaks.empty(), PulseSource::Describe(breaks).constData());
    std::size_t first = 0;
    while (first < got && samples[2 * first] == 0 && samples[2 * first + 1] == 0)
        ++first;
    std::size_t last = got;
    while (last > first && samples[2 * (last - 1)] == 0 && samples[2 * (last - 1) + 1] == 0)
        --last;
    QVERIFY(last > first);
    const auto firstCount = quint16(samples[2 * first + 1]);
    qInfo("first frame heard: %u", unsigned(firstCount));
    QVERIFY2(firstCount >= 1 && firstCount <= rate / 10, qPrintable(QString::number(firstCount)));
    QCOMPARE(quint16(samples[2 * (last - 1) + 1]), quint16(frames - 1));
    QCOMPARE(qint64(last - first), frames - firstCount);
}

// A seek is a reset and a new start: the count heard jumps once, straight to the frame written
// after the reset, with nothing of the old queue after it.
void TestWaveOutPulse::aResetResumesAtTheFrameWritten() {
    const int rate = SinkRate();
    const QByteArray sound = CountingFrames(rate, 4.0);
    const qint64 frames = sound.size() / 4;
    const qint64 middle = frames / 2 + 123;
    PulseSource::MonitorRecording heard(rate);
    QVERIFY(heard.started());
    QTest::qWait(300);
    Player player(PcmFormat(2, rate, 16));
    QCOMPARE(player.Open(), MMSYSERR_NOERROR);
    QVERIFY(player.Play(sound, 0, frames, rate / 2 * 4)); // half a second heard
    QCOMPARE(waveOutReset(player.Device()), MMSYSERR_NOERROR);
    MMTIME time;
    QCOMPARE(waveOutGetPosition(player.Device(), &time, sizeof time), MMSYSERR_NOERROR);
    QCOMPARE(time.cb, std::uint64_t(0));
    QVERIFY(player.Play(sound, middle, middle + rate));
    QTest::qWait(300);
    const std::vector<std::int16_t> samples = heard.end();
    const auto breaks = PulseSource::BreaksHeard(samples);
    QVERIFY2(breaks.size() == 1, PulseSource::Describe(breaks).constData());
    QVERIFY(breaks.front().after.has_value());
    QCOMPARE(*breaks.front().after, quint16(middle));
    // The reset came when the position told half a second heard: the last frame heard before
    // the jump is that one, as near as the position is to what is heard (a tenth of a second, and
    // the test's own poll of 5 ms).
    const int before = breaks.front().before;
    qInfo("the position told %d frames heard; the monitor heard %d", rate / 2, before);
    QVERIFY2(std::abs(before - rate / 2) <= rate / 10 + rate / 200,
             qPrintable(QString::number(before)));
}

// With the server stopped there is no output device: a clear code, and nothing opened.
void TestWaveOutPulse::theDeviceWithNoServer() {
    QVERIFY(PulseSource::ControlServer("stop"));
    const struct Restart {
        ~Restart() { PulseSource::ControlServer("start"); }
    } restart;
    QCOMPARE(waveOutGetNumDevs(), 0u);
    HWAVEOUT device = nullptr;
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    QCOMPARE(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    QCOMPARE(device, nullptr);
}

QTEST_GUILESS_MAIN(TestWaveOutPulse)
#include "tst_wave_out_pulse.moc"
