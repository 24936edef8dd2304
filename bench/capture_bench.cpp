// Measures the recorder and prints its figures; bench/capture_bench.sh sets up what each part
// needs and runs it.
//
//   capture_bench compare [seconds]   real-time capture at 44100 Hz, stereo, 16 bits from the
//                                     default device (a sound server's null sink's monitor) by the
//                                     recorder, arecord (at its own periods and at the recorder's),
//                                     parec at the recorder's and sox at once, idle and with every
//                                     core loaded; one table
//   capture_bench save [seconds] [folder]
//                                     an unpaced recording of that length (an hour unless told)
//                                     from the default PCM (ALSA's file plugin), then its save,
//                                     taking turns with one write of the same bytes and fsync
//   capture_bench journal [seconds] [rounds]
//                                     real-time recordings at 44100 Hz, stereo, 16 bits from the
//                                     default PCM, taking turns with the take's journal and
//                                     without one: the CPU of the journal's thread and of the
//                                     whole process
//   capture_bench stall [seconds] MOUNT_POINT
//                                     a real-time recording at 44100 Hz, stereo, 16 bits with its
//                                     journal on the file system at MOUNT_POINT, frozen for that
//                                     long (30 s unless told) mid-take: each second the blocks
//                                     waiting for the disk, the blocks in memory and the resident
//                                     memory, until the journal has caught up and ten seconds more
#include "bench/forget_file.h"
#include "bench/resident_sampler.h"
#include "capture/take_journal.h"
#include "capture/wave_record.h"
#include "platform/wave_in/wave_in.h"
#include "tests/capture/window_save.h"
#include "tests/support/pulse_source.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {
using Clock = std::chrono::steady_clock;

constexpr int rate = 44100;
constexpr int channels = 2;
constexpr int bits = 16;
constexpr int frameBytes = channels * bits / 8;
constexpr double bytesPerSecond = double(rate) * frameBytes;
constexpr double MiB = 1024.0 * 1024;
constexpr int defaultRealtimeSeconds = 60;
constexpr int defaultSaveSeconds = 3600;
constexpr auto pollPeriod = std::chrono::milliseconds(1);

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM").
double StatusBytes(const QString &pid, const char *field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray wanted = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(wanted))
            return line.mid(wanted.size()).trimmed().split(' ').front().toDouble() * 1024;
    }
    return 0;
}

double CpuSeconds(const rusage &usage) {
    return double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
           double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
}

double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

bool WaitForPosition(WaveRecord &recorder, qint64 bytes, std::chrono::seconds patience) {
    const auto until = Clock::now() + patience;
    while (recorder.bytePosition() < bytes) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(pollPeriod);
    }
    return true;
}

// arecord with the recorder's 20 ms periods instead of its own default of about 125 ms.
const std::string arecordAtOurPeriod = "arecord-20ms";
// The sound server's own recorder at the same 20 ms.
const std::string parecAtOurPeriod = "parec-20ms";

// Another recorder capturing the default PCM into a raw file of 44100 Hz stereo 16-bit frames,
// its errors into a log beside it.
class External {
public:
    External(const QString &folder, const std::string &name)
        : m_name(name)
        , m_raw((folder + "/").toStdString() + name + ".raw")
        , m_log((folder + "/").toStdString() + name + ".log") {}

    bool Start() {
        const std::string rateText = std::to_string(rate);
        const std::string channelText = std::to_string(channels);
        std::vector<std::string> args;
        if (m_name == "arecord" || m_name == arecordAtOurPeriod) {
            args = {"arecord", "-f",     "S16_LE", "-c",  channelText,
                    "-r",      rateText, "-t",     "raw", m_raw};
            // The recorder's own periods and buffer: the cost of the same number of wake-ups.
            if (m_name == arecordAtOurPeriod)
                args.insert(args.begin() + 1, {"--period-time=20000", "--buffer-time=2000000"});
        } else if (m_name == parecAtOurPeriod) {
            args = {"parec",
                    "--latency-msec=20",
                    "--format=s16le",
                    "--rate=" + rateText,
                    "--channels=" + channelText,
                    "--raw",
                    m_raw};
        } else {
            // The format before the input names the format to open the device in; no dither.
            args = {"sox",
                    "-q",
                    "-D",
                    "-r",
                    rateText,
                    "-c",
                    channelText,
                    "-b",
                    std::to_string(bits),
                    "-e",
                    "signed-integer",
                    "-t",
                    "alsa",
                    "default",
                    "-t",
                    "raw",
                    m_raw};
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0;
    }

    // Ends it as a user would (Ctrl+C) and collects what it used.
    void Stop() {
        m_resident = StatusBytes(QString::number(m_pid), "VmHWM");
        kill(m_pid, SIGINT);
        int status = 0;
        rusage usage{};
        wait4(m_pid, &status, 0, &usage);
        m_cpu = CpuSeconds(usage);
    }

    QByteArray Samples() const {
        QFile raw(QString::fromStdString(m_raw));
        return raw.open(QIODevice::ReadOnly) ? raw.readAll() : QByteArray();
    }
    const std::string &Name() const { return m_name; }
    double Cpu() const { return m_cpu; }
    double Resident() const { return m_resident; }

private:
    std::string m_name;
    std::string m_raw;
    std::string m_log;
    pid_t m_pid = -1;
    double m_cpu = 0;
    double m_resident = 0;
};

QByteArray WavSamples(const QString &path) {
    constexpr qsizetype header = 44;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().mid(header) : QByteArray();
}

// What one recorder made of the source. The server's latency means the first sound comes up to
// about 2 s after a capture opens, differently for each recorder, so every one is counted alike
// from its first sound: the silent frames before it are dropped, and the frames expected are the
// frames captured plus those missing at each break of the frame count (the jump of the count,
// less one; a jump backwards, a repeat, adds nothing).
struct Tally {
    double captured = 0;
    double expected = 0;
    int breaks = 0;
};

Tally Count(const QByteArray &samples) {
    const auto *frames = reinterpret_cast<const std::int16_t *>(samples.constData());
    const auto total = std::size_t(samples.size() / frameBytes);
    std::size_t first = 0;
    while (first < total && frames[2 * first] == 0 && frames[2 * first + 1] == 0)
        ++first;
    Tally tally;
    tally.captured = double(total - first);
    tally.expected = tally.captured;
    // Every break, the server's too: each recorder of the run is held to the same count.
    tally.breaks = PulseSource::CountBreaks(frames + 2 * first, total - first, QByteArray());
    constexpr std::uint16_t backwards = 0x8000;
    for (std::size_t n = first + 1; n < total; ++n) {
        const auto missing =
            std::uint16_t(std::uint16_t(frames[2 * n + 1]) - std::uint16_t(frames[2 * n - 1]) - 1);
        if (missing < backwards)
            tally.expected += missing;
    }
    return tally;
}

void PrintRow(const char *name, const char *load, const Tally &tally, double cpuSeconds,
              double peakResident) {
    const double recordedMinutes = tally.captured / rate / 60;
    std::printf("%-12s %-7s %10.0f %10.0f %7.4f %6d %9.3f %9.1f\n", name, load, tally.captured,
                tally.expected, tally.expected > 0 ? tally.captured / tally.expected : 0.0,
                tally.breaks, recordedMinutes > 0 ? cpuSeconds / recordedMinutes : 0.0,
                peakResident / (1 << 20));
}

// The recorder's capture engine, arecord and sox, all at once on the same playback for `seconds`,
// with every core loaded or not; one row each.
int CompareOnce(int seconds, bool loaded) {
    if (!PulseSource::Available()) {
        std::fprintf(stderr, "needs a private sound server: run bench/compare_recorders.sh\n");
        return 1;
    }
    QTemporaryDir dir;
    QProcess stress;
    if (loaded) {
        stress.start("stress-ng",
                     {"--cpu", "0", "--timeout", QString("%1s").arg(seconds + 60), "--quiet"});
        if (!stress.waitForStarted()) {
            std::fprintf(stderr, "stress-ng did not start\n");
            return 1;
        }
    }
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, seconds + 30.0));
    if (!playback.waitStarted()) {
        std::fprintf(stderr, "the playback did not start\n");
        return 1;
    }
    std::vector<External> others = {
        External(dir.path(), "arecord"), External(dir.path(), arecordAtOurPeriod),
        External(dir.path(), parecAtOurPeriod), External(dir.path(), "sox")};
    for (External &other : others) {
        if (!other.Start()) {
            std::fprintf(stderr, "%s did not start\n", other.Name().c_str());
            return 1;
        }
    }
    WaveRecord recorder;
    recorder.setFormat(channels, rate, bits);
    const double cpuBefore = OwnCpuSeconds();
    if (recorder.start() != 1) {
        std::fprintf(stderr, "the recorder did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    recorder.stop();
    const double cpu = OwnCpuSeconds() - cpuBefore;
    const QString self = QString::number(QCoreApplication::applicationPid());
    const double resident = StatusBytes(self, "VmHWM");
    for (External &other : others)
        other.Stop();
    if (loaded) {
        stress.kill();
        stress.waitForFinished();
    }

    const QString path = dir.filePath("recorder.wav");
    SaveAsTheWindowDoes(recorder, path);
    const char *load = loaded ? "loaded" : "idle";
    PrintRow("recorder", load, Count(WavSamples(path)), cpu, resident);
    for (External &other : others)
        PrintRow(other.Name().c_str(), load, Count(other.Samples()), other.Cpu(), other.Resident());
    return 0;
}

// Each condition in a process of its own, so that its peak resident memory is its own.
int Compare(const char *self, int seconds) {
    std::printf("%d s of the frame-counting source at %d Hz, %d channels, %d bits; counted from "
                "each recorder's first sound\n",
                seconds, rate, channels, bits);
    std::printf("%-12s %-7s %10s %10s %7s %6s %9s %9s\n", "recorder", "cores", "frames", "expected",
                "ratio", "breaks", "CPU s/min", "peak MiB");
    std::fflush(stdout);
    for (const char *load : {"idle", "loaded"}) {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QString::fromLocal8Bit(self),
                  {"compare-once", QString::number(seconds), QString::fromLatin1(load)});
        if (!run.waitForFinished(-1) || run.exitCode() != 0)
            return 1;
        std::printf("%s", run.readAllStandardOutput().constData());
        std::fflush(stdout);
    }
    return 0;
}

// Starts the process's peak resident memory (VmHWM) afresh from what it holds now.
void ResetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The time of one write of `bytes` bytes into a new file of `folder`, and its fsync.
double TimeOneWrite(const QString &folder, const std::vector<char> &data) {
    const std::string path = (folder + "/reference.raw").toStdString();
    const auto began = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::size_t written = 0;
    while (fd >= 0 && written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    const double took = Seconds(Clock::now() - began);
    Forget(path);
    return took;
}

int Save(int seconds, const QString &folder) {
    constexpr int rounds = 3; // of each, taking turns; the best of each is reported
    const QString self = QString::number(QCoreApplication::applicationPid());
    const double baseline = StatusBytes(self, "VmRSS");
    const auto wanted = static_cast<qint64>(seconds * bytesPerSecond);
    const QString path = folder + "/hour.wav";
    double bytes = 0;
    double bestSave = 1e30;
    double bestWrite = 1e30;
    double captureSeconds = 0;
    double heldBeforeSave = 0;
    double peakBeforeSave = 0;
    double peakOfSaves = 0;
    {
        WaveRecord recorder;
        recorder.setFormat(channels, rate, bits);
        const auto started = Clock::now();
        if (recorder.start() != 1 || !WaitForPosition(recorder, wanted, std::chrono::hours(1))) {
            std::fprintf(stderr, "the recording did not come\n");
            return 1;
        }
        recorder.stop();
        captureSeconds = Seconds(Clock::now() - started);
        // The journal's own writing done first, so that it does not share the disk with the
        // measurements.
        recorder.capture().Journal().WaitUntilSynced(std::chrono::hours(1));
        heldBeforeSave = StatusBytes(self, "VmRSS");
        peakBeforeSave = StatusBytes(self, "VmHWM");
        for (int round = 0; round < 2 * rounds; ++round) {
            if (round % 2 == round / 2 % 2) {
                if (bytes == 0)
                    continue; // the size is known from the first save
                const std::vector<char> data(std::size_t(bytes), 1);
                bestWrite = std::min(bestWrite, TimeOneWrite(folder, data));
                continue;
            }
            ResetPeakResident();
            const auto saving = Clock::now();
            if (SaveAsTheWindowDoes(recorder, path) != 1) {
                std::fprintf(stderr, "the save failed\n");
                return 1;
            }
            bestSave = std::min(bestSave, Seconds(Clock::now() - saving));
            peakOfSaves = std::max(peakOfSaves, StatusBytes(self, "VmHWM"));
            bytes = double(QFile(path).size() - 44);
            Forget(path.toStdString());
        }
        if (bestWrite > 1e29) {
            const std::vector<char> data(std::size_t(bytes), 1);
            bestWrite = TimeOneWrite(folder, data);
        }
    }
    std::printf("save of a %.0f s recording at %d Hz, %d channels, %d bits: %.0f bytes\n",
                bytes / bytesPerSecond, rate, channels, bits, bytes);
    std::printf("captured unpaced in %.2f s; resident before the save %.0f bytes (%.4f of the "
                "recording, less the %.0f bytes at start)\n",
                captureSeconds, heldBeforeSave, (heldBeforeSave - baseline) / bytes, baseline);
    std::printf("peak resident during the saves %.1f MiB, %.1f MiB above the recording's before "
                "them (goal <= 16); the recording's peak %.1f MiB\n",
                peakOfSaves / MiB, (peakOfSaves - heldBeforeSave) / MiB, peakBeforeSave / MiB);
    std::printf("save %.3f s; one write of the same bytes with fsync %.3f s: ratio %.3f (goal <= "
                "1.0, and <= 0.1 where the file system shares extents), best of %d each, taking "
                "turns\n",
                bestSave, bestWrite, bestSave / bestWrite, rounds);
    return 0;
}

// CPU seconds that one thread of this process has used, found by its name; 0 when none.
double ThreadCpuSeconds(const char *name) {
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        const QString task = tasks.next();
        QFile comm(task + "/comm");
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        // The time it has run on a CPU, in nanoseconds: finer than the clock ticks of stat.
        QFile schedstat(task + "/schedstat");
        if (!schedstat.open(QIODevice::ReadOnly))
            return 0;
        return schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return 0;
}

// Recordings of `seconds` each, with the journal and without (no state folder at all, so it is
// given up at the first block), taking turns; the journal's thread is measured by its own clock.
int Journal(int seconds, int rounds) {
    if (!PulseSource::Available()) {
        std::fprintf(stderr, "needs a private PulseAudio daemon: run bench/journal_bench.sh\n");
        return 1;
    }
    QTemporaryDir state;
    const QByteArray home = qgetenv("HOME");
    PulseSource::Playback playback(
        PulseSource::FrameCountingWav(rate, 2.0 * rounds * (seconds + 5) + 30));
    if (!playback.waitStarted()) {
        std::fprintf(stderr, "the playback did not start\n");
        return 1;
    }
    std::printf("%d s recordings at %d Hz, %d channels, %d bits, in real time\n", seconds, rate,
                channels, bits);
    std::printf("%-10s %6s %12s %14s %14s %12s\n", "journal", "round", "journal MB",
                "thread % core", "process % core", "thread/proc");
    double threadShares = 0;
    double withProcess = 0;
    double withoutProcess = 0;
    for (int round = 0; round < 2 * rounds; ++round) {
        const bool journalled = round % 2 == round / 2 % 2;
        if (journalled) {
            qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        } else {
            qunsetenv("XDG_STATE_HOME");
            qunsetenv("HOME");
        }
        WaveRecord recorder;
        recorder.setFormat(channels, rate, bits);
        const double threadBefore = ThreadCpuSeconds(CTakeJournal::threadName);
        const double cpuBefore = OwnCpuSeconds();
        const auto began = Clock::now();
        if (recorder.start() != 1) {
            std::fprintf(stderr, "the recorder did not start\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        recorder.stop();
        recorder.capture().Journal().WaitUntilSynced(std::chrono::seconds(10));
        const double wall = Seconds(Clock::now() - began);
        const double cpu = OwnCpuSeconds() - cpuBefore;
        const double thread = ThreadCpuSeconds(CTakeJournal::threadName) - threadBefore;
        const QString file = QString::fromStdString(recorder.capture().Journal().FilePath());
        const double journalBytes = file.isEmpty() ? 0 : double(QFile(file).size());
        qputenv("HOME", home);
        std::printf("%-10s %6d %12.1f %14.4f %14.3f %12.4f\n", journalled ? "yes" : "none",
                    round / 2 + 1, journalBytes / 1e6, thread * 100 / wall, cpu * 100 / wall,
                    cpu > 0 ? thread / cpu : 0.0);
        if (journalled) {
            threadShares += thread * 100 / wall;
            withProcess += cpu * 100 / wall;
        } else {
            withoutProcess += cpu * 100 / wall;
        }
        SaveAsTheWindowDoes(recorder, state.filePath("take.wav")); // the journal goes
    }
    std::printf("journal's thread: %.4f %% of one core on average (goal <= 0.1); the whole "
                "process %.3f %% with it, %.3f %% without\n",
                threadShares / rounds, withProcess / rounds, withoutProcess / rounds);
    return 0;
}
// The journal's disk frozen mid-take, then thawed: what waits for it, and what the process holds,
// each second.
int Stall(int seconds, const QString &mountPoint) {
    if (!PulseSource::Available()) {
        std::fprintf(stderr, "needs a private PulseAudio daemon: run bench/slow_disk_bench.sh\n");
        return 1;
    }
    constexpr int beforeSeconds = 5;
    constexpr int afterSeconds = 10;
    qputenv("XDG_STATE_HOME", QFile::encodeName(mountPoint));
    PulseSource::Playback playback(
        PulseSource::FrameCountingWav(rate, beforeSeconds + 3.0 * seconds + afterSeconds + 30));
    if (!playback.waitStarted()) {
        std::fprintf(stderr, "the playback did not start\n");
        return 1;
    }
    WaveRecord recorder;
    recorder.setFormat(channels, rate, bits);
    if (recorder.start() != 1) {
        std::fprintf(stderr, "the recorder did not start\n");
        return 1;
    }
    const CTakeJournal &journal = recorder.capture().Journal();
    std::printf("%d s of the journal's disk frozen, recording %d Hz, %d channels, %d bits\n",
                seconds, rate, channels, bits);
    std::printf("%8s %-8s %10s %10s %10s %10s %12s\n", "time s", "disk", "take s", "durable s",
                "waiting", "in memory", "resident MiB");
    const auto began = Clock::now();
    int frozenFd = -1;
    double residentBefore = 0;
    double residentHighest = 0;
    double residentAfter = 0;
    int caughtUpAt = -1;
    for (int second = 1;; ++second) {
        std::this_thread::sleep_until(began + std::chrono::seconds(second));
        const char *disk = frozenFd >= 0 ? "frozen" : "running";
        if (second == beforeSeconds) {
            frozenFd = ::open(QFile::encodeName(mountPoint).constData(), O_RDONLY | O_DIRECTORY);
            if (frozenFd < 0 || ::ioctl(frozenFd, FIFREEZE, 0) != 0) {
                std::fprintf(stderr, "the file system would not freeze\n");
                return 1;
            }
        } else if (second == beforeSeconds + seconds) {
            ::ioctl(frozenFd, FITHAW, 0);
            ::close(frozenFd);
            frozenFd = -1;
        }
        const std::uint64_t waiting = journal.WaitingBlocks();
        const double resident = ResidentBytes() / MiB;
        std::printf("%8d %-8s %10.1f %10.1f %10llu %10zu %12.1f\n", second, disk,
                    double(recorder.bytePosition()) / bytesPerSecond,
                    double(journal.DurableBytes()) / bytesPerSecond,
                    static_cast<unsigned long long>(waiting), recorder.capture().GetBlockCount(),
                    resident);
        std::fflush(stdout);
        if (second == beforeSeconds - 1)
            residentBefore = resident;
        if (second >= beforeSeconds)
            residentHighest = std::max(residentHighest, resident);
        if (second > beforeSeconds + seconds && caughtUpAt < 0 && waiting < 100)
            caughtUpAt = second;
        if (caughtUpAt >= 0 && second == caughtUpAt + afterSeconds) {
            residentAfter = resident;
            break;
        }
    }
    recorder.stop();
    const bool kept = recorder.journalTrouble() == JournalTrouble::None;
    std::printf("journal %s; caught up %d s after the thaw; resident %.1f MiB before the stall, "
                "%.1f MiB at the most, %.1f MiB %d s after catching up\n",
                kept ? "kept" : "GIVEN UP", caughtUpAt - beforeSeconds - seconds, residentBefore,
                residentHighest, residentAfter, afterSeconds);
    return kept ? 0 : 1;
}
} // namespace

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString(argv[1]) : QString();
    const int seconds = argc > 2 ? std::atoi(argv[2]) : defaultRealtimeSeconds;
    if (mode == "compare")
        return Compare(argv[0], seconds);
    if (mode == "compare-once")
        return CompareOnce(seconds, argc > 3 && QString(argv[3]) == "loaded");
    if (mode == "save")
        return Save(argc > 2 ? std::atoi(argv[2]) : defaultSaveSeconds,
                    argc > 3 ? QString(argv[3]) : QDir::tempPath());
    if (mode == "journal")
        return Journal(seconds, argc > 3 ? std::atoi(argv[3]) : 3);
    if (mode == "stall" && argc > 3)
        return Stall(seconds, QString(argv[3]));
    std::fprintf(stderr,
                 "usage: %s compare [seconds] | save [seconds] [folder] | journal [seconds] "
                 "[rounds] | stall seconds MOUNT_POINT\n",
                 argv[0]);
    return 2;
}
