// The level meter and the word on silence through the real window, in real time: the test run's
// sound server plays sound made by sox into its null sink, whose monitor the recorder and its tap
// capture.
#include "platform/forms/level_meter.h"
#include "tests/support/meter_reading.h"
#include "tests/support/pulse_source.h"
#include "tests/support/widget_picture.h"
#include "tests/support/window_driver.h"
#include "waveform/wave_in_form.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <optional>

namespace {

constexpr int rate = 44100;
// The monitor hands over its first sound up to about two seconds after a capture starts.
constexpr int firstSoundPatienceMs = 8000;
const QString silentStartText =
    QStringLiteral("已经录了 10 秒，但是没有声音。请检查麦克风是否插好、是否静音。");

// A WAV image that sox makes from `effects` (after "sox -n -r 44100 -c 2 -b 16 FILE").
QByteArray SoxWav(const QStringList &effects) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("made.wav"));
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              QStringList{"-q", "-n", "-r", QString::number(rate), "-c", "2", "-b", "16", path} +
                  effects);
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lets the window run until `done`, or fails after `limitMs`.
bool RunUntil(const std::function<bool()> &done, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.hasExpired(limitMs))
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The value a screen reader is told for `channel`'s bar, through the toolkit's interface.
double AccessibleLevel(LevelMeter &meter, int channel) {
    QAccessibleInterface *whole = QAccessible::queryAccessibleInterface(&meter);
    QAccessibleInterface *bar = whole != nullptr ? whole->child(channel) : nullptr;
    QAccessibleValueInterface *value = bar != nullptr ? bar->valueInterface() : nullptr;
    return value != nullptr ? value->currentValue().toDouble() : qQNaN();
}

QString AccessibleDescription(LevelMeter &meter, int channel) {
    QAccessibleInterface *whole = QAccessible::queryAccessibleInterface(&meter);
    QAccessibleInterface *bar = whole != nullptr ? whole->child(channel) : nullptr;
    return bar != nullptr ? bar->text(QAccessible::Description) : QStringLiteral("(none)");
}

} // namespace

class TestLevelMeterWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void toneAtMinusSixDecibels();
    void clippingToneLightsTheMarkUntilClicked();
    void silenceIsToldOnce();
    void quietSoundIsSound();

private:
    void chooseFormat(const QString &channels, const QString &rate, const QString &bits);

    std::optional<MainWindow> m_window;
};

void TestLevelMeterWindow::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's sound server (tests/run_suite.sh)");
}

void TestLevelMeterWindow::init() {
    m_window.emplace();
    StartAsTheProgramDoes(*m_window);
}

void TestLevelMeterWindow::cleanup() {
    if (m_window && m_window->form().录音控件->isCapturing())
        m_window->form().录音控件->stop();
    m_window.reset();
}

void TestLevelMeterWindow::chooseFormat(const QString &channels, const QString &samplesPerSec,
                                        const QString &bits) {
    const Ui::MainWindow &ui = m_window->form();
    PickWithMouse(ui.组合框1, channels);
    PickWithMouse(ui.组合框2, samplesPerSec);
    PickWithMouse(ui.组合框3, bits);
}

// A tone at half of full scale (-6 dBFS) on both channels of a stereo take: both bars read -6 dB
// to within one, off the screen and through the screen reader's interface; once the take stops
// the meter is empty.
void TestLevelMeterWindow::toneAtMinusSixDecibels() {
    PulseSource::Playback playback(PulseSource::ToneWav(rate, 30));
    QVERIFY(playback.waitStarted());
    chooseFormat(QStringLiteral("立体声双声道"), QStringLiteral("44100Hz"), QStringLiteral("16位"));
    const Ui::MainWindow &ui = m_window->form();
    LevelMeter &meter = *ui.电平表;
    Click(ui.录音按钮);
    QCOMPARE(meter.channelCount(), 2);
    QVERIFY(RunUntil([&] { return meter.level(0) > -20 && meter.level(1) > -20; },
                     firstSoundPatienceMs));
    QTest::qWait(300);
    const QImage shown = Picture(meter);
    const double told[] = {AccessibleLevel(meter, 0), AccessibleLevel(meter, 1)};
    Click(ui.停止按钮);
    const QImage empty = Picture(meter);
    for (int c = 0; c < 2; ++c) {
        const double read = MeterReading(shown, empty, meter, c);
        QVERIFY2(std::abs(read + 6) <= 1,
                 qPrintable(QStringLiteral("channel %1 reads %2 on screen").arg(c).arg(read)));
        QVERIFY2(std::abs(told[c] + 6) <= 1,
                 qPrintable(QStringLiteral("channel %1 told %2").arg(c).arg(told[c])));
        QVERIFY(meter.level(c) < LevelMeter::floorDb); // stopped: nothing measured
    }
    QCOMPARE(MeterReading(empty, empty, meter, 0), LevelMeter::floorDb - 1);
}

// A full-scale sine with 6 dB more gain, after a second at -20 dBFS, into a mono 8-bit take: the
// clip mark is lit in the very wake-up that first shows the loud sound (so within 0.2 s of it),
// not before the loud sound, and stays once the tone has stopped, until the meter is clicked; a
// new take starts with it out.
void TestLevelMeterWindow::clippingToneLightsTheMarkUntilClicked() {
    const QByteArray quiet = SoxWav({"synth", "1", "sine", "440", "gain", "-20"});
    const QByteArray loud = SoxWav({"synth", "2", "sine", "440", "gain", "+6"});
    QVERIFY(!quiet.isEmpty() && !loud.isEmpty());
    QTemporaryDir dir;
    const QString quietPath = dir.filePath(QStringLiteral("quiet.wav"));
    const QString loudPath = dir.filePath(QStringLiteral("loud.wav"));
    const QString bothPath = dir.filePath(QStringLiteral("both.wav"));
    for (const auto &[path, bytes] : {std::pair{quietPath, quiet}, std::pair{loudPath, loud}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QCOMPARE(QProcess::execute(QStringLiteral("sox"), {quietPath, loudPath, bothPath}), 0);
    QFile both(bothPath);
    QVERIFY(both.open(QIODevice::ReadOnly));
    const QByteArray wav = both.readAll();

    chooseFormat(QStringLiteral("单声道"), QStringLiteral("8000Hz"), QStringLiteral("8位"));
    const Ui::MainWindow &ui = m_window->form();
    LevelMeter &meter = *ui.电平表;
    Click(ui.录音按钮);
    QCOMPARE(meter.channelCount(), 1);
    QTest::qWait(2500); // the monitor's first sound, silence before the tone
    PulseSource::Playback playback(wav);
    QVERIFY(playback.waitStarted());
    // Each wake-up for new sound, after the window's own handler has shown it.
    QElapsedTimer clock;
    clock.start();
    qint64 loudAt = -1;
    qint64 litAt = -1;
    bool litWhenLoud = false;
    const QMetaObject::Connection watch =
        connect(ui.录音音波控件, &WaveInForm::newSound, this, [&] {
            if (loudAt < 0 && meter.level(0) > -3) {
                loudAt = clock.elapsed();
                litWhenLoud = meter.clipped(0);
            }
            if (litAt < 0 && meter.clipped(0))
                litAt = clock.elapsed();
        });
    QVERIFY(RunUntil([&] { return meter.level(0) > -30; }, firstSoundPatienceMs));
    const qint64 quietAt = clock.elapsed();
    QVERIFY(!meter.clipped(0));
    QVERIFY(RunUntil([&] { return litAt >= 0 && loudAt >= 0; }, 5000));
    disconnect(watch);
    qInfo("quiet tone shown at %lld ms, the loud one at %lld ms, the clip mark lit at %lld ms",
          quietAt, loudAt, litAt);
    QVERIFY(litWhenLoud);
    QVERIFY2(litAt - loudAt <= 200, qPrintable(QString::number(litAt - loudAt)));
    QVERIFY(ClipMarkLit(Picture(meter), meter, 0));
    QCOMPARE(AccessibleDescription(meter, 0), "削波");

    // The tone ends; the mark stays.
    QVERIFY(playback.waitFinished(10000));
    QVERIFY(RunUntil([&] { return meter.level(0) < LevelMeter::floorDb; }, 5000));
    QTest::qWait(500);
    QVERIFY(meter.clipped(0));
    QVERIFY(ClipMarkLit(Picture(meter), meter, 0));

    QTest::mouseClick(&meter, Qt::LeftButton, {}, meter.barArea(0).center());
    QVERIFY(!meter.clipped(0));
    QVERIFY(!ClipMarkLit(Picture(meter), meter, 0));
    QCOMPARE(AccessibleDescription(meter, 0), "");
    QTest::qWait(300); // silence since: it stays out
    QVERIFY(!meter.clipped(0));

    // It lights again on the next clipping, and a new take puts it out.
    PulseSource::Playback again(loud);
    QVERIFY(again.waitStarted());
    QVERIFY(RunUntil([&] { return meter.clipped(0); }, firstSoundPatienceMs));
    {
        // The take held is let go for the new one.
        const std::shared_ptr<CloseQuestion> question =
            AnswerNextCloseQuestion(QStringLiteral("不保存"));
        Click(ui.录音按钮);
        QVERIFY(question->asked);
    }
    QVERIFY(!meter.clipped(0));
}

// Nothing played into the null sink: the box comes once the take has 10 s of it, and once only.
void TestLevelMeterWindow::silenceIsToldOnce() {
    BoxAnswerer answerer;
    Click(m_window->form().录音按钮);
    QVERIFY(
        RunUntil([&] { return CaptionSeconds(*m_window) >= 9.5; }, firstSoundPatienceMs + 10000));
    QCOMPARE(answerer.boxes, QStringList{});
    QVERIFY(RunUntil([&] { return !answerer.boxes.isEmpty(); }, 3000));
    const double toldAt = CaptionSeconds(*m_window);
    QVERIFY2(toldAt >= 9.9, qPrintable(QString::number(toldAt)));
    QVERIFY(RunUntil([&] { return CaptionSeconds(*m_window) >= 14; }, 8000));
    QCOMPARE(answerer.boxes, QStringList{silentStartText});
    QVERIFY(m_window->form().录音控件->isCapturing()); // the take went on beneath the box
}

// Noise at -50 dBFS is quiet, but it is sound: no box.
void TestLevelMeterWindow::quietSoundIsSound() {
    const QByteArray noise = SoxWav({"synth", "30", "whitenoise", "gain", "-50"});
    QVERIFY(!noise.isEmpty());
    PulseSource::Playback playback(noise);
    QVERIFY(playback.waitStarted());
    BoxAnswerer answerer;
    const Ui::MainWindow &ui = m_window->form();
    Click(ui.录音按钮);
    QVERIFY(RunUntil([&] { return ui.电平表->level(0) > -60; }, firstSoundPatienceMs));
    QVERIFY2(ui.电平表->level(0) < -45, qPrintable(QString::number(ui.电平表->level(0))));
    QVERIFY(RunUntil([&] { return CaptionSeconds(*m_window) >= 12; }, 16000));
    QCOMPARE(answerer.boxes, QStringList{});
}

QTEST_MAIN(TestLevelMeterWindow)
#include "tst_level_meter_window.moc"
