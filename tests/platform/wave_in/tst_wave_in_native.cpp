// What the wave-input layer does on the sound server's own protocol beyond what every backend
// does: its streams tell the server who they are, in the format asked for, one thread serves every
// device, and sound that the server drops for a process that has not read in time is counted as an
// overrun.
#include "platform/wave_in/wave_in.h"
#include "tests/platform/wave_in/wave_in_probe.h"
#include "tests/support/pulse_source.h"
#include "tests/support/scoped_env.h"

#include <QtTest>

#include <atomic>
#include <cmath>
#include <numbers>

#include <unistd.h>

namespace {

constexpr int rate = 44100;
constexpr int frameBytes = 4;
constexpr int firstSoundTimeoutMs = 10000;
constexpr int toldWithinMs = 2000;

// pactl's answer; empty when it failed.
QString Pactl(const QStringList &arguments) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), arguments);
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return {};
    const QString out = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
    return out.isEmpty() ? QStringLiteral("ok") : out;
}

// The number of the device the system calls `id` in a count made now; -1 for none.
int NumberOf(const std::string &id) {
    const std::uint32_t count = waveInGetNumDevs();
    for (std::uint32_t n = 0; n < count; ++n) {
        WAVEINCAPS caps;
        if (waveInGetDevCaps(n, &caps, sizeof caps) == MMSYSERR_NOERROR && caps.szId == id)
            return int(n);
    }
    return -1;
}

WAVEINCAPS StreamCaps(HWAVEIN device) {
    WAVEINCAPS caps;
    if (waveInGetStreamDevCaps(device, &caps, sizeof caps) != MMSYSERR_NOERROR)
        caps.szId = "(failed)";
    return caps;
}

// What `pactl list source-outputs` says of each capture stream of this process open now.
QStringList OwnSourceOutputs() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("list"), QStringLiteral("source-outputs")});
    if (!pactl.waitForFinished(5000))
        return {};
    const QString self = QStringLiteral("application.process.id = \"%1\"").arg(getpid());
    QStringList own;
    for (const QString &block : QString::fromUtf8(pactl.readAllStandardOutput())
                                    .split(QStringLiteral("Source Output #"), Qt::SkipEmptyParts)) {
        if (block.contains(self))
            own += block;
    }
    return own;
}

// The sample format the server lists for the one capture stream of this process, e.g. "u8".
QString ListedSampleFormat(const QString &listed) {
    static const QRegularExpression spec(QStringLiteral("Sample Specification: (\\S+) "));
    const QRegularExpressionMatch match = spec.match(listed);
    return match.hasMatch() ? match.captured(1) : QString();
}

// How one channel of captured sound fits a sine of `hz`: the least-squares line through the
// samples of offset + a sin + b cos, its amplitude, and the share of samples within `tolerance`
// of it.
struct SineFit {
    double offset = 0;
    double amplitude = 0;
    double withinTolerance = 0;
};

SineFit FitSine(const std::vector<double> &samples, int samplesPerSec, double hz,
                double tolerance) {
    // The normal equations of the three-term fit, solved by Cramer's rule.
    double m[3][3] = {};
    double v[3] = {};
    const auto terms = [&](std::size_t n) {
        const double phase = 2 * std::numbers::pi * hz * double(n) / samplesPerSec;
        return std::array<double, 3>{1.0, std::sin(phase), std::cos(phase)};
    };
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const auto t = terms(n);
        for (int i = 0; i < 3; ++i) {
            v[i] += t[i] * samples[n];
            for (int j = 0; j < 3; ++j)
                m[i][j] += t[i] * t[j];
        }
    }
    const auto det = [](const double(&a)[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double whole = det(m);
    double x[3] = {};
    for (int k = 0; k < 3; ++k) {
        double replaced[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                replaced[i][j] = j == k ? v[i] : m[i][j];
        x[k] = det(replaced) / whole;
    }
    std::size_t close = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const auto t = terms(n);
        const double fitted = x[0] * t[0] + x[1] * t[1] + x[2] * t[2];
        if (std::abs(samples[n] - fitted) <= tolerance)
            ++close;
    }
    return {x[0], std::hypot(x[1], x[2]), double(close) / double(samples.size())};
}

} // namespace

class TestWaveInNative : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void streamsTellTheServerWhoTheyAre_data();
    void streamsTellTheServerWhoTheyAre();
    void eightBitSoundIsUnsignedBytes_data();
    void eightBitSoundIsUnsignedBytes();
    void oneThreadServesEveryDevice();
    void soundTheServerDroppedIsAnOverrunAndCaptureGoesOn();
    void devicesAreNamedAndTheirChangesTold();
};

void TestWaveInNative::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's sound server (tests/run_suite.sh)");
}

void TestWaveInNative::streamsTellTheServerWhoTheyAre_data() {
    QTest::addColumn<QByteArray>("audio");
    QTest::addColumn<bool>("own");
    QTest::newRow("the server's own protocol") << QByteArray() << true;
    QTest::newRow("TINGLAN_AUDIO=alsa: through ALSA's plugin") << QByteArray("alsa") << false;
}

// The desktop's sound settings list the recorder by name, as a production stream, not as an ALSA
// plug-in; and TINGLAN_AUDIO=alsa is heeded even with a server that answers.
void TestWaveInNative::streamsTellTheServerWhoTheyAre() {
    QFETCH(QByteArray, audio);
    QFETCH(bool, own);
    const ScopedEnv chosen("TINGLAN_AUDIO", audio.isEmpty() ? QByteArray() : audio);
    QVERIFY(OwnSourceOutputs().isEmpty());
    RequeuingCapture capture(PcmFormat(1, 11025, 16));
    QCOMPARE(capture.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(capture.Start(), MMSYSERR_NOERROR);
    const QStringList listed = OwnSourceOutputs();
    capture.Close();
    QCOMPARE(listed.size(), 1);
    qInfo("%s", qPrintable(listed.front()));
    const QStringList ours = {QStringLiteral("application.name = \"汀岚音频录音软件\""),
                              QStringLiteral("application.icon_name = \"tinglan-recorder\""),
                              QStringLiteral("media.role = \"production\"")};
    for (const QString &property : ours)
        QVERIFY2(listed.front().contains(property) == own, qPrintable(property));
    QTRY_VERIFY(OwnSourceOutputs().isEmpty());
}

void TestWaveInNative::eightBitSoundIsUnsignedBytes_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("samplesPerSec");
    QTest::newRow("mono, 8000 Hz") << 1 << 8000;
    QTest::newRow("stereo, 44100 Hz") << 2 << 44100;
}

// 8 bits a sample is unsigned PCM: silence at 128, the tone's half of full scale swinging 64 either
// side, every sample on the sine. A-law (or any other 8-bit coding) has its silence elsewhere and
// its steps not in proportion, and the server lists the stream's format as it took it.
void TestWaveInNative::eightBitSoundIsUnsignedBytes() {
    QFETCH(int, channels);
    QFETCH(int, samplesPerSec);
    constexpr double hz = 440;
    constexpr double seconds = 1;
    PulseSource::Playback playback(PulseSource::ToneWav(rate, 12, hz));
    QVERIFY(playback.waitStarted());
    RequeuingCapture capture(PcmFormat(channels, samplesPerSec, 8));
    QCOMPARE(capture.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(capture.Start(), MMSYSERR_NOERROR);
    const QStringList listed = OwnSourceOutputs();
    // The tone, after the first sound and whatever came before it.
    const qsizetype second = qsizetype(samplesPerSec * channels * seconds);
    QVERIFY(capture.WaitFor(1, firstSoundTimeoutMs));
    const qsizetype from = capture.Sound().size() + second / 4;
    QVERIFY(capture.WaitFor(from + second, 5000));
    capture.Close();
    const QByteArray sound = capture.Sound().mid(from, second);
    // Half of full scale. PulseAudio mixes the two channels down to mono as their mean; PipeWire
    // adds them at -3 dB each, which leaves a tone on both √2 times as loud.
    const bool mixedUp = channels == 1 && PulseSource::ServerName() == QLatin1String("pipewire");
    const double swing = mixedUp ? 64 * std::numbers::sqrt2 : 64;
    for (int channel = 0; channel < channels; ++channel) {
        std::vector<double> samples;
        for (qsizetype k = channel; k < sound.size(); k += channels)
            samples.push_back(double(static_cast<unsigned char>(sound[k])));
        const SineFit fit = FitSine(samples, samplesPerSec, hz, 3);
        qInfo("channel %d: offset %.2f, amplitude %.2f, %.1f %% of the samples within 3 of the "
              "sine",
              channel, fit.offset, fit.amplitude, 100 * fit.withinTolerance);
        QVERIFY2(std::abs(fit.offset - 128) < 2, "silence is not at 128");
        QVERIFY2(std::abs(fit.amplitude - swing) < 4, "the tone does not swing as far as played");
        QVERIFY2(fit.withinTolerance > 0.95, "the samples do not follow the tone");
    }
    QCOMPARE(listed.size(), 1);
    QCOMPARE(ListedSampleFormat(listed.front()), QStringLiteral("u8"));
}

// The recorder's stream and the tap's get their notices from one thread, not one each: no second
// thread wakes for every period.
void TestWaveInNative::oneThreadServesEveryDevice() {
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, 12));
    QVERIFY(playback.waitStarted());
    RequeuingCapture recorder(PcmFormat(2, rate, 16));
    RequeuingCapture tap(PcmFormat(1, 11025, 16), 0);
    QCOMPARE(recorder.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(tap.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(recorder.Start(), MMSYSERR_NOERROR);
    QCOMPARE(tap.Start(), MMSYSERR_NOERROR);
    QVERIFY(recorder.WaitFor(rate * frameBytes, firstSoundTimeoutMs));
    QVERIFY(tap.WaitFor(11025 * 2 / 2, 2000));
    recorder.Close();
    tap.Close();
    const auto notices = recorder.Log().Notices();
    const auto tapNotices = tap.Log().Notices();
    QVERIFY(notices.size() > 10 && tapNotices.size() > 3);
    const std::thread::id driver = notices.front().thread;
    QVERIFY(driver != std::this_thread::get_id());
    for (const auto &log : {notices, tapNotices}) {
        for (const NoticeLog::Notice &notice : log) {
            if (notice.message != WIM_CLOSE)
                QVERIFY(notice.thread == driver);
        }
    }
    const QByteArray witnessed = playback.witnessed();
    QVERIFY2(FrameCountBreaks(recorder.Sound(), witnessed) == 0,
             DescribeBreaks(recorder.Sound(), witnessed).constData());
}

// A process frozen for longer than the server keeps sound for it loses some: the server drops it
// without a word, and the layer must still count it, as ALSA's overrun is counted, and capture on.
void TestWaveInNative::soundTheServerDroppedIsAnOverrunAndCaptureGoesOn() {
    constexpr double freezeSeconds = 4; // the server keeps two seconds, or less
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, 20));
    QVERIFY(playback.waitStarted());
    RequeuingCapture capture(PcmFormat(2, rate, 16));
    QCOMPARE(capture.Opened(), MMSYSERR_NOERROR);
    QCOMPARE(capture.Start(), MMSYSERR_NOERROR);
    QVERIFY(capture.WaitFor(rate * frameBytes, firstSoundTimeoutMs));
    const std::uint64_t overrunsBefore = waveInOverrunCount();

    QVERIFY(FreezeSelf(freezeSeconds));
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= freezeSeconds * 1000, 10000);
    const qsizetype thawed = capture.Sound().size();
    QTRY_COMPARE_WITH_TIMEOUT(waveInOverrunCount() - overrunsBefore, std::uint64_t{1}, 5000);
    QVERIFY2(capture.WaitFor(thawed + 2 * rate * frameBytes, 5000), "capture stopped");
    capture.Close();
    QCOMPARE(waveInOverrunCount() - overrunsBefore, std::uint64_t{1});
    QVERIFY2(FrameCountBreaks(capture.Sound(), playback.witnessed()) > 0,
             "no sound was lost: the freeze was too short");
}

// A sink of the test's own: its monitor is listed, named after the sink, and counted; a stream on
// it is told (WIM_DEVICECHANGE, on the driver thread) when the monitor is muted and when the sink
// goes and the server moves the stream, which goes on from the other source. The devices notice
// comes for the sink plugged in and for it gone; a number of the gone device opens nothing.
void TestWaveInNative::devicesAreNamedAndTheirChangesTold() {
    std::atomic<int> devicesNotices{0};
    waveInSetDevicesNotice([&devicesNotices] { ++devicesNotices; });
    const QString module =
        Pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
               QStringLiteral("sink_name=tinglan_layer"),
               QStringLiteral("sink_properties=device.description=TinglanLayer")});
    QVERIFY(!module.isEmpty());
    const std::string monitor = "tinglan_layer.monitor";
    QTRY_VERIFY_WITH_TIMEOUT(NumberOf(monitor) >= 0, toldWithinMs);
    QTRY_VERIFY_WITH_TIMEOUT(devicesNotices > 0, toldWithinMs);
    const int number = NumberOf(monitor);
    WAVEINCAPS caps;
    QCOMPARE(waveInGetDevCaps(std::uint32_t(number), &caps, sizeof caps), MMSYSERR_NOERROR);
    QCOMPARE(caps.dwKind, WAVEIN_MONITOR);
    QCOMPARE(caps.szMonitorOf, std::string("TinglanLayer"));
    QVERIFY(!caps.fMuted);
    WAVEINCAPS chosen;
    QCOMPARE(waveInGetDevCaps(WAVE_MAPPER, &chosen, sizeof chosen), MMSYSERR_NOERROR);
    QVERIFY(chosen.szId != monitor);

    const WAVEFORMATEX format = PcmFormat(1, 11025, 16);
    NoticeLog log;
    HWAVEIN device = nullptr;
    QCOMPARE(log.Open(&device, format, std::uint32_t(number)), MMSYSERR_NOERROR);
    BufferSet buffers(std::vector<std::uint32_t>(2, format.nAvgBytesPerSec * 30));
    QCOMPARE(buffers.QueueAllAndStart(device), MMSYSERR_NOERROR);
    QCOMPARE(StreamCaps(device).szId, monitor);

    QVERIFY(!Pactl({QStringLiteral("set-source-mute"), QString::fromStdString(monitor),
                    QStringLiteral("1")})
                 .isEmpty());
    QVERIFY(log.WaitFor(WIM_DEVICECHANGE, 1, toldWithinMs));
    QVERIFY(StreamCaps(device).fMuted);
    QCOMPARE(StreamCaps(device).szId, monitor);

    const int noticesBefore = devicesNotices;
    QVERIFY(!Pactl({QStringLiteral("unload-module"), module}).isEmpty());
    QVERIFY(log.WaitFor(WIM_DEVICECHANGE, 2, toldWithinMs));
    const WAVEINCAPS now = StreamCaps(device);
    QVERIFY(!now.szId.empty());
    QVERIFY(now.szId != monitor);
    QVERIFY(!now.fMuted);
    QTRY_VERIFY_WITH_TIMEOUT(devicesNotices > noticesBefore, toldWithinMs);
    for (const NoticeLog::Notice &notice : log.Notices())
        QVERIFY(notice.message != WIM_DEVICECHANGE || notice.header == nullptr);
    MMTIME moved;
    QCOMPARE(waveInGetPosition(device, &moved, sizeof moved), MMSYSERR_NOERROR);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            MMTIME later;
            return waveInGetPosition(device, &later, sizeof later) == MMSYSERR_NOERROR &&
                   later.cb > moved.cb;
        }(),
        firstSoundTimeoutMs);
    QCOMPARE(waveInReset(device), MMSYSERR_NOERROR);
    QCOMPARE(buffers.UnprepareAndClose(device), MMSYSERR_NOERROR);
    waveInSetDevicesNotice({});

    // The count that listed it is the one the numbers go by: its number now opens nothing.
    HWAVEIN gone = nullptr;
    QCOMPARE(waveInOpen(&gone, std::uint32_t(number), &format, 0, 0, CALLBACK_NULL),
             MMSYSERR_BADDEVICEID);
    QCOMPARE(NumberOf(monitor), -1);
}

QTEST_GUILESS_MAIN(TestWaveInNative)
#include "tst_wave_in_native.moc"
