// Time from launch to the first painted main window: starts the program again and again on the
// X server of $DISPLAY and prints the median, the fastest and the slowest run.
// usage: launch_bench [runs]   (by hand, on a desktop or on "Xvfb :1 -noreset", whose server does
//                              not reset when the last client leaves: DISPLAY=:1 launch_bench)
#include "tests/support/x11_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int defaultRuns = 9;
constexpr int giveUpMs = 30000;
const QString mainTitle = QStringLiteral("汀岚音频录音软件");
// Painted and themed: the frame's top line in colour scheme 2, above the black chart.
constexpr QPoint frameTopLine{7 + 162, 50};
constexpr QPoint chartInside{7 + 162, 120};
const QColor frameColour(164, 185, 127);

// Milliseconds from the start of the process to its themed window on screen; -1 on failure.
double OneLaunch(const QString &program) {
    QProcess recorder;
    recorder.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer clock;
    clock.start();
    recorder.start(program, {});
    if (!recorder.waitForStarted())
        return -1;
    double painted = -1;
    while (clock.elapsed() < giveUpMs && recorder.state() == QProcess::Running) {
        const QList<quintptr> windows = VisibleWindows(recorder.processId(), mainTitle);
        if (!windows.isEmpty() &&
            WindowPixel(windows.first(), frameTopLine.x(), frameTopLine.y()) == frameColour &&
            WindowPixel(windows.first(), chartInside.x(), chartInside.y()) == Qt::black) {
            painted = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            RequestWindowClose(windows.first());
            break;
        }
        QThread::usleep(500);
    }
    if (!recorder.waitForFinished(giveUpMs))
        recorder.kill();
    return painted;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : defaultRuns;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "launch_bench needs an X server: DISPLAY is not set\n");
        return 2;
    }
    // A private copy under a name of its own, so that a recorder already running doesn't count.
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("tinglan-recorder-bench"));
    if (!QFile::copy(QStringLiteral(TINGLAN_RECORDER), program) ||
        !QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner)) {
        std::fprintf(stderr, "can't copy the program to %s\n", qPrintable(program));
        return 2;
    }
    OneLaunch(program); // warms the caches of the file system and the font configuration

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double ms = OneLaunch(program);
        if (ms < 0) {
            std::fprintf(stderr, "run %d: no painted window\n", i + 1);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    const double median = times.size() % 2 == 1
                              ? times[times.size() / 2]
                              : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("launch to first painted window: median %.1f ms over %d runs (fastest %.1f, "
                "slowest %.1f)\n",
                median, runs, times.front(), times.back());
    return 0;
}
