// The waveform tap between takes, held each way it could be: running (as it once ran from start-up
// to close) or closed. For each way, side by side in one run:
// how soon after a take starts or continues the tap has sound of it, against the take's own first
// sound, and what the process and the sound server cost while no take records.
//
// Run it where the default capture device plays sound in real time: bench/tap_idle_bench.sh sets
// up an X-less private sound server with a tone, as the tests do.
// usage: tap_idle_bench [rounds, 5 unless told] [idle seconds, 20 unless told] [server pid]
#include "capture/wave_in_capture.h"
#include "waveform/wave_in_tap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t takeBufferBytes = 4096; // as the recorder queues them
constexpr auto pollPeriod = std::chrono::microseconds(500);
constexpr auto patience = std::chrono::seconds(10);
// A user's pause, and the time between one take and the next: long enough for the sound server to
// have let its latency grow again.
constexpr auto pausedFor = std::chrono::seconds(3);
constexpr auto betweenTakes = std::chrono::seconds(3);

double OwnCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// utime + stime of another process, from /proc; 0 when it can't be read.
double ProcessCpuSeconds(long pid) {
    if (pid <= 0)
        return 0;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return 0;
    char text[1024] = {};
    const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    // The name in parentheses may hold spaces; the fields after it start with the state (3).
    const char *after = std::strrchr(text, ')');
    unsigned long user = 0;
    unsigned long system = 0;
    if (length == 0 || after == nullptr ||
        std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                    &system) != 2)
        return 0;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

double Milliseconds(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

double Median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A tap that tells when its buffer first shows sound it did not hold before, and when a block
// first came back, since the last Mark.
class TimedTap : public CWaveInTap {
public:
    ~TimedTap() override { Close(); }

    void Mark() {
        m_before = Samples();
        m_blocks = 0;
    }
    bool HasNewSound() const { return Samples() != m_before; }
    bool HasBlock() const { return m_blocks > 0; }

protected:
    void BlockArrived(const unsigned char *) override { ++m_blocks; }

private:
    std::array<std::int16_t, blockLength> Samples() const {
        std::array<std::int16_t, blockLength> samples{};
        for (int k = 1; k <= blockLength; ++k)
            SampleAt(samples[std::size_t(k - 1)], k);
        return samples;
    }

    std::array<std::int16_t, blockLength> m_before{};
    std::atomic<int> m_blocks{0};
};

WAVEFORMATEX TakeFormat() {
    WAVEFORMATEX format;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 44100 * 4;
    return format;
}

struct Firsts {
    double takeSound = -1; // ms after the command: the take holds more sound than at the command
    double tapSound = -1;  // the tap's buffer shows sound it did not hold
    double tapBlock = -1;  // the tap's first whole block came back
};

// Polls from `start` until the take and the tap have each shown what they first show.
Firsts WaitForFirsts(CWaveInCapture &take, std::uint64_t takeHeld, TimedTap &tap,
                     Clock::time_point start) {
    Firsts firsts;
    while (Clock::now() - start < patience &&
           (firsts.takeSound < 0 || firsts.tapSound < 0 || firsts.tapBlock < 0)) {
        const double now = Milliseconds(Clock::now() - start);
        if (firsts.takeSound < 0 && take.GetRecordedBytes() > takeHeld)
            firsts.takeSound = now;
        if (firsts.tapSound < 0 && tap.HasNewSound())
            firsts.tapSound = now;
        if (firsts.tapBlock < 0 && tap.HasBlock())
            firsts.tapBlock = now;
        std::this_thread::sleep_for(pollPeriod);
    }
    return firsts;
}

struct Column {
    const char *name;
    std::vector<double> takeSound, tapSound, tapBlock, tapCall;
    void Add(const Firsts &f, double callMs) {
        takeSound.push_back(f.takeSound);
        tapSound.push_back(f.tapSound);
        tapBlock.push_back(f.tapBlock);
        tapCall.push_back(callMs);
    }
};

void PrintColumn(const Column &c) {
    std::printf("%-46s take's sound %7.1f ms, tap's sound %7.1f ms, tap's block %7.1f ms, "
                "tap call %5.1f ms\n",
                c.name, Median(c.takeSound), Median(c.tapSound), Median(c.tapBlock),
                Median(c.tapCall));
}

// A pause of the take with the tap held one way, then a continue that takes it up again.
void PauseAndContinue(CWaveInCapture &take, TimedTap &tap, Column &column,
                      const std::function<void()> &pauseTap, const std::function<void()> &goOnTap) {
    take.Pause();
    pauseTap();
    std::this_thread::sleep_for(pausedFor);
    tap.Mark();
    const std::uint64_t held = take.GetRecordedBytes();
    const Clock::time_point start = Clock::now();
    take.Continue();
    const Clock::time_point call = Clock::now();
    goOnTap();
    const double callMs = Milliseconds(Clock::now() - call);
    column.Add(WaitForFirsts(take, held, tap, start), callMs);
    std::this_thread::sleep_for(milliseconds(500));
}

// One take as the window records it: the take starts, then the tap with it; then a pause and a
// continue with the tap closed and opened anew.
void Round(TimedTap &tap, Column &record, Column &reopen) {
    CWaveInCapture take;
    take.SetFormat(TakeFormat());
    tap.Mark();
    const Clock::time_point start = Clock::now();
    if (!take.Open() || !take.Start(takeBufferBytes)) {
        std::fprintf(stderr, "the take did not start\n");
        std::exit(1);
    }
    const Clock::time_point call = Clock::now();
    tap.Open();
    const double callMs = Milliseconds(Clock::now() - call);
    record.Add(WaitForFirsts(take, 0, tap, start), callMs);
    std::this_thread::sleep_for(milliseconds(500));

    PauseAndContinue(
        take, tap, reopen, [&] { tap.Close(); }, [&] { tap.Open(); });
    take.Close();
    tap.Close();
    std::this_thread::sleep_for(betweenTakes);
}

// The process's and the server's CPU while the tap is held that way and no take records.
void Idle(const char *how, int seconds, long serverPid) {
    const double own = OwnCpuSeconds();
    const double server = ProcessCpuSeconds(serverPid);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-10s this process %6.3f %% of a core, sound server %6.3f %%\n", how,
                (OwnCpuSeconds() - own) * 100 / wall,
                serverPid > 0 ? (ProcessCpuSeconds(serverPid) - server) * 100 / wall : -1.0);
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 20;
    const long serverPid = argc > 3 ? std::atol(argv[3]) : 0;

    TimedTap tap;
    Column record{"record: take and tap opened anew", {}, {}, {}, {}};
    Column reopen{"continue: tap closed while paused, reopened", {}, {}, {}, {}};
    for (int round = 0; round < rounds; ++round)
        Round(tap, record, reopen);
    std::printf("medians of %d rounds, from the command (-1: not within %lld s):\n", rounds,
                static_cast<long long>(patience.count()));
    PrintColumn(record);
    PrintColumn(reopen);

    std::printf("idle, %d s each, no take recording:\n", idleSeconds);
    if (!tap.Open()) {
        std::fprintf(stderr, "the tap did not open\n");
        return 1;
    }
    std::this_thread::sleep_for(milliseconds(500));
    Idle("running", idleSeconds, serverPid);
    tap.Close();
    std::this_thread::sleep_for(milliseconds(500));
    Idle("closed", idleSeconds, serverPid);
    return 0;
}
