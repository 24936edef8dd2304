// 取消 during a WAV save onto a slow disk: how long the save takes to end once asked to stop, as
// the progress dialog's 取消 asks it (BackgroundJob::Stop, then waiting for the job), for a take
// whose sound lies in its journal's file and for one held in memory in the capture's blocks; and
// the save's own speed, to the slow disk and to a fast one. Run by bench/cancel_bench.sh, which
// makes the slow disk: an ext4 on a loop device held to 10 MB/s by the block layer's throttle.
// usage: cancel_bench SLOW_FOLDER [FAST_FOLDER]   (FAST_FOLDER, default /tmp, holds the source)
#include "bench/bench_file.h"
#include "bench/forget_file.h"
#include "capture/take_file.h"
#include "platform/background_job.h"
#include "platform/files/readable_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double megabyte = 1e6;
constexpr std::uint64_t fileTakeBytes = std::uint64_t(600) << 20;
constexpr std::uint64_t memoryTakeBytes = std::uint64_t(300) << 20;
constexpr std::uint32_t blockBytes = 4096; // the capture's block
constexpr std::uint64_t slowSaveBytes = std::uint64_t(100) << 20;
const WAVEFORMATEX format{1, 2, 44100, 44100 * 4, 4, 16, 0};

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool WriteSource(const std::string &path, std::uint64_t bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    std::vector<unsigned char> piece(1 << 20);
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    std::fwrite(piece.data(), 1, wav::headerSize, file);
    for (std::uint64_t done = 0; done < bytes; done += piece.size())
        if (std::fwrite(piece.data(), 1, piece.size(), file) != piece.size())
            return false;
    return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0 && std::fclose(file) == 0;
}

CTakeSound MemoryTake(std::uint64_t bytes) {
    auto blocks = std::make_shared<CSampleBlockList>();
    for (std::uint64_t done = 0; done < bytes; done += blockBytes) {
        auto block = std::make_shared<CSampleBlock>();
        block->Allocate(blockBytes / format.nBlockAlign, format.nBlockAlign);
        std::fill_n(block->GetData(), blockBytes, std::byte(done >> 12));
        blocks->push_back(std::move(block));
    }
    return CTakeSound(format, nullptr, 0, 0, blocks);
}

// The disk's writing of what earlier rounds left behind is waited for, so that each round starts
// from a quiet disk.
void Settle(const std::string &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

struct Cancelled {
    double askedAfter = 0;    // seconds into the save
    double latency = 0;       // from the ask to the job's end
    double doneShare = 0;     // how far the save had got
    bool ranToItsEnd = false; // the ask came too late: the file is in place
};

Cancelled CancelAfter(const CTakeSound &take, const std::string &path,
                      std::chrono::milliseconds after) {
    const auto start = Clock::now();
    BackgroundJob job([&](const BackgroundJob::Progress &progress) {
        return SaveTake(take, path, TakeFileType::Wav, [&](std::uint64_t done) {
            return progress(double(done) / double(take.Bytes()));
        });
    });
    std::this_thread::sleep_until(start + after);
    Cancelled seen;
    seen.askedAfter = SecondsSince(start);
    seen.doneShare = job.Done();
    const auto asked = Clock::now();
    job.Stop();
    try {
        seen.ranToItsEnd = job.Finish();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "save failed: %s\n", error.what());
    }
    seen.latency = SecondsSince(asked);
    return seen;
}

double WholeSave(const CTakeSound &take, const std::string &path) {
    Forget(path);
    const auto start = Clock::now();
    SaveTake(take, path, TakeFileType::Wav);
    const double seconds = SecondsSince(start);
    Forget(path);
    return seconds;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: cancel_bench SLOW_FOLDER [FAST_FOLDER]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, into a file too
    const std::string slow = argv[1];
    const std::string fast = argc > 2 ? argv[2] : "/tmp";
    const std::string source = fast + "/cancel_bench_source.wav";
    if (!WriteSource(source, fileTakeBytes)) {
        std::perror(source.c_str());
        return 1;
    }
    const CTakeSound fileTake(format, std::make_shared<BenchFile>(source), wav::headerSize,
                              fileTakeBytes, nullptr);
    const CTakeSound memoryTake = MemoryTake(memoryTakeBytes);
    const std::string target = slow + "/cancel_bench.wav";

    std::printf("取消 during a WAV save into %s: from the ask to the save's end\n", slow.c_str());
    double worst = 0;
    for (const auto &[name, take] :
         {std::pair<const char *, const CTakeSound *>{"journal's file", &fileTake},
          std::pair<const char *, const CTakeSound *>{"memory's blocks", &memoryTake}}) {
        for (const auto after : {1000ms, 3000ms, 6000ms, 12000ms}) {
            Settle(slow);
            const Cancelled seen = CancelAfter(*take, target, after);
            worst = std::max(worst, seen.latency);
            std::printf("  %-16s asked at %5.2f s (%5.1f %% copied): ended %6.3f s later%s\n", name,
                        seen.askedAfter, 100 * seen.doneShare, seen.latency,
                        seen.ranToItsEnd ? ", the save having run to its end (its flush)" : "");
        }
    }
    std::printf("longest: %.3f s (goal at most 0.2 s)\n", worst);

    Settle(slow);
    const CTakeSound slowTake(format, std::make_shared<BenchFile>(source), wav::headerSize,
                              slowSaveBytes, nullptr);
    const double slowSeconds = WholeSave(slowTake, target);
    std::printf("the whole save of %.1f MB into %s: %.2f s, %.1f MB/s\n",
                double(slowSaveBytes) / megabyte, slow.c_str(), slowSeconds,
                double(slowSaveBytes) / megabyte / slowSeconds);
    double best = 1e30;
    for (int round = 0; round < 3; ++round)
        best = std::min(best, WholeSave(fileTake, fast + "/cancel_bench.wav"));
    std::printf("the whole save of %.1f MB into %s: %.2f s, %.0f MB/s (best of 3)\n",
                double(fileTakeBytes) / megabyte, fast.c_str(), best,
                double(fileTakeBytes) / megabyte / best);
    Forget(source);
    return 0;
}
