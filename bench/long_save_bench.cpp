// A one-hour take (44100 Hz stereo 16-bit, a lecture-like minute again and again, unpaced from
// ALSA's file plugin) saved through the program's window as a user saves it: as FLAC cancelled
// half way with the progress dialog's 取消, then as FLAC and as Opus to their ends. For each save:
// how long after the dialog took the name the progress dialog came, how long the save took (or,
// cancelled, how long after 取消 it stopped), and the longest the window thread went without
// running its events (a 10 ms timer's longest gap) while the save ran. Its journal lives in a
// folder of its own, removed at the end.
// usage: tests/with_display.sh build/plain/bench/long_save_bench [folder [minutes]]
#include "bench/lecture_sound.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/window_driver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr qint64 bytesPerMinute = 44100LL * 4 * 60;
constexpr int patienceMs = 30 * 60 * 1000;

struct SaveSeen {
    qint64 dialogAfterMs = -1; // from the dialog taking the name to the progress dialog
    qint64 endAfterMs = -1;    // from the name taken (or from 取消) to the save's end
    qint64 longestGapMs = 0;   // of the window thread's 10 ms timer, while the save ran
    bool cancelled = false;
};

// Saves through the dialog to path; with cancelAt, clicks 取消 once the bar has got that far.
SaveSeen Save(WindowDriver &user, const QString &path, std::optional<double> cancelAt) {
    SaveSeen seen;
    QElapsedTimer sinceName;
    QElapsedTimer sinceCancel;
    QElapsedTimer sinceTick;
    bool saving = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (saving && sinceTick.isValid())
            seen.longestGapMs = std::max(seen.longestGapMs, sinceTick.elapsed());
        sinceTick.restart();
        auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
        if (!saving || dialog == nullptr || !dialog->isVisible() || seen.cancelled)
            return;
        if (seen.dialogAfterMs < 0)
            seen.dialogAfterMs = sinceName.elapsed();
        auto *cancel = dialog->findChild<QPushButton *>();
        if (cancelAt && cancel != nullptr && dialog->value() >= *cancelAt * dialog->maximum()) {
            seen.cancelled = true;
            sinceCancel.start();
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    });
    tick.start(10);
    user.Save(path, [&] {
        saving = true;
        sinceName.start();
    });
    seen.endAfterMs = seen.cancelled ? sinceCancel.elapsed() : sinceName.elapsed();
    return seen;
}

void Print(const char *what, const SaveSeen &seen, const QString &path) {
    std::printf("%-28s dialog after %5lld ms; %s %7lld ms; the window's longest gap %4lld ms; %s\n",
                what, static_cast<long long>(seen.dialogAfterMs),
                seen.cancelled ? "stopped after 取消 in" : "saved in",
                static_cast<long long>(seen.endAfterMs), static_cast<long long>(seen.longestGapMs),
                QFileInfo::exists(path) ? qPrintable(QStringLiteral("%1 MB").arg(
                                              QFileInfo(path).size() / 1e6, 0, 'f', 1))
                                        : "no file left");
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    const int minutes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    QTemporaryDir files(folder + QStringLiteral("/long-save.XXXXXX"));
    // A minute of the lecture, again and again.
    QByteArray minute;
    std::mt19937 noise(7);
    for (std::uint32_t second = 0; second < 60; ++second) {
        const std::vector<std::int16_t> samples = LectureSecond(44100, second, noise);
        minute.append(reinterpret_cast<const char *>(samples.data()),
                      qsizetype(samples.size() * sizeof samples[0]));
    }
    const AlsaFileSource source(minute);
    WindowDriver user;
    const Ui::MainWindow &form = user.window().form();
    ChooseValueWithKeys(form.组合框1, 2);
    ChooseValueWithKeys(form.组合框2, 44100);
    ChooseValueWithKeys(form.组合框3, 16);
    QElapsedTimer recording;
    recording.start();
    user.Record();
    if (!WaitForPosition(user.recorder(), bytesPerMinute * minutes, patienceMs)) {
        std::fprintf(stderr, "the take did not reach %d minutes\n", minutes);
        return 1;
    }
    user.Stop();
    std::printf("a take of %.1f MB (%d minutes at 44100 Hz stereo 16-bit), recorded in %.1f s, "
                "saved into %s\n",
                double(user.recorder().takeBytes()) / 1e6, minutes, recording.elapsed() / 1e3,
                qPrintable(files.path()));
    const QString flac = files.filePath(QStringLiteral("讲座.flac"));
    const QString opus = files.filePath(QStringLiteral("讲座.opus"));
    Print("FLAC, 取消 half way", Save(user, flac, 0.5), flac);
    Print("FLAC", Save(user, flac, std::nullopt), flac);
    Print("Opus", Save(user, opus, std::nullopt), opus);
    return 0;
}
