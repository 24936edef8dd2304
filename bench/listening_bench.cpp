// The program's window while it plays a take through 试听, the chart moving with what is heard,
// beside the sound server's own player on the same WAV in the same run: each one's CPU as a share
// of one core over the playing. The take is recorded first, through the window, from the default
// source (bench/listening_bench.sh runs it on a private sound server and display).
//
//   listening_bench [seconds]
#include "app/main_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {
constexpr int defaultSeconds = 30;

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
           double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
}

void RunEventsFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : defaultSeconds;
    MainWindow window;
    emit window.created();
    window.show();
    RunEventsFor(std::chrono::milliseconds(500));
    const Ui::MainWindow &ui = window.form();
    WaveRecord &recorder = *ui.录音控件;
    recorder.setFormat(2, 44100, 16);
    ui.录音按钮->click();
    RunEventsFor(std::chrono::seconds(seconds + 1));
    ui.停止按钮->click();
    const QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("take.wav"));
    if (recorder.save(wav, true) != 1) {
        std::fprintf(stderr, "the take could not be saved\n");
        return 1;
    }
    RunEventsFor(std::chrono::seconds(1));

    const double before = CpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    ui.试听按钮->click();
    if (ui.试听按钮->text() != QStringLiteral("停止试听")) {
        std::fprintf(stderr, "the take would not play\n");
        return 1;
    }
    while (ui.试听按钮->text() != QStringLiteral("试听"))
        RunEventsFor(std::chrono::milliseconds(100));
    const double played = double(clock.elapsed()) / 1000;
    const double ours = CpuSeconds(RUSAGE_SELF) - before;

    const double childrenBefore = CpuSeconds(RUSAGE_CHILDREN);
    clock.restart();
    if (QProcess::execute(QStringLiteral("paplay"), {wav}) != 0) {
        std::fprintf(stderr, "paplay failed\n");
        return 1;
    }
    const double theirsPlayed = double(clock.elapsed()) / 1000;
    const double theirs = CpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    std::printf(
        "the program playing %.1f s with the chart moving: CPU %.3f s, %.2f %% of one core\n",
        played, ours, 100 * ours / played);
    std::printf(
        "paplay on the same WAV, %.1f s:                  CPU %.3f s, %.2f %% of one core\n",
        theirsPlayed, theirs, 100 * theirs / theirsPlayed);
    return 0;
}
