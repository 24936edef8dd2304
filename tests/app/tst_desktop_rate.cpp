// A take at the rate today's desktops run at, through the real window on a sound server whose null
// sink (and PipeWire's graph) runs at 48000 Hz (tests/with_sound_server_at.sh), on the server's own
// protocol and through ALSA's plugin: nothing is resampled on its way, so a stereo
// 16-bit frame-counting source arrives whole, with no break that the server's own recorder beside
// it does not have too. The take is then saved through the dialog as WAV, FLAC and Opus: the FLAC
// holds the WAV's samples, the Opus the take's length and its tone.
#include "tests/capture/capture_checks.h"
#include "tests/support/file_checks.h"
#include "tests/support/modal_step.h"
#include "tests/support/pulse_source.h"
#include "tests/support/sound_file_checks.h"
#include "tests/support/window_driver.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

constexpr int rate = 48000;
constexpr int frameBytes = 4;
constexpr double playSeconds = 15.0; // still playing when the take stops
constexpr int firstSoundPatienceMs = 8000;
constexpr int takeMs = 5000;
constexpr double toneHz = 440.0; // the source's left channel
constexpr double opusLengthSlack = 0.020;
constexpr double toneSlack = 0.01;
constexpr std::size_t serverBreaksAllowed = 2; // in the whole take

QString Sinks() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("list"), QStringLiteral("sinks"), QStringLiteral("short")});
    pactl.waitForFinished(10000);
    return QString::fromLocal8Bit(pactl.readAllStandardOutput());
}

} // namespace

class TestDesktopRate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void aTakeAt48000HzIsWholeAndSavesAsEachType();
};

void TestDesktopRate::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs a sound server: tests/run_suite.sh runs this test on servers of its own, "
              "started by tests/with_sound_server_at.sh");
    const QString sinks = Sinks();
    QVERIFY2(sinks.contains(QStringLiteral("48000Hz")),
             qPrintable(QStringLiteral("no sink at 48000 Hz:\n") + sinks));
}

void TestDesktopRate::aTakeAt48000HzIsWholeAndSavesAsEachType() {
    WindowDriver user;
    const Ui::MainWindow &form = user.window().form();
    ChooseValueWithKeys(form.组合框1, 2);
    ChooseValueWithKeys(form.组合框2, rate);
    ChooseValueWithKeys(form.组合框3, 16);
    QCOMPARE(form.组合框2->currentText(), QStringLiteral("48000Hz"));
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, playSeconds, toneHz));
    QVERIFY(playback.waitStarted());
    user.Record();
    QVERIFY(WaitForPosition(user.recorder(), 1, firstSoundPatienceMs));
    QTest::qWait(takeMs);
    user.Stop();

    QTemporaryDir dir;
    const QString wavPath = dir.filePath(QStringLiteral("桌面.wav"));
    QString error = user.Save(wavPath).errorText;
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const WavFile wav = ReadWav(wavPath);
    QVERIFY(wav.valid);
    QCOMPARE(int(wav.samplesPerSec), rate);
    QCOMPARE(int(wav.channels), 2);
    const auto *frames = reinterpret_cast<const std::int16_t *>(wav.data.constData());
    const auto frameCount = std::size_t(wav.data.size() / frameBytes);
    QVERIFY2(frameCount >= std::size_t(rate) * takeMs / 1000 * 9 / 10,
             qPrintable(QString::number(frameCount)));
    // A break that the server's own recorder has too is the server's on a loaded machine; but a
    // graph that resamples breaks the count again and again for every client alike: PipeWire's
    // at 44100 Hz did a dozen times in these five seconds.
    const std::vector<PulseSource::Break> beyond =
        PulseSource::BreaksBeyond(frames, frameCount, playback.witnessed());
    QVERIFY2(beyond.empty(), PulseSource::Describe(beyond).constData());
    const std::vector<PulseSource::Break> all = PulseSource::BreaksOf(frames, frameCount);
    qInfo("%zu break(s) of the server's own", all.size());
    QVERIFY2(all.size() <= serverBreaksAllowed, PulseSource::Describe(all).constData());

    // FLAC chosen in the dialog's list for a name with no ending; Opus by the name's ending. No
    // name begins another, which the dialog's completer would offer in its place.
    DialogSteps chooseFlac;
    chooseFlac.beforeEnter = [](QWidget *dialog) {
        ChooseFileType(dialog, FlacType);
    };
    SaveThroughDialog(user.window(), dir.filePath(QStringLiteral("无损")), chooseFlac);
    const DecodedFlac flac = DecodeFlac(dir.filePath(QStringLiteral("无损.flac")), 16);
    QVERIFY2(flac.error.isEmpty(), qPrintable(flac.error));
    QCOMPARE(flac.rate, rate);
    QCOMPARE(flac.channels, 2);
    QVERIFY2(flac.samples == wav.data, qPrintable(DepartureFromSource(flac.samples, wav.data)));

    const QString opusPath = dir.filePath(QStringLiteral("压缩.opus"));
    error = user.Save(opusPath).errorText;
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const OpusFile opus = ReadOpus(opusPath);
    QVERIFY2(opus.error.isEmpty(), qPrintable(opus.error));
    QCOMPARE(opus.channels, 2);
    const double seconds = double(frameCount) / rate;
    QVERIFY2(std::abs(opus.seconds - seconds) <= opusLengthSlack,
             qPrintable(QStringLiteral("%1 s of Opus for %2 s").arg(opus.seconds).arg(seconds)));
    QVERIFY2(std::abs(opus.frequency - toneHz) <= toneHz * toneSlack,
             qPrintable(QStringLiteral("a tone of %1 Hz").arg(opus.frequency)));
}

QTEST_MAIN(TestDesktopRate)
#include "tst_desktop_rate.moc"
