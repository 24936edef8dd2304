// Measures the recorder and prints its figures; bench/capture_bench.sh sets up what each part
// needs and runs it.
//
//   capture_bench realtime [seconds]  real-time capture at 44100 Hz, stereo, 16 bits from the
//                                     default PCM (a PulseAudio null sink's monitor), every core
//                                     loaded, arecord on the same source beside it
//   capture_bench save [seconds] [folder]
//                                     an unpaced recording of that length (an hour unless told)
//                                     from the default PCM (ALSA's file plugin), then its save
#include "capture/wave_record.h"
#include "platform/wave_in.h"
#include "tests/support/pulse_source.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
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

// arecord capturing the default PCM into a raw file, its errors into another.
class Arecord {
public:
    explicit Arecord(const QString &folder)
        : m_raw((folder + "/arecord.raw").toStdString())
        , m_log((folder + "/arecord.log").toStdString()) {}

    bool Start() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string rateText = std::to_string(rate);
        const std::string channelText = std::to_string(channels);
        std::vector<std::string> args = {"arecord", "-f",     "S16_LE", "-c",  channelText,
                                         "-r",      rateText, "-t",     "raw", m_raw};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned =
            posix_spawnp(&m_pid, "arecord", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        m_started = Clock::now();
        return spawned == 0;
    }

    // Ends it as a user would (Ctrl+C) and collects what it used.
    void Stop() {
        m_resident = StatusBytes(QString::number(m_pid), "VmHWM");
        kill(m_pid, SIGINT);
        int status = 0;
        rusage usage{};
        wait4(m_pid, &status, 0, &usage);
        m_seconds = ::Seconds(Clock::now() - m_started);
        m_cpu = CpuSeconds(usage);
    }

    QByteArray Samples() const {
        QFile raw(QString::fromStdString(m_raw));
        return raw.open(QIODevice::ReadOnly) ? raw.readAll() : QByteArray();
    }
    int Overruns() const {
        QFile log(QString::fromStdString(m_log));
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("overrun")) : -1;
    }
    double Seconds() const { return m_seconds; }
    double Cpu() const { return m_cpu; }
    double Resident() const { return m_resident; }

private:
    std::string m_raw;
    std::string m_log;
    pid_t m_pid = -1;
    Clock::time_point m_started;
    double m_seconds = 0;
    double m_cpu = 0;
    double m_resident = 0;
};

int Breaks(const QByteArray &samples) {
    return PulseSource::CountBreaks(reinterpret_cast<const std::int16_t *>(samples.constData()),
                                    std::size_t(samples.size() / frameBytes));
}

QByteArray WavSamples(const QString &path) {
    constexpr qsizetype header = 44;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().mid(header) : QByteArray();
}

int Realtime(int seconds) {
    if (!PulseSource::Available()) {
        std::fprintf(stderr, "needs a private PulseAudio daemon: run bench/capture_bench.sh\n");
        return 1;
    }
    QTemporaryDir dir;
    QProcess stress;
    stress.start("stress-ng",
                 {"--cpu", "0", "--timeout", QString("%1s").arg(seconds + 60), "--quiet"});
    if (!stress.waitForStarted()) {
        std::fprintf(stderr, "stress-ng did not start\n");
        return 1;
    }
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, seconds + 30.0));
    if (!playback.waitStarted()) {
        std::fprintf(stderr, "the playback did not start\n");
        return 1;
    }

    Arecord arecord(dir.path());
    if (!arecord.Start()) {
        std::fprintf(stderr, "arecord did not start\n");
        return 1;
    }
    WaveRecord recorder;
    recorder.setFormat(channels, rate, bits);
    const std::uint64_t overrunsBefore = waveInOverrunCount();
    const QString self = QString::number(QCoreApplication::applicationPid());
    const double residentBefore = StatusBytes(self, "VmRSS");
    const double cpuBefore = OwnCpuSeconds();
    const auto started = Clock::now();
    if (recorder.start() != 1) {
        std::fprintf(stderr, "the recorder did not start\n");
        return 1;
    }
    WaitForPosition(recorder, 1, std::chrono::seconds(10));
    const auto firstSound = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double residentAfter = StatusBytes(self, "VmRSS");
    recorder.stop();
    const auto stopped = Clock::now();
    const double cpu = OwnCpuSeconds() - cpuBefore;
    arecord.Stop();
    const std::uint64_t overruns = waveInOverrunCount() - overrunsBefore;

    const QString path = dir.filePath("recorder.wav");
    recorder.save(path, true);
    const QByteArray ours = WavSamples(path);
    const QByteArray theirs = arecord.Samples();
    stress.kill();
    stress.waitForFinished();

    const double oursFrames = double(ours.size()) / frameBytes;
    const double oursSeconds = Seconds(stopped - started);
    const double fromFirstSound = Seconds(stopped - firstSound);
    const double theirsFrames = double(theirs.size()) / frameBytes;
    const double recordedMinutes = oursFrames / rate / 60;
    std::printf("real time, %d s at %d Hz, %d channels, %d bits, every core loaded\n", seconds,
                rate, channels, bits);
    std::printf("recorder: %.0f frames in %.3f s from start to stop: %.4f of expected\n",
                oursFrames, oursSeconds, oursFrames / (oursSeconds * rate));
    std::printf("          first sound after %.3f s; from then on %.4f of expected\n",
                Seconds(firstSound - started), oursFrames / (fromFirstSound * rate));
    std::printf("          breaks in the frame count %d, overruns %llu\n", Breaks(ours),
                static_cast<unsigned long long>(overruns));
    std::printf("          CPU %.3f s per recorded minute\n", cpu / recordedMinutes);
    std::printf("          resident growth %.0f bytes for %.0f bytes recorded: %.4f\n",
                residentAfter - residentBefore, double(ours.size()),
                (residentAfter - residentBefore) / double(ours.size()));
    std::printf("arecord:  %.0f frames in %.3f s from start to stop: %.4f of expected\n",
                theirsFrames, arecord.Seconds(), theirsFrames / (arecord.Seconds() * rate));
    std::printf("          breaks in the frame count %d, overruns %d\n", Breaks(theirs),
                arecord.Overruns());
    std::printf("          CPU %.3f s per recorded minute, peak resident %.0f bytes\n",
                arecord.Cpu() / (theirsFrames / rate / 60), arecord.Resident());
    return 0;
}

// The time of one write of `bytes` bytes into a new file of `folder`, optionally made durable.
double TimeOneWrite(const QString &folder, std::size_t bytes, bool durable) {
    std::vector<char> data(bytes, 1);
    const std::string path = (folder + "/reference.raw").toStdString();
    const auto began = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::size_t written = 0;
    while (fd >= 0 && written < bytes) {
        const ssize_t n = ::write(fd, data.data() + written, bytes - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    if (durable && fd >= 0)
        ::fsync(fd);
    if (fd >= 0)
        ::close(fd);
    const double took = Seconds(Clock::now() - began);
    ::unlink(path.c_str());
    return took;
}

int Save(int seconds, const QString &folder) {
    const QString self = QString::number(QCoreApplication::applicationPid());
    const double baseline = StatusBytes(self, "VmRSS");
    const auto wanted = static_cast<qint64>(seconds * bytesPerSecond);
    const QString path = folder + "/hour.wav";
    double bytes = 0;
    double saveSeconds = 0;
    double captureSeconds = 0;
    double heldBeforeSave = 0;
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
        heldBeforeSave = StatusBytes(self, "VmRSS");
        const auto saving = Clock::now();
        if (recorder.save(path, true) != 1) {
            std::fprintf(stderr, "the save failed\n");
            return 1;
        }
        saveSeconds = Seconds(Clock::now() - saving);
        bytes = double(QFile(path).size() - 44);
    }
    const double peak = StatusBytes(self, "VmHWM");
    QFile::remove(path);
    const double plainWrite = TimeOneWrite(folder, std::size_t(bytes), false);
    const double durableWrite = TimeOneWrite(folder, std::size_t(bytes), true);

    std::printf("save of a %.0f s recording at %d Hz, %d channels, %d bits: %.0f bytes\n",
                bytes / bytesPerSecond, rate, channels, bits, bytes);
    std::printf("captured unpaced in %.2f s; resident before the save %.0f bytes (%.4f of the "
                "recording, less the %.0f bytes at start)\n",
                captureSeconds, heldBeforeSave, (heldBeforeSave - baseline) / bytes, baseline);
    std::printf("peak resident %.0f bytes: %.4f of the recording; %.4f less the start\n", peak,
                peak / bytes, (peak - baseline) / bytes);
    std::printf("save %.3f s; one write of the same bytes %.3f s (%.2f), with fsync %.3f s "
                "(%.2f)\n",
                saveSeconds, plainWrite, saveSeconds / plainWrite, durableWrite,
                saveSeconds / durableWrite);
    return 0;
}
} // namespace

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString(argv[1]) : QString();
    if (mode == "realtime")
        return Realtime(argc > 2 ? std::atoi(argv[2]) : defaultRealtimeSeconds);
    if (mode == "save")
        return Save(argc > 2 ? std::atoi(argv[2]) : defaultSaveSeconds,
                    argc > 3 ? QString(argv[3]) : QDir::tempPath());
    std::fprintf(stderr, "usage: %s realtime [seconds] | save [seconds] [folder]\n", argv[0]);
    return 2;
}
