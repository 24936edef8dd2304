// The whole program's window while it records 44100 Hz stereo 16-bit, driven as a user would
// (the drop-downs picked, record clicked); bench/program_bench.sh sets up what each part needs.
//
//   program_bench live [seconds]  from the default PCM at its own pace (a PulseAudio null sink's
//                                 monitor): the process's CPU per recorded minute with the
//                                 waveform and the caption running, then with the waveform
//                                 timer stopped
//   program_bench long [hours]    from ALSA's file plugin, unpaced: the cost of a waveform tick
//                                 and its repaint after a minute and after three hours (unless
//                                 told) of recording, and the memory held per byte recorded
#include "app/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {
constexpr int rate = 44100;
constexpr int channels = 2;
constexpr int bits = 16;
constexpr double bytesPerSecond = double(rate) * channels * bits / 8;
constexpr int defaultLiveSeconds = 60;
constexpr double defaultLongHours = 3;
constexpr int repaints = 500;
constexpr auto pollPeriod = std::chrono::milliseconds(10);

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
           double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
}

double ResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() * 1024;
    }
    return 0;
}

// Picks the item carrying `value`, as the user's choice does.
void Pick(ComboBox *box, int value) {
    for (int i = 0; i < box->itemCount(); ++i) {
        if (box->itemValue(i) == value) {
            box->setCurrentSelection(i);
            emit box->activated(i);
            return;
        }
    }
}

// The window's own event loop, as the program runs it, for that long.
void RunEventsFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

void StartRecording(const Ui::MainWindow &ui) {
    Pick(ui.组合框1, channels);
    Pick(ui.组合框2, rate);
    Pick(ui.组合框3, bits);
    ui.录音按钮->click();
}

// CPU of the whole process over `seconds` of recording, per recorded minute.
void MeasureLive(const char *title, const Ui::MainWindow &ui, bool waveform, int seconds) {
    StartRecording(ui);
    if (!waveform)
        ui.录音音波控件->close();          // no new sound: the time timer alone keeps the caption
    RunEventsFor(std::chrono::seconds(2)); // past the server's latency and the first paints
    const qint64 bytesBefore = ui.录音控件->bytePosition();
    const double cpuBefore = CpuSeconds();
    RunEventsFor(std::chrono::seconds(seconds));
    const double cpu = CpuSeconds() - cpuBefore;
    const double minutes = double(ui.录音控件->bytePosition() - bytesBefore) / bytesPerSecond / 60;
    ui.停止按钮->click();
    ui.录音控件->discardTake(); // kept by no one: the next 录音 need not ask
    std::printf("%-36s CPU %.3f s per recorded minute: %.2f %% of one core (%.1f min recorded)\n",
                title, cpu / minutes, 100 * cpu / (minutes * 60), minutes);
}

// The median time of a waveform tick followed by the chart's repaint, in milliseconds.
double TickAndRepaintMs(const Ui::MainWindow &ui) {
    std::vector<double> took;
    for (int i = 0; i < repaints; ++i) {
        QElapsedTimer clock;
        clock.start();
        emit ui.录音音波控件->newSound();
        ui.曲线图控件1->repaint();
        took.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::nth_element(took.begin(), took.begin() + repaints / 2, took.end());
    return took[repaints / 2];
}

bool RecordUntil(const Ui::MainWindow &ui, double seconds) {
    const auto bytes = qint64(seconds * bytesPerSecond);
    QElapsedTimer clock;
    clock.start();
    while (ui.录音控件->bytePosition() < bytes) {
        if (clock.hasExpired(30 * 60 * 1000))
            return false;
        RunEventsFor(pollPeriod);
    }
    return true;
}

int Long(const Ui::MainWindow &ui, double hours) {
    const double baseline = ResidentBytes();
    StartRecording(ui);
    if (!RecordUntil(ui, 60)) {
        std::fprintf(stderr, "the recording did not come\n");
        return 1;
    }
    const double early = TickAndRepaintMs(ui);
    if (!RecordUntil(ui, hours * 3600)) {
        std::fprintf(stderr, "the recording did not come\n");
        return 1;
    }
    const double late = TickAndRepaintMs(ui);
    const double held = ResidentBytes() - baseline;
    const qint64 recorded = ui.录音控件->bytePosition();
    ui.停止按钮->click();
    std::printf("waveform tick + repaint, median of %d: %.3f ms after 1 minute, %.3f ms after "
                "%.1f hours (%.2f)\n",
                repaints, early, late, hours, late / early);
    std::printf("resident growth %.0f bytes for %lld bytes recorded: %.4f per byte\n", held,
                static_cast<long long>(recorded), held / double(recorded));
    return 0;
}
} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString(argv[1]) : QString();
    MainWindow window;
    emit window.created();
    window.show();
    RunEventsFor(std::chrono::milliseconds(500));
    const Ui::MainWindow &ui = window.form();
    if (mode == "live") {
        const int seconds = argc > 2 ? std::atoi(argv[2]) : defaultLiveSeconds;
        MeasureLive("waveform and caption running", ui, true, seconds);
        MeasureLive("caption only, the tap closed", ui, false, seconds);
        return 0;
    }
    if (mode == "long")
        return Long(ui, argc > 2 ? std::atof(argv[2]) : defaultLongHours);
    std::fprintf(stderr, "usage: %s live [seconds] | long [hours]\n", argv[0]);
    return 2;
}
