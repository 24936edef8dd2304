// Long takes through the program's window, unpaced from ALSA's file plugin (44100 Hz stereo
// 16-bit), driven as a user drives it; bench/long_take_bench.sh sets up the source and runs it.
//
//   long_take_bench source PATH BYTES   writes a frame-counting source: frame i holds i modulo
//                                       65536 in both channels
//   long_take_bench memory HOURS...     one take past each length in turn, the process's
//                                       resident memory sampled all the way: at each length, now
//                                       and at its highest so far; it stops once 4 GiB are
//                                       resident (a disk slower than the source)
//   long_take_bench rf64 BYTES PATH     a take of BYTES, memory sampled, stopped and saved
//                                       through the dialog to PATH; the file read back by
//                                       libsndfile and by sox, frame by frame, against the count
//   long_take_bench crash BYTES         a take of BYTES, paused, then it waits to be killed
//   long_take_bench recover BYTES PATH  the next start: its offer answered 保存, the dialog
//                                       given PATH; the file read back as above, exactly BYTES
#include "app/main_window.h"
#include "tests/support/modal_step.h"
#include "tests/support/window_driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sndfile.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {
constexpr int rate = 44100;
constexpr int frameBytes = 4;
constexpr double bytesPerSecond = double(rate) * frameBytes;
constexpr double MiB = 1024.0 * 1024;
constexpr int patienceMs = 60 * 60 * 1000;
constexpr std::size_t chunkFrames = 1 << 18;

double ResidentBytes(const char *field = "VmRSS:") {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').front().toDouble() * 1024;
    }
    return 0;
}

// The count a frame-counting source holds: frame i holds i modulo 65536 in both channels.
struct CountCheck {
    std::uint64_t frames = 0;
    std::uint64_t breaks = 0;
    void Take(const std::int16_t *stereo, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, ++frames) {
            const auto expected = static_cast<std::uint16_t>(frames);
            if (std::uint16_t(stereo[2 * i]) != expected ||
                std::uint16_t(stereo[2 * i + 1]) != expected)
                ++breaks;
        }
    }
};

int WriteSource(const char *path, std::uint64_t bytes) {
    std::FILE *file = std::fopen(path, "wb");
    if (!file)
        return 1;
    std::vector<std::int16_t> chunk(2 * chunkFrames);
    for (std::uint64_t frame = 0; frame * frameBytes < bytes;) {
        for (std::size_t i = 0; i < chunkFrames; ++i)
            chunk[2 * i] = chunk[2 * i + 1] = static_cast<std::int16_t>(frame + i);
        const std::size_t frames = std::size_t(
            std::min<std::uint64_t>(chunkFrames, (bytes - frame * frameBytes) / frameBytes));
        if (std::fwrite(chunk.data(), frameBytes, frames, file) != frames)
            return 1;
        frame += frames;
    }
    return std::fclose(file) == 0 ? 0 : 1;
}

// Runs the window's events until the take holds `bytes`, sampling the resident memory; prints a
// line at each of `marks` (bytes) passed.
bool RecordUntil(WaveRecord &recorder, qint64 bytes, double &peak,
                 const std::vector<qint64> &marks = {}, double mostResident = 0) {
    QElapsedTimer waited;
    waited.start();
    std::size_t next = 0;
    while (recorder.takeBytes() < bytes) {
        if (waited.hasExpired(patienceMs))
            return false;
        QTest::qWait(100);
        const double now = ResidentBytes();
        peak = std::max(peak, now);
        if (mostResident > 0 && now > mostResident) {
            std::printf("stopped at %.2f h: %.1f MiB resident, the disk far behind the source\n",
                        double(recorder.takeBytes()) / bytesPerSecond / 3600, now / MiB);
            return false;
        }
        for (; next < marks.size() && recorder.takeBytes() >= marks[next]; ++next)
            std::printf("%10.2f h recorded (%.2f GiB): resident %.1f MiB, highest so far %.1f "
                        "MiB, %.0f s since the start\n",
                        double(recorder.takeBytes()) / bytesPerSecond / 3600,
                        double(recorder.takeBytes()) / (MiB * 1024), now / MiB, peak / MiB,
                        double(waited.elapsed()) / 1000);
        std::fflush(stdout);
    }
    return true;
}

void Start(WindowDriver &driver) {
    const Ui::MainWindow &ui = driver.window().form();
    ChooseValueWithKeys(ui.组合框1, 2);
    ChooseValueWithKeys(ui.组合框2, rate);
    ChooseValueWithKeys(ui.组合框3, 16);
    driver.Record();
}

// Reads the file back with libsndfile and with sox, each frame held against the count.
int ReadBack(const QString &path, qint64 atLeast, bool exactly) {
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
        std::printf("libsndfile: %s\n", sf_strerror(nullptr));
        return 1;
    }
    const bool rf64 = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64;
    CountCheck bySndfile;
    std::vector<std::int16_t> chunk(2 * chunkFrames);
    for (sf_count_t got; (got = sf_readf_short(file, chunk.data(), chunkFrames)) > 0;)
        bySndfile.Take(chunk.data(), std::size_t(got));
    sf_close(file);
    const qint64 data = QFileInfo(path).size() - (rf64 ? 4140 : 44);
    std::printf("%s: %lld bytes, %s, %d channels, %d Hz; libsndfile: %lld frames (the file "
                "holds %lld), %llu breaks in the count\n",
                qPrintable(path), static_cast<long long>(QFileInfo(path).size()),
                rf64 ? "RF64" : "WAV", info.channels, info.samplerate,
                static_cast<long long>(info.frames), static_cast<long long>(data / frameBytes),
                static_cast<unsigned long long>(bySndfile.breaks));

    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {path, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-")});
    CountCheck bySox;
    QByteArray pending;
    while (sox.state() != QProcess::NotRunning || sox.bytesAvailable() > 0) {
        sox.waitForReadyRead(1000);
        pending += sox.readAllStandardOutput();
        const qsizetype whole = pending.size() / frameBytes * frameBytes;
        bySox.Take(reinterpret_cast<const std::int16_t *>(pending.constData()),
                   std::size_t(whole / frameBytes));
        pending.remove(0, whole);
    }
    std::printf("sox: %llu frames, %llu breaks in the count, exit %d\n",
                static_cast<unsigned long long>(bySox.frames),
                static_cast<unsigned long long>(bySox.breaks), sox.exitCode());
    const bool whole = qint64(info.frames) == data / frameBytes &&
                       qint64(bySox.frames) == data / frameBytes && data >= atLeast &&
                       (!exactly || data == atLeast) && bySndfile.breaks == 0 &&
                       bySox.breaks == 0 && sox.exitCode() == 0;
    std::printf("%s\n", whole ? "whole: every frame, in order" : "NOT WHOLE");
    return whole ? 0 : 1;
}

// The next save dialog is given path. The box before it is looked past by what it is, not by its
// address: the dialog may be made where the box was.
void ChooseInSaveDialog(const QString &path) {
    OnNextModal([path](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) {
            ChooseInSaveDialog(path);
            return;
        }
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

int Memory(const std::vector<double> &hours) {
    WindowDriver driver;
    Start(driver);
    double peak = 0;
    std::vector<qint64> marks;
    for (const double h : hours)
        marks.push_back(qint64(h * 3600 * bytesPerSecond));
    // A disk slower than the source leaves the take in memory: it stops before it fills it.
    const bool came = RecordUntil(driver.recorder(), marks.back(), peak, marks, 4 * MiB * 1024);
    driver.Stop();
    std::printf("highest resident memory of the take: %.1f MiB\n", peak / MiB);
    return came ? 0 : 1;
}

int Rf64(qint64 bytes, const QString &path) {
    WindowDriver driver;
    Start(driver);
    double peak = 0;
    if (!RecordUntil(driver.recorder(), bytes, peak, {bytes}))
        return 1;
    driver.Stop();
    driver.recorder().capture().Journal().WaitUntilSynced(std::chrono::minutes(5));
    const double before = ResidentBytes();
    QElapsedTimer saving;
    saving.start();
    const BoxAnswerer errors; // a failed save says so in a box
    ChooseInSaveDialog(path);
    Click(driver.window().form().保存按钮);
    std::printf("the take, %lld bytes (%.2f h): highest resident while recording %.1f MiB; saved "
                "in %.1f s, resident %.1f MiB before the save and %.1f MiB after; %s\n",
                static_cast<long long>(driver.recorder().takeBytes()),
                double(driver.recorder().takeBytes()) / bytesPerSecond / 3600, peak / MiB,
                double(saving.elapsed()) / 1000, before / MiB, ResidentBytes() / MiB,
                errors.boxes.isEmpty() ? "no error" : qPrintable(errors.boxes.join(' ')));
    if (!errors.boxes.isEmpty())
        return 1;
    return ReadBack(path, driver.recorder().takeBytes(), true);
}

int Crash(qint64 bytes) {
    WindowDriver driver;
    Start(driver);
    double peak = 0;
    if (!RecordUntil(driver.recorder(), bytes, peak, {bytes}))
        return 1;
    // Paused, so that what the take holds is known; the journal gets it within its next turn or
    // two, and the kill comes with nothing flushed on purpose.
    driver.Pause();
    QTest::qWait(3000);
    // What the take keeps; the device may hold a few bytes more in a buffer that comes back at
    // the stop, which the kill takes with it.
    std::printf("recorded %lld bytes; highest resident %.1f MiB; waiting to be killed\n",
                static_cast<long long>(driver.recorder().takeSound().Bytes()), peak / MiB);
    std::fflush(stdout);
    for (;;)
        QTest::qWait(1000);
}

int Recover(qint64 recorded, const QString &path) {
    auto asked = std::make_shared<QString>();
    OnNextModal([asked, path](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return;
        *asked = box->text();
        QTest::keyClick(box, Qt::Key_Return); // the default button: 保存
        ChooseInSaveDialog(path);
    });
    QElapsedTimer saving;
    saving.start();
    WindowDriver driver;
    QElapsedTimer waited;
    waited.start();
    while (asked->isEmpty() || QApplication::activeModalWidget() != nullptr ||
           !QFileInfo::exists(path)) {
        if (waited.hasExpired(patienceMs))
            return 1;
        QTest::qWait(100);
    }
    std::printf("offered: %s; saved in %.1f s\n", qPrintable(*asked),
                double(saving.elapsed()) / 1000);
    return ReadBack(path, recorded, true);
}
} // namespace

int main(int argc, char *argv[]) {
    const QString mode = argc > 1 ? QString(argv[1]) : QString();
    if (mode == "source" && argc == 4)
        return WriteSource(argv[2], std::strtoull(argv[3], nullptr, 10));
    QApplication app(argc, argv);
    if (mode == "memory" && argc > 2) {
        std::vector<double> hours;
        for (int i = 2; i < argc; ++i)
            hours.push_back(std::atof(argv[i]));
        return Memory(hours);
    }
    if (mode == "rf64" && argc == 4)
        return Rf64(std::atoll(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (mode == "crash" && argc == 3)
        return Crash(std::atoll(argv[2]));
    if (mode == "recover" && argc == 4)
        return Recover(std::atoll(argv[2]), QString::fromLocal8Bit(argv[3]));
    std::fprintf(stderr,
                 "usage: %s source PATH BYTES | memory HOURS... | rf64 BYTES PATH | crash BYTES | "
                 "recover BYTES PATH\n",
                 argv[0]);
    return 2;
}
