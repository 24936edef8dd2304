// Listening through the real window on the test run's sound server: a stereo 16-bit take of the
// frame-counting source is recorded through the window from the null sink's monitor, the source
// is stopped, and the take is played through 试听 into the same sink while the server's own
// recorder records the monitor. What is heard is the take, frame for frame: played whole, the
// count goes on unbroken from the take's first frame to its last; dragged to the middle while it
// plays, the count resumes at the frame sought; and the position the bar showed when the drag
// came is the frame heard then.
#include "tests/support/pulse_source.h"
#include "tests/support/window_driver.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr double recordSeconds = 4.0;
constexpr double sourceSeconds = 30.0; // outlasts the take
constexpr int patienceMs = 15000;
// When the drag comes, after 试听: past the start, where a position that stalls would show.
constexpr int whilePlayingAfterMs = 1000;

int SinkRate() {
    const int rate = qEnvironmentVariableIntValue("TINGLAN_SOUND_RATE");
    return rate > 0 ? rate : 44100;
}

// The count channel's places where it does not go on by one, as (count before, count after).
std::vector<std::pair<int, int>> Jumps(const std::vector<PulseSource::Break> &breaks) {
    std::vector<std::pair<int, int>> jumps;
    for (const PulseSource::Break &b : breaks)
        jumps.emplace_back(b.before, b.after ? int(*b.after) : -1);
    return jumps;
}

// The count of the first and of the last frame that is not silent; -1 for none.
std::pair<int, int> FirstAndLastCounts(const std::vector<std::int16_t> &samples) {
    const std::size_t frames = samples.size() / 2;
    std::size_t first = 0;
    while (first < frames && samples[2 * first] == 0 && samples[2 * first + 1] == 0)
        ++first;
    std::size_t last = frames;
    while (last > first && samples[2 * (last - 1)] == 0 && samples[2 * (last - 1) + 1] == 0)
        --last;
    if (first == frames)
        return {-1, -1};
    return {quint16(samples[2 * first + 1]), quint16(samples[2 * (last - 1) + 1])};
}

// The first and the last frame heard against the take's: the last the same, the first at most a
// tenth of a second late, since a server's monitor loses up to that much of a stream that starts
// while it is recorded (tests/support/pulse_source.h).
void CheckEnds(const std::pair<int, int> &heard, const std::pair<int, int> &take, int rate) {
    const int late = int(std::uint16_t(heard.first - take.first));
    qInfo("the first frame heard is the take's frame %d", late);
    QVERIFY2(late <= rate / 10, qPrintable(QString::number(late)));
    QCOMPARE(heard.second, take.second);
}

// How many frames the count `heard` lies after the count `expected`, the nearer way round.
int CountDistance(int heard, int expected) {
    return int(std::int16_t(std::uint16_t(heard - expected)));
}

} // namespace

class TestListeningWindowPulse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void theTakeHeardExactly();

private:
    // Plays the take through 试听 while the monitor is recorded; `whilePlaying` runs a second
    // after the click. What the monitor heard, once playing ended by itself.
    std::vector<std::int16_t> PlayAndHear(WindowDriver &driver,
                                          const std::function<void()> &whilePlaying);
    int m_rate = 0;
};

void TestListeningWindowPulse::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's sound server (tests/run_suite.sh)");
    m_rate = SinkRate();
}

std::vector<std::int16_t>
TestListeningWindowPulse::PlayAndHear(WindowDriver &driver,
                                      const std::function<void()> &whilePlaying) {
    const Ui::MainWindow &ui = driver.window().form();
    PulseSource::MonitorRecording heard(m_rate);
    [&] {
        QVERIFY(heard.started());
    }();
    QTest::qWait(300);
    Click(ui.试听按钮);
    [&] {
        QCOMPARE(ui.试听按钮->text(), QStringLiteral("停止试听"));
    }();
    QElapsedTimer waited;
    waited.start();
    bool ran = false;
    while (ui.试听按钮->text() != QStringLiteral("试听") && !waited.hasExpired(patienceMs)) {
        if (!ran && waited.elapsed() >= whilePlayingAfterMs && whilePlaying) {
            whilePlaying();
            ran = true;
        }
        QTest::qWait(10);
    }
    [&] {
        QCOMPARE(ui.试听按钮->text(), QStringLiteral("试听"));
        QCOMPARE(ui.位置滑块->value(), 0);
    }();
    QTest::qWait(300);
    return heard.end();
}

void TestListeningWindowPulse::theTakeHeardExactly() {
    qInfo("on %s at %d Hz", qPrintable(PulseSource::ServerName()), m_rate);
    WindowDriver driver;
    const Ui::MainWindow &ui = driver.window().form();
    ChooseValueWithKeys(ui.组合框1, 2);
    ChooseValueWithKeys(ui.组合框2, m_rate);
    ChooseValueWithKeys(ui.组合框3, 16);

    // The take, from the monitor, while the source plays; then the source is stopped, so that
    // the sink holds nothing but what the window plays.
    std::vector<std::int16_t> take;
    {
        PulseSource::Playback source(PulseSource::FrameCountingWav(m_rate, sourceSeconds));
        QVERIFY(source.waitStarted());
        driver.Record();
        QVERIFY(WaitForPosition(driver.recorder(), qint64(recordSeconds * m_rate) * 4, patienceMs));
        driver.Stop();
        const CTakeSound sound = driver.recorder().takeSound();
        take.resize(std::size_t(sound.Bytes() / 2));
        QCOMPARE(sound.Read(0, take.data(), std::size_t(sound.Bytes())),
                 std::size_t(sound.Bytes()));
        QCOMPARE(PulseSource::CountBreaks(take.data(), take.size() / 2, source.witnessed()), 0);
    }
    const std::size_t takeFrames = take.size() / 2;
    QVERIFY(takeFrames >= std::size_t(recordSeconds * m_rate));
    const auto takeCounts = FirstAndLastCounts(take);
    // A break the server gave the take and its witness alike is the take's own, heard again.
    const auto takeJumps = Jumps(PulseSource::BreaksOf(take.data(), takeFrames));

    // Played whole from the start: every frame of the take, in order, and nothing else.
    {
        const std::vector<std::int16_t> samples = PlayAndHear(driver, {});
        QVERIFY(!QTest::currentTestFailed());
        const auto breaks = PulseSource::BreaksHeard(samples);
        QVERIFY2(Jumps(breaks) == takeJumps, PulseSource::Describe(breaks).constData());
        CheckEnds(FirstAndLastCounts(samples), takeCounts, m_rate);
    }

    // A drag to the middle while it plays, as a user's hand gives it: pressed, moved, let go.
    // The bar is read just after a tick has brought it up to date.
    const int middleMs = int(qint64(takeFrames) * 1000 / m_rate / 2) + 17;
    int shownMs = -1;
    QString labelShown;
    const auto dragToTheMiddle = [&] {
        QSignalSpy moved(ui.位置滑块, &QSlider::valueChanged);
        QVERIFY(moved.wait(1000));
        shownMs = ui.位置滑块->value();
        labelShown = ui.位置标签->text();
        ui.位置滑块->setSliderDown(true);
        ui.位置滑块->setSliderPosition(middleMs);
        ui.位置滑块->setSliderDown(false);
    };
    const std::vector<std::int16_t> samples = PlayAndHear(driver, dragToTheMiddle);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(shownMs > 0 && shownMs < middleMs);
    QCOMPARE(labelShown, PositionText(shownMs, qint64(takeFrames) * 1000 / m_rate));
    const auto breaks = PulseSource::BreaksHeard(samples);
    // The seek's break, and the take's own ones heard again on either side of it.
    QVERIFY2(!breaks.empty(), "no seek heard");
    if (takeJumps.empty())
        QVERIFY2(breaks.size() == 1, PulseSource::Describe(breaks).constData());
    const std::size_t soughtFrame = std::size_t(qint64(middleMs) * m_rate / 1000);
    // The seek's break is the one whose count after it lies nearest the frame sought.
    const int soughtCount = quint16(take[2 * soughtFrame + 1]);
    const PulseSource::Break *seek = nullptr;
    for (const PulseSource::Break &b : breaks) {
        if (b.after && (!seek || std::abs(CountDistance(*b.after, soughtCount)) <
                                     std::abs(CountDistance(*seek->after, soughtCount))))
            seek = &b;
    }
    QVERIFY(seek);
    const int resumedOff = CountDistance(*seek->after, soughtCount);
    const std::size_t shownFrame = std::size_t(qint64(shownMs) * m_rate / 1000);
    const int heardOff = CountDistance(seek->before, quint16(take[2 * shownFrame + 1]));
    qInfo("sought frame %zu: resumed %d frames from it; the bar showed %d ms, the monitor heard "
          "%.1f ms %s it when the drag came",
          soughtFrame, resumedOff, shownMs, std::abs(heardOff) * 1000.0 / m_rate,
          heardOff >= 0 ? "past" : "short of");
    // Within one of the player's pieces, a tenth of a second.
    QVERIFY2(std::abs(resumedOff) <= m_rate / 10, qPrintable(QString::number(resumedOff)));
    QVERIFY2(std::abs(heardOff) <= m_rate / 10, qPrintable(QString::number(heardOff)));
    CheckEnds(FirstAndLastCounts(samples), takeCounts, m_rate);
}

QTEST_MAIN(TestListeningWindowPulse)
#include "tst_listening_window_pulse.moc"
