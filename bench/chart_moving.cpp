// Whether the waveform moves on screen: looks at the chart of the program's window (as the X
// server shows it, on the benches' screen with no window manager's frame) twice, a little apart,
// and tells how many of its columns changed and how many show the line off the middle row, where
// silence lies.
// Exits 0 when the waveform moves, 1 when it stands still.
// usage: chart_moving WINDOW   (the window's X id, as xdotool prints it; DISPLAY set)
#include "tests/support/x11_window.h"

#include <QRect>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {
// What shows of the chart inside its frame, in the window's client area.
constexpr QRect chartShown{7, 51, 490, 189};
constexpr auto apart = std::chrono::milliseconds(300);
constexpr QRgb background = 0xff000000;
constexpr int silenceRow = 94; // of the chart's 189

// Columns with a pixel of the line off the middle row.
int SwingingColumns(const QImage &image) {
    int swinging = 0;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (y != silenceRow && image.pixel(x, y) != background) {
                ++swinging;
                break;
            }
        }
    }
    return swinging;
}

int ChangedColumns(const QImage &a, const QImage &b) {
    int changed = 0;
    for (int x = 0; x < a.width(); ++x) {
        for (int y = 0; y < a.height(); ++y) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                ++changed;
                break;
            }
        }
    }
    return changed;
}
} // namespace

int main(int argc, char *argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WINDOW\n", argv[0]);
        return 2;
    }
    const auto window = static_cast<quintptr>(std::strtoull(argv[1], nullptr, 0));
    const QImage before = ScreenShot(window).copy(chartShown);
    std::this_thread::sleep_for(apart);
    const QImage after = ScreenShot(window).copy(chartShown);
    if (before.isNull() || after.isNull()) {
        std::fprintf(stderr, "the window's chart could not be read\n");
        return 2;
    }
    const int changed = ChangedColumns(before, after);
    const int swinging = SwingingColumns(after);
    std::printf("waveform: %d of %d columns changed in %lld ms, %d show the line off the middle\n",
                changed, chartShown.width(), static_cast<long long>(apart.count()), swinging);
    return changed > 0 && swinging > 0 ? 0 : 1;
}
