// The watch that tells sound lost on its way from a sound server, on made-up timelines: a device
// that delivers every 20 ms, late or early, from a clock a little off ours, with the reader frozen
// now and then while the server keeps some of what comes meanwhile and drops the rest.
#include "platform/wave_in/lost_sound_watch.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using Clock = LostSoundWatch::Clock;
using std::chrono::duration;
using std::chrono::duration_cast;

constexpr std::uint32_t bytesPerSecond = 44100 * 4;
constexpr double period = 0.020;

// A reader's freeze: from `at` for `length` seconds, of which the server keeps `kept` seconds of
// sound (the rest is lost), handed over at the thaw in fragments of one period.
struct Freeze {
    double at;
    double length;
    double kept;
};

struct Timeline {
    double seconds = 30;
    double jitter = 0;    // each delivery up to this much later than its period's end
    double slowerPpm = 0; // the device's clock against ours
    std::vector<Freeze> freezes;
    double restartAt = -1; // the device stopped for two seconds here, then started again
};

// Plays the timeline into a watch; the losses it told.
int LossesTold(const Timeline &timeline) {
    LostSoundWatch watch(bytesPerSecond);
    const Clock::time_point start{};
    const auto at = [&](double seconds) {
        return start + duration_cast<Clock::duration>(duration<double>(seconds));
    };
    std::minstd_rand random(7);
    std::uniform_real_distribution<double> late(0, timeline.jitter);
    const double speed = 1 - timeline.slowerPpm / 1e6;
    const std::size_t periodBytes = std::size_t(std::lround(period * speed * bytesPerSecond));
    int told = 0;
    const auto read = [&](double when, std::size_t bytes) {
        told += watch.Read(at(when), bytes);
    };

    std::size_t next = 0; // the next freeze
    for (double t = period; t < timeline.seconds; t += period) {
        if (timeline.restartAt >= 0 && t >= timeline.restartAt && t < timeline.restartAt + 2) {
            if (t < timeline.restartAt + period)
                watch.Restart();
            continue;
        }
        if (next < timeline.freezes.size() && t >= timeline.freezes[next].at) {
            const Freeze &freeze = timeline.freezes[next++];
            const double thaw = freeze.at + freeze.length;
            double kept = std::min(freeze.kept, freeze.length);
            for (double when = thaw; kept > 0; when += 0.001, kept -= period)
                read(when, periodBytes);
            t = thaw;
            continue;
        }
        read(t + late(random), periodBytes);
    }
    return told;
}

} // namespace

Q_DECLARE_METATYPE(Timeline)

class TestLostSoundWatch : public QObject {
    Q_OBJECT

private slots:
    void tellsEachLossAndNothingElse_data();
    void tellsEachLossAndNothingElse();
};

void TestLostSoundWatch::tellsEachLossAndNothingElse_data() {
    QTest::addColumn<Timeline>("timeline");
    QTest::addColumn<int>("losses");
    QTest::newRow("steady") << Timeline{} << 0;
    QTest::newRow("deliveries up to 150 ms late") << Timeline{.jitter = 0.150, .freezes = {}} << 0;
    QTest::newRow("device clock 0.3 % slow, ten minutes")
        << Timeline{.seconds = 600, .jitter = 0.010, .slowerPpm = 3000, .freezes = {}} << 0;
    QTest::newRow("frozen 1.5 s, all of it kept")
        << Timeline{.jitter = 0.010, .freezes = {{10, 1.5, 1.5}}} << 0;
    QTest::newRow("frozen 2.1 s, 2 s kept: 100 ms lost is within the allowance")
        << Timeline{.jitter = 0.010, .freezes = {{10, 2.1, 2.0}}} << 0;
    QTest::newRow("frozen 4 s, 2.2 s kept")
        << Timeline{.jitter = 0.010, .freezes = {{10, 4, 2.2}}} << 1;
    QTest::newRow("frozen 4 s, one period kept")
        << Timeline{.jitter = 0.010, .freezes = {{10, 4, period}}} << 1;
    QTest::newRow("two losses") << Timeline{.seconds = 40,
                                            .jitter = 0.010,
                                            .freezes = {{10, 4, 1}, {25, 5, 2}}}
                                << 2;
    QTest::newRow("a loss on a slow clock, an hour in")
        << Timeline{.seconds = 3700, .jitter = 0.010, .slowerPpm = 3000, .freezes = {{3600, 4, 2}}}
        << 1;
    QTest::newRow("stopped for 2 s and started again")
        << Timeline{.jitter = 0.010, .freezes = {}, .restartAt = 12} << 0;
}

void TestLostSoundWatch::tellsEachLossAndNothingElse() {
    QFETCH(Timeline, timeline);
    QFETCH(int, losses);
    QCOMPARE(LossesTold(timeline), losses);
}

QTEST_GUILESS_MAIN(TestLostSoundWatch)
#include "tst_lost_sound_watch.moc"
