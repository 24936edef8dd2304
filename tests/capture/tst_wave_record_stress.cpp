// The recorder's commands in quick cycles while the device delivers buffers as fast as it can:
// on ALSA's file plugin (a real driver thread, unpaced) and on the scripted device fed from a
// thread of its own. Every saved file must still be an unbroken run of what the device gave.
#include "capture/wave_record.h"
#include "platform/wave_in/scripted_wave_in.h"
#include "tests/capture/capture_checks.h"
#include "tests/capture/window_save.h"
#include "tests/support/alsa_file_source.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {
constexpr int cycles = 40;
constexpr qsizetype sourceBytes = 64 << 20;
constexpr int patienceMs = 20000;

// One cycle: start, then pauses, continues, stops and saves in an order the seed picks, with
// a save at the end (during the recording or after a stop).
class Cycler {
public:
    Cycler(WaveRecord &recorder, const QTemporaryDir &dir, quint32 seed)
        : m_recorder(recorder)
        , m_dir(dir)
        , m_random(seed) {}

    // Runs one cycle; on success `wav` is the file it saved, holding at least the bytes the
    // device had captured when the take was last looked at, otherwise the answer says what went
    // wrong.
    QString Run(int cycle, WavFile &wav) {
        if (m_recorder.start() != 1)
            return QStringLiteral("start failed");
        for (int step = 0; step < 3; ++step) {
            if (!WaitForSomeSound())
                return QStringLiteral("no sound came");
            if (m_recorder.pause() != 1)
                return QStringLiteral("pause failed");
            if (m_random.bounded(2) == 0)
                QThread::usleep(m_random.bounded(2000));
            if (m_recorder.continueRecording() != 1)
                return QStringLiteral("continue failed");
        }
        // The position counts what the device has put into buffers since the start; the take
        // keeps all of it, and the stop or the save may add a little more.
        const qint64 seen = m_recorder.bytePosition();
        if (m_random.bounded(2) == 0 && m_recorder.stop() != 1)
            return QStringLiteral("stop failed");
        const QString path = m_dir.filePath(QStringLiteral("cycle%1.wav").arg(cycle));
        if (SaveAsTheWindowDoes(m_recorder, path) != 1)
            return QStringLiteral("save failed");
        if (m_recorder.isRecording() != 0 || m_recorder.bytePosition() != -1)
            return QStringLiteral("still recording after the save");
        wav = ReadWav(path);
        if (!wav.valid)
            return QStringLiteral("not a WAV file");
        if (wav.data.size() < seen)
            return QStringLiteral("%1 bytes saved of the %2 captured")
                .arg(wav.data.size())
                .arg(seen);
        return QString();
    }

private:
    bool WaitForSomeSound() {
        const qint64 from = std::max<qint64>(m_recorder.bytePosition(), 0);
        const qint64 wanted = from + 1 + m_random.bounded(16384);
        QElapsedTimer waited;
        waited.start();
        // Asked over and over while buffers come back, as the waveform timer asks. Its answer
        // is not looked at: it may be 0 for a moment when both buffers are back before their
        // completions have run.
        while (m_recorder.bytePosition() < wanted) {
            m_recorder.isRecording();
            if (waited.hasExpired(patienceMs))
                return false;
            QThread::yieldCurrentThread();
        }
        return true;
    }

    WaveRecord &m_recorder;
    const QTemporaryDir &m_dir;
    QRandomGenerator m_random;
};

} // namespace

class TestWaveRecordStress : public QObject {
    Q_OBJECT

private slots:
    void cyclesOnTheFilePlugin();
    void cyclesOnTheScriptedDeviceFedFromAnotherThread();
};

void TestWaveRecordStress::cyclesOnTheFilePlugin() {
    const QByteArray source = KnownBytes(sourceBytes);
    AlsaFileSource alsa(source);
    QTemporaryDir dir;
    WaveRecord recorder;
    QCOMPARE(recorder.setFormat(2, 44100, 16), 1);
    Cycler cycler(recorder, dir, 1);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        WavFile wav;
        const QString failure = cycler.Run(cycle, wav);
        QVERIFY2(failure.isEmpty(),
                 qPrintable(QStringLiteral("cycle %1: %2").arg(cycle).arg(failure)));
        QVERIFY2(IsStartOf(wav.data, source), qPrintable(QStringLiteral("cycle %1").arg(cycle)));
    }
}

void TestWaveRecordStress::cyclesOnTheScriptedDeviceFedFromAnotherThread() {
    ScriptedWaveIn device;
    QTemporaryDir dir;
    {
        WaveRecord recorder;
        QCOMPARE(recorder.setFormat(1, 8000, 8), 1);
        std::atomic<bool> feeding{true};
        // The scripted device delivers only while started, and counts from 0 on every open.
        std::thread feeder([&] {
            while (feeding.load()) {
                if (device.Deliver(1500) == 0)
                    std::this_thread::yield();
            }
        });
        Cycler cycler(recorder, dir, 2);
        for (int cycle = 0; cycle < cycles; ++cycle) {
            WavFile wav;
            QString failure = cycler.Run(cycle, wav);
            if (failure.isEmpty() && wav.data != CounterBytes(0, wav.data.size()))
                failure = QStringLiteral("not an unbroken run of the counter");
            if (!failure.isEmpty()) {
                feeding = false;
                feeder.join();
                QFAIL(qPrintable(QStringLiteral("cycle %1: %2").arg(cycle).arg(failure)));
            }
        }
        feeding = false;
        feeder.join();
    }
    QCOMPARE(device.OpenDevices(), 0);
}

QTEST_MAIN(TestWaveRecordStress)
#include "tst_wave_record_stress.moc"
