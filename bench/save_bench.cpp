// Saving a one-hour recording (44100 Hz, stereo, 16-bit) held in memory, as the window saves a
// take (SaveTake as WAV): its time against one write call of the same bytes with the same flush,
// and the peak resident memory against the sound's size (the writer should make no copy of the
// samples). usage: save_bench [folder]   (default /tmp; the files written there are removed at the
// end)
#include "bench/forget_file.h"
#include "capture/take_file.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t channels = 2;
constexpr std::uint32_t rate = 44100;
constexpr std::uint32_t bits = 16;
constexpr std::uint32_t seconds = 3600;
constexpr int rounds = 4; // of each way; they take turns, the best of each is reported
constexpr double megabyte = 1e6;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same bytes as a save, in one write call, flushed the same way.
double OneWrite(const std::string &path, const std::byte *samples, std::size_t bytes) {
    unsigned char header[wav::headerSize] = {};
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        return -1;
    }
    iovec pieces[] = {{header, wav::headerSize}, {const_cast<std::byte *>(samples), bytes}};
    const ssize_t written = ::writev(fd, pieces, 2);
    const int synced = ::fsync(fd);
    const int closed = ::close(fd);
    const double elapsed = SecondsSince(start);
    if (written != ssize_t(wav::headerSize + bytes) || synced != 0 || closed != 0) {
        std::fprintf(stderr, "the plain write of %s failed\n", path.c_str());
        return -1;
    }
    return elapsed;
}

double Save(const std::string &path, const CTakeSound &take) {
    const auto start = Clock::now();
    SaveTake(take, path, TakeFileType::Wav);
    return SecondsSince(start);
}

// Peak resident memory of this process, in bytes.
double PeakResident() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(std::strlen("VmHWM:"))) * 1024;
    return -1;
}

} // namespace

int main(int argc, char *argv[]) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const std::string savePath = folder + "/save_bench.wav";
    const std::string plainPath = folder + "/save_bench_plain.raw";

    constexpr std::uint32_t frames = rate * seconds;
    const WAVEFORMATEX format = PcmFormat(channels, rate, bits);
    const std::size_t bytes = std::size_t(frames) * format.nBlockAlign;
    std::byte *samples = AllocateSamples(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        samples[i] = std::byte(i * 2654435761u >> 24);
    auto block = std::make_shared<CSampleBlock>();
    block->Adopt(samples, frames, format.nBlockAlign);
    const auto blocks = std::make_shared<CSampleBlockList>(CSampleBlockList{block});
    const CTakeSound take(format, nullptr, 0, 0, blocks);

    double bestSave = 1e30;
    double bestWrite = 1e30;
    try {
        Forget(savePath);
        Forget(plainPath);
        for (int round = 0; round < 2 * rounds; ++round) {
            if (round % 2 == round / 2 % 2) {
                const double write = OneWrite(plainPath, samples, bytes);
                if (write < 0)
                    return 1;
                bestWrite = std::min(bestWrite, write);
                Forget(plainPath);
            } else {
                bestSave = std::min(bestSave, Save(savePath, take));
                Forget(savePath);
            }
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "save failed: %s\n", error.what());
        return 1;
    }
    const double peak = PeakResident();
    std::printf("sound: %.1f MB (%u s at %u Hz, %u channels, %u bits), into %s\n",
                double(bytes) / megabyte, seconds, rate, channels, bits, folder.c_str());
    std::printf("SaveTake %.3f s, one write %.3f s: ratio %.2f (goal <= 1.2), best of %d\n",
                bestSave, bestWrite, bestSave / bestWrite, rounds);
    std::printf("peak resident %.1f MB: %.3f of the sound (goal <= 1.1)\n", peak / megabyte,
                peak / double(bytes));
    return 0;
}
