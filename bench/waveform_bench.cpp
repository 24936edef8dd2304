// The cost of one waveform tick and its repaint, on the real chart in its frame inside a shown
// window: with the tap open on a source that refills its block without pause and a repaint after
// every tick (the worst case: a live block changes between most ticks), and with the tap closed
// (the block stands still, so the chart sees no change and does not repaint).
// With --live: the tap on the default capture device at its own pace instead (a microphone, or a
// sound server with something playing), and the process's CPU share over some seconds: right
// after the tap opens, then while the recorder records 44100 Hz stereo 16-bit from the same
// device, with the waveform timer ticking at the timer's shortest period and without it.
// Run under an X server (DISPLAY) or with QT_QPA_PLATFORM=offscreen.
// usage: waveform_bench [ticks] | waveform_bench --live [seconds]
#include "capture/wave_record.h"
#include "platform/forms/line_chart.h"
#include "platform/forms/timer.h"
#include "tests/waveform/waveform_fixtures.h"
#include "waveform/chart_feed.h"
#include "waveform/wave_in_form.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr int defaultTicks = 2000;
constexpr double goalMs = 1.0;
constexpr qsizetype sourceBytes = 64 << 20;
constexpr int defaultLiveSeconds = 10;

// The default capture device becomes ALSA's file plugin reading random bytes.
bool UseFileSource(const QTemporaryDir &dir) {
    QFile raw(dir.filePath(QStringLiteral("source.raw")));
    if (!raw.open(QIODevice::WriteOnly))
        return false;
    std::mt19937 random(1);
    QByteArray bytes(sourceBytes, Qt::Uninitialized);
    for (auto &byte : bytes)
        byte = char(random());
    raw.write(bytes);
    raw.close();
    QFile config(dir.filePath(QStringLiteral("asound.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write("pcm.null { type null }\n"
                 "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
                 QFile::encodeName(raw.fileName()) + "\" format \"raw\" }\n");
    config.close();
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(config.fileName()));
    qputenv("TINGLAN_AUDIO", "alsa"); // the file plugin, even where a sound server answers
    return true;
}

struct Figures {
    double median, mean, p99, max;
};

Figures Summarise(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    double sum = 0;
    for (double m : micros)
        sum += m;
    return {micros[micros.size() / 2], sum / double(micros.size()),
            micros[micros.size() * 99 / 100], micros.back()};
}

void Print(const char *what, const Figures &f) {
    std::printf("  %-34s median %7.1f us  mean %7.1f us  p99 %7.1f us  max %7.1f us\n", what,
                f.median, f.mean, f.p99, f.max);
}

// Each round: the tick's 6145 calls (the recorder asked, 2048 samples read, 4096 chart sets),
// then the return to the event loop that paints the chart and hands it to the window system.
// The recorder can't record the unpaced source (it would keep hundreds of megabytes a second),
// so the tick's copy is called after asking it.
void Measure(const char *title, ChartFeed &feed, WaveRecord &recorder, LineChart &chart,
             bool repaintEveryTick, int ticks) {
    std::vector<double> calls, repaint, total;
    PaintCounter paints(chart);
    QElapsedTimer timer;
    for (int i = 0; i < ticks; ++i) {
        timer.start();
        volatile int recording = recorder.isRecording();
        (void)recording;
        feed.copyBlock();
        const qint64 afterCalls = timer.nsecsElapsed();
        if (repaintEveryTick)
            chart.update();
        QCoreApplication::processEvents();
        const qint64 afterPaint = timer.nsecsElapsed();
        calls.push_back(double(afterCalls) / 1000);
        repaint.push_back(double(afterPaint - afterCalls) / 1000);
        total.push_back(double(afterPaint) / 1000);
    }
    std::printf("%s (%d ticks, %d repaints)\n", title, ticks, paints.count);
    Print("6145 calls", Summarise(calls));
    Print("repaint", Summarise(repaint));
    const Figures whole = Summarise(total);
    Print("tick + repaint", whole);
    std::printf("  goal <= %.1f ms per tick: %s (mean)\n", goalMs,
                whole.mean <= goalMs * 1000 ? "met" : "NOT met");
    // The waveform timer ticks once a frame of the screen at the most.
    const int periodMs = Timer::shortestPeriod();
    std::printf("  at a tick every %d ms: %.2f %% of one core\n", periodMs,
                whole.mean / 10.0 / periodMs);
}

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The share of one core that the whole process takes while the event loop runs for `seconds`,
// the waveform timer ticking or not.
void MeasureLive(const char *title, ChartFeed &feed, LineChart &chart, bool ticking, int seconds) {
    PaintCounter paints(chart);
    QTimer waveformTimer;
    waveformTimer.setTimerType(Qt::PreciseTimer);
    int ticks = 0;
    QObject::connect(&waveformTimer, &QTimer::timeout, [&] {
        feed.tick();
        ++ticks;
    });
    if (ticking)
        waveformTimer.start(Timer::shortestPeriod());
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = ProcessCpuSeconds();
    loop.exec();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    std::printf("%s: %.2f %% of one core over %.1f s (%d ticks, %d repaints)\n", title,
                100 * cpu / elapsed, elapsed, ticks, paints.count);
}

} // namespace

int main(int argc, char *argv[]) {
    const bool live = argc > 1 && std::strcmp(argv[1], "--live") == 0;
    const char *count = argc > (live ? 2 : 1) ? argv[live ? 2 : 1] : nullptr;
    QTemporaryDir dir;
    if (!live && (!dir.isValid() || !UseFileSource(dir))) {
        std::fprintf(stderr, "no temporary folder for the source\n");
        return 1;
    }
    QApplication app(argc, argv);

    QWidget window;
    window.resize(345, 307);
    QFrame frame(&window);
    frame.setFrameShape(QFrame::Box);
    frame.setGeometry(7, 50, 325, 190);
    LineChart chart(&frame);
    chart.setGeometry(-46, 1, 389, 189);
    WaveInForm tap(&window);
    tap.setGeometry(-100, -100, 10, 10);
    WaveRecord recorder(&window);
    recorder.setGeometry(-100, -100, 10, 10);
    ChartFeed feed(chart, tap, recorder);
    window.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    feed.setUp();
    // The set-up leaves the tap closed: the recording commands open it with each take.
    tap.open();
    if (!tap.isOpen()) {
        std::fprintf(stderr, "the tap did not open\n");
        return 1;
    }
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
    if (live) {
        const int seconds = count ? std::max(1, std::atoi(count)) : defaultLiveSeconds;
        // The first seconds after the device opens are measured apart: they are not steady.
        MeasureLive("tap just opened, not recording", feed, chart, false, seconds);
        recorder.setFormat(2, 44100, 16);
        if (recorder.start() != 1) {
            std::fprintf(stderr, "the recorder did not start\n");
            return 1;
        }
        MeasureLive("recording, waveform timer every frame", feed, chart, true, seconds);
        MeasureLive("recording, no waveform timer", feed, chart, false, seconds);
        recorder.stop();
        return 0;
    }
    const int ticks = count ? std::max(1, std::atoi(count)) : defaultTicks;
    Measure("tap running, repaint after every tick", feed, recorder, chart, true, ticks);
    feed.closeHandler();
    Measure("tap closed, block standing still", feed, recorder, chart, false, ticks);
    return 0;
}
