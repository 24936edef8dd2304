// Long takes through the program's window from ALSA's file plugin (44100 Hz stereo 16-bit), faster
// than real time, driven as a user drives it; bench/long_take_bench.sh sets up the source and runs
// it. The resident memory is sampled all along, on a thread of its own.
//
//   long_take_bench source PATH BYTES   writes a frame-counting source: frame i holds i modulo
//                                       65536 in both channels
//   long_take_bench [pace SOURCE TIMES] MODE...
//       the plugin's reads of SOURCE held to TIMES real time (unpaced without it), then:
//   memory HOURS...      one take past each length in turn: at each, the resident memory now and
//                        its highest so far, and whether the journal is kept; it stops once 1 GiB
//                        is resident or the journal is given up (a disk slower than the source)
//   rf64 BYTES PATH      a take of BYTES, stopped and saved through the dialog to PATH; the file
//                        read back by libsndfile, sox and ffmpeg, frame by frame, against the count
//   crash BYTES          a take of BYTES, paused, then it waits to be killed
//   recover BYTES PATH   the next start: its offer answered 保存, the dialog given PATH; the file
//                        read back as above, exactly BYTES
//   listen BYTES         a take of BYTES, stopped, then heard through 试听 on the session's sound
//                        server: from its start, dragged to its middle and to near its end, where
//                        it stops by itself; the resident memory while it plays, and how long each
//                        drag took to be heard (the bar moving on from the point sought, which it
//                        does once the player hears it there: within a tick of the bar's, 50 ms)
#include "app/main_window.h"
#include "bench/paced_read.h"
#include "bench/resident_sampler.h"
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
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <sndfile.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
constexpr int rate = 44100;
constexpr int frameBytes = 4;
constexpr double bytesPerSecond = double(rate) * frameBytes;
constexpr double MiB = 1024.0 * 1024;
constexpr double GiB = MiB * 1024;
constexpr int patienceMs = 60 * 60 * 1000;
constexpr int lookEveryMs = 20;
constexpr std::size_t chunkFrames = 1 << 18;
// Far above what a take kept in its journal needs: past it the disk is behind the source.
constexpr double mostResident = 1 * GiB;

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

const char *TroubleName(JournalTrouble trouble) {
    switch (trouble) {
    case JournalTrouble::None:
        return "kept";
    case JournalTrouble::NoFolder:
        return "GIVEN UP: no state folder";
    case JournalTrouble::FileFailed:
        return "GIVEN UP: the file failed";
    case JournalTrouble::NoRoom:
        return "GIVEN UP: no memory or thread";
    }
    return "?";
}

// Runs the window's events until the take holds `bytes`; prints a line at each of `marks`
// (bytes) passed. False when the journal was given up, the memory went past mostResident, or
// patience ran out.
bool RecordUntil(WaveRecord &recorder, qint64 bytes, const ResidentSampler &resident,
                 const std::vector<qint64> &marks) {
    QElapsedTimer waited;
    waited.start();
    std::size_t next = 0;
    double mostWaiting = 0; // of the take, not yet durable: what the disk owes the memory
    for (;;) {
        const qint64 taken = recorder.takeBytes();
        const JournalTrouble trouble = recorder.journalTrouble();
        const double now = resident.Now();
        const auto durable = double(recorder.capture().Journal().DurableBytes());
        mostWaiting = std::max(mostWaiting, double(taken) - durable);
        for (; next < marks.size() && taken >= marks[next]; ++next) {
            const double seconds = double(waited.elapsed()) / 1000;
            std::printf("%8.3f h recorded (%.2f GiB) in %.1f s, %.0f times real time: resident "
                        "%.1f MiB, highest so far %.1f MiB; journal %s, %.2f GiB durable, at "
                        "most %.1f MiB not yet durable so far\n",
                        double(taken) / bytesPerSecond / 3600, double(taken) / GiB, seconds,
                        seconds > 0 ? double(taken) / bytesPerSecond / seconds : 0.0, now / MiB,
                        resident.Highest() / MiB, TroubleName(trouble), durable / GiB,
                        mostWaiting / MiB);
            std::fflush(stdout);
        }
        if (taken >= bytes)
            return true;
        if (trouble != JournalTrouble::None || now > mostResident ||
            waited.hasExpired(patienceMs)) {
            std::printf("stopped at %.3f h: resident %.1f MiB, journal %s\n",
                        double(taken) / bytesPerSecond / 3600, now / MiB, TroubleName(trouble));
            return false;
        }
        QTest::qWait(lookEveryMs);
    }
}

// A box the window shows while the take goes on (the low disk, a journal given up at the stop)
// is answered, so that the events beneath it go on: a loop waiting inside the box's own would
// never look at the take's length, and a source faster than real time would fill memory.
bool NoBoxes(const BoxAnswerer &boxes) {
    for (const QString &box : boxes.boxes)
        std::printf("the window said: %s\n", qPrintable(box));
    return boxes.boxes.isEmpty();
}

void Start(WindowDriver &driver) {
    const Ui::MainWindow &ui = driver.window().form();
    ChooseValueWithKeys(ui.组合框1, 2);
    ChooseValueWithKeys(ui.组合框2, rate);
    ChooseValueWithKeys(ui.组合框3, 16);
    driver.Record();
}

// Decodes path through a program that writes the sound to its standard output as 16-bit
// little-endian stereo, each frame held against the count.
struct Decoded {
    CountCheck count;
    int exitCode = -1;
};
Decoded DecodeThrough(const QString &program, const QStringList &arguments) {
    QProcess decoder;
    decoder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    decoder.start(program, arguments);
    Decoded decoded;
    if (!decoder.waitForStarted())
        return decoded;
    QByteArray pending;
    while (decoder.state() != QProcess::NotRunning || decoder.bytesAvailable() > 0) {
        decoder.waitForReadyRead(1000);
        pending += decoder.readAllStandardOutput();
        const qsizetype whole = pending.size() / frameBytes * frameBytes;
        decoded.count.Take(reinterpret_cast<const std::int16_t *>(pending.constData()),
                           std::size_t(whole / frameBytes));
        pending.remove(0, whole);
    }
    decoded.exitCode = decoder.exitStatus() == QProcess::NormalExit ? decoder.exitCode() : -1;
    return decoded;
}

// Reads the file back with libsndfile, sox and ffmpeg, each frame held against the count.
int ReadBack(const QString &path, qint64 atLeast, bool exactly) {
    QFile head(path);
    char id[5] = {};
    if (head.open(QIODevice::ReadOnly))
        head.read(id, 4);
    head.close();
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
    const qint64 frames = data / frameBytes;
    std::printf("%s: %lld bytes, id \"%s\", libsndfile's %s, %d channels, %d Hz; the file holds "
                "%lld frames\n",
                qPrintable(path), static_cast<long long>(QFileInfo(path).size()), id,
                rf64 ? "RF64" : "WAV", info.channels, info.samplerate,
                static_cast<long long>(frames));
    std::printf("libsndfile: %lld frames said, %llu read, %llu breaks in the count\n",
                static_cast<long long>(info.frames),
                static_cast<unsigned long long>(bySndfile.frames),
                static_cast<unsigned long long>(bySndfile.breaks));
    bool whole = qint64(info.frames) == frames && qint64(bySndfile.frames) == frames &&
                 bySndfile.breaks == 0 && data >= atLeast && (!exactly || data == atLeast);
    const struct {
        const char *name;
        QString program;
        QStringList arguments;
    } decoders[] = {
        {"sox", QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("raw"), "-"}},
        {"ffmpeg",
         QStringLiteral("ffmpeg"),
         {"-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-c:a", "pcm_s16le", "-"}},
    };
    for (const auto &decoder : decoders) {
        const Decoded decoded = DecodeThrough(decoder.program, decoder.arguments);
        std::printf("%s: %llu frames, %llu breaks in the count, exit %d\n", decoder.name,
                    static_cast<unsigned long long>(decoded.count.frames),
                    static_cast<unsigned long long>(decoded.count.breaks), decoded.exitCode);
        whole = whole && qint64(decoded.count.frames) == frames && decoded.count.breaks == 0 &&
                decoded.exitCode == 0;
    }
    std::printf("%s\n", whole ? "whole: every frame, in order, by all three" : "NOT WHOLE");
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
    const ResidentSampler resident;
    WindowDriver driver;
    const BoxAnswerer boxes;
    Start(driver);
    std::vector<qint64> marks;
    for (const double h : hours)
        marks.push_back(qint64(h * 3600 * bytesPerSecond));
    const bool came = RecordUntil(driver.recorder(), marks.back(), resident, marks);
    driver.Stop();
    std::printf("highest resident memory of the take: %.1f MiB; journal %s\n",
                resident.Highest() / MiB, TroubleName(driver.recorder().journalTrouble()));
    return NoBoxes(boxes) && came && driver.recorder().journalTrouble() == JournalTrouble::None ? 0
                                                                                                : 1;
}

int Rf64(qint64 bytes, const QString &path) {
    double recording = 0;
    WindowDriver driver;
    {
        const ResidentSampler resident;
        const BoxAnswerer boxes;
        Start(driver);
        const bool came = RecordUntil(driver.recorder(), bytes, resident, {bytes});
        driver.Stop();
        if (!NoBoxes(boxes) || !came)
            return 1;
        driver.recorder().capture().Journal().WaitUntilSynced(std::chrono::minutes(5));
        recording = resident.Highest();
    }
    const ResidentSampler resident;
    const double before = resident.Now();
    QElapsedTimer saving;
    saving.start();
    const BoxAnswerer errors; // a failed save says so in a box
    ChooseInSaveDialog(path);
    Click(driver.window().form().保存按钮);
    std::printf("the take, %lld bytes (%.3f h): highest resident while recording %.1f MiB; saved "
                "in %.1f s, resident %.1f MiB before the save, %.1f MiB at its highest, %.1f MiB "
                "after; %s\n",
                static_cast<long long>(driver.recorder().takeBytes()),
                double(driver.recorder().takeBytes()) / bytesPerSecond / 3600, recording / MiB,
                double(saving.elapsed()) / 1000, before / MiB, resident.Highest() / MiB,
                resident.Now() / MiB,
                errors.boxes.isEmpty() ? "no error" : qPrintable(errors.boxes.join(' ')));
    std::fflush(stdout);
    if (!errors.boxes.isEmpty())
        return 1;
    return ReadBack(path, driver.recorder().takeBytes(), true);
}

int Crash(qint64 bytes) {
    const ResidentSampler resident;
    WindowDriver driver;
    const BoxAnswerer boxes;
    Start(driver);
    if (!RecordUntil(driver.recorder(), bytes, resident, {bytes}) || !NoBoxes(boxes))
        return 1;
    // Paused, so that what the take holds is known; the journal gets it within its next turn or
    // two, and the kill comes with nothing flushed on purpose.
    driver.Pause();
    QTest::qWait(3000);
    // What the take keeps; the device may hold a few bytes more in a buffer that comes back at
    // the stop, which the kill takes with it.
    std::printf("recorded %lld bytes; highest resident %.1f MiB; journal %s; waiting to be "
                "killed\n",
                static_cast<long long>(driver.recorder().takeSound().Bytes()),
                resident.Highest() / MiB, TroubleName(driver.recorder().journalTrouble()));
    std::fflush(stdout);
    for (;;)
        QTest::qWait(1000);
}

int Recover(qint64 recorded, const QString &path) {
    const ResidentSampler resident;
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
    std::printf("offered: %s; saved in %.1f s; highest resident %.1f MiB\n", qPrintable(*asked),
                double(saving.elapsed()) / 1000, resident.Highest() / MiB);
    std::fflush(stdout);
    return ReadBack(path, recorded, true);
}

// The bar dragged to `ms` as a hand drags it; the seconds until the bar moves on from there,
// which it does once the frame sought is heard; negative when playing ended or patience ran out.
double DragAndHear(const Ui::MainWindow &ui, int ms) {
    QSlider &bar = *ui.位置滑块;
    QElapsedTimer heard;
    bar.setSliderDown(true);
    bar.setSliderPosition(ms);
    heard.start();
    bar.setSliderDown(false);
    while (bar.value() <= ms) {
        if (ui.试听按钮->text() != QStringLiteral("停止试听") || heard.hasExpired(10000))
            return -1;
        QTest::qWait(1);
    }
    return double(heard.nsecsElapsed()) / 1e9;
}

int Listen(qint64 bytes) {
    WindowDriver driver;
    const Ui::MainWindow &ui = driver.window().form();
    {
        const ResidentSampler resident;
        const BoxAnswerer boxes;
        Start(driver);
        const bool came = RecordUntil(driver.recorder(), bytes, resident, {bytes});
        driver.Stop();
        if (!NoBoxes(boxes) || !came)
            return 1;
        driver.recorder().capture().Journal().WaitUntilSynced(std::chrono::minutes(5));
    }
    // Recorded from ALSA's file plugin; heard on the session's sound server.
    qputenv("TINGLAN_AUDIO", "pulse");
    const qint64 lengthMs = qint64(double(driver.recorder().takeBytes()) / bytesPerSecond * 1000);
    const ResidentSampler resident;
    const double before = resident.Now();
    const BoxAnswerer boxes;
    // The server's own recorder on its monitor, for what is heard from the start: the longest
    // run of silence in it after the first sound (the take's noise is never silent that long).
    QProcess monitor;
    monitor.start(QStringLiteral("parec"),
                  {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                   QStringLiteral("--channels=2"), QStringLiteral("--rate=%1").arg(rate)});
    monitor.waitForStarted();
    QTest::qWait(300);
    QElapsedTimer started;
    started.start();
    Click(ui.试听按钮);
    if (ui.试听按钮->text() != QStringLiteral("停止试听")) {
        NoBoxes(boxes);
        return 1;
    }
    // The bar's first move may be to a position before anything is heard (the first piece
    // handed over); the sound goes on once it moves on from there.
    while (ui.位置滑块->value() == 0 && !started.hasExpired(10000))
        QTest::qWait(1);
    const double firstMove = double(started.nsecsElapsed()) / 1e9;
    const int firstShown = ui.位置滑块->value();
    while (ui.位置滑块->value() <= firstShown && !started.hasExpired(10000))
        QTest::qWait(1);
    const double startHeard = double(started.nsecsElapsed()) / 1e9;
    std::printf("试听 from its start: the bar showed %.2f s after %.3f s, and moved on after %.3f "
                "s\n",
                firstShown / 1000.0, firstMove, startHeard);
    QString steps; // the bar every half second of the wall clock
    for (int half = 1; half <= 6; ++half) {
        while (!started.hasExpired(qint64(firstMove * 1000) + half * 500))
            QTest::qWait(1);
        steps += QStringLiteral(" %1").arg(ui.位置滑块->value() / 1000.0, 0, 'f', 2);
    }
    std::printf("from its start, the bar every 0.5 s:%s\n", qPrintable(steps));
    monitor.terminate();
    monitor.waitForFinished();
    const QByteArray heard = monitor.readAllStandardOutput();
    const auto *frames = reinterpret_cast<const std::int32_t *>(heard.constData());
    const qsizetype count = heard.size() / frameBytes;
    qsizetype first = 0, run = 0, longest = 0, longestAt = 0;
    while (first < count && frames[first] == 0)
        ++first;
    for (qsizetype i = first; i < count; ++i) {
        run = frames[i] == 0 ? run + 1 : 0;
        if (run > longest) {
            longest = run;
            longestAt = i - run + 1 - first;
        }
    }
    std::printf("the monitor heard %.2f s from the first sound; its longest silence after it %.3f "
                "s, %.3f s in\n",
                double(count - first) / rate, double(longest) / rate, double(longestAt) / rate);
    const int fromStart = ui.位置滑块->value() - firstShown;
    const int middle = int(lengthMs / 2);
    const double middleHeard = DragAndHear(ui, middle);
    QTest::qWait(3000);
    const int fromMiddle = ui.位置滑块->value() - middle;
    const int nearEnd = int(lengthMs - 3000);
    const double endHeard = DragAndHear(ui, nearEnd);
    QElapsedTimer waited;
    waited.start();
    while (ui.试听按钮->text() == QStringLiteral("停止试听") && !waited.hasExpired(10000))
        QTest::qWait(20);
    const bool ended =
        ui.试听按钮->text() != QStringLiteral("停止试听") && ui.位置滑块->value() == 0;
    std::printf(
        "the take, %lld bytes (%.2f GiB, %s): 试听 from its start heard in %.3f s, then %.2f s on "
        "in 3 s; dragged "
        "to its middle, heard there in %.3f s, then %.2f s on in 3 s; dragged to 3 s short "
        "of its end, heard there in %.3f s, %s; resident %.1f MiB before, %.1f MiB at its "
        "highest while playing, %.1f MiB after\n",
        static_cast<long long>(driver.recorder().takeBytes()),
        double(driver.recorder().takeBytes()) / GiB, qPrintable(PositionText(lengthMs, lengthMs)),
        startHeard, fromStart / 1000.0, middleHeard, fromMiddle / 1000.0, endHeard,
        ended ? "then it stopped by itself, the bar back at the start" : "NOT ENDED", before / MiB,
        resident.Highest() / MiB, resident.Now() / MiB);
    const bool good = NoBoxes(boxes) && ended && fromStart > 0 && fromMiddle > 2000 &&
                      startHeard < 10 && middleHeard >= 0 && endHeard >= 0;
    std::printf("%s\n", good ? "played from its start, middle and end" : "NOT PLAYED THROUGH");
    return good ? 0 : 1;
}
} // namespace

int main(int argc, char *argv[]) {
    if (argc == 4 && std::strcmp(argv[1], "source") == 0)
        return WriteSource(argv[2], std::strtoull(argv[3], nullptr, 10));
    int first = 1; // the mode's word
    if (argc > 4 && std::strcmp(argv[1], "pace") == 0) {
        const double times = std::atof(argv[3]);
        if (!PaceReadsOf(argv[2], times * bytesPerSecond)) {
            std::fprintf(stderr, "%s: can't pace %s\n", argv[0], argv[2]);
            return 2;
        }
        std::printf("the source, %s, read by ALSA's file plugin at most %.0f times real time "
                    "(%.1f MB/s)\n",
                    argv[2], times, times * bytesPerSecond / 1e6);
        first = 4;
    } else {
        std::printf("the source unpaced\n");
    }
    std::fflush(stdout);
    QApplication app(argc, argv);
    const QString mode = argc > first ? QString(argv[first]) : QString();
    const int args = argc - first - 1;
    char **arg = argv + first + 1;
    int result = 2;
    if (mode == "memory" && args > 0) {
        std::vector<double> hours;
        for (int i = 0; i < args; ++i)
            hours.push_back(std::atof(arg[i]));
        result = Memory(hours);
    } else if (mode == "rf64" && args == 2) {
        result = Rf64(std::atoll(arg[0]), QString::fromLocal8Bit(arg[1]));
    } else if (mode == "crash" && args == 1) {
        result = Crash(std::atoll(arg[0]));
    } else if (mode == "listen" && args == 1) {
        result = Listen(std::atoll(arg[0]));
    } else if (mode == "recover" && args == 2) {
        result = Recover(std::atoll(arg[0]), QString::fromLocal8Bit(arg[1]));
    } else {
        std::fprintf(stderr,
                     "usage: %s source PATH BYTES | [pace SOURCE TIMES] memory HOURS... | rf64 "
                     "BYTES PATH | crash BYTES | recover BYTES PATH | listen BYTES\n",
                     argv[0]);
        return 2;
    }
    if (PacedSeconds() > 0)
        std::printf("the source gave %.2f GiB in %.1f s: %.0f times real time\n",
                    double(PacedBytes()) / GiB, PacedSeconds(),
                    double(PacedBytes()) / bytesPerSecond / PacedSeconds());
    return result;
}
