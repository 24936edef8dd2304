// The reads of one file held to a rate: a read() of the executable's own, in front of the C
// library's.
#include "bench/paced_read.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

// A reader that was away (a pause, a stop) may catch up this much at once, no more.
constexpr double creditSeconds = 0.05;

std::atomic<bool> pacing{false};
dev_t pacedDevice = 0;
ino_t pacedInode = 0;
double rate = 0;

std::mutex clockLock; // guards what follows
bool started = false;
Clock::time_point firstRead;
Clock::time_point due; // when the bytes asked so far are all allowed
std::uint64_t asked = 0;

using ReadFunction = ssize_t (*)(int, void *, size_t);

ReadFunction LibraryRead() {
    static const auto next = reinterpret_cast<ReadFunction>(::dlsym(RTLD_NEXT, "read"));
    return next;
}

bool IsPaced(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_dev == pacedDevice && status.st_ino == pacedInode;
}

void Wait(std::size_t bytes) {
    Clock::time_point until;
    {
        std::lock_guard lock(clockLock);
        const Clock::time_point now = Clock::now();
        if (!started) {
            started = true;
            firstRead = now;
            due = now;
        }
        const auto credit = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(creditSeconds));
        due =
            std::max(due, now - credit) + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(double(bytes) / rate));
        asked += bytes;
        until = due;
    }
    std::this_thread::sleep_until(until);
}
} // namespace

bool PaceReadsOf(const std::string &path, double bytesPerSecond) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || bytesPerSecond <= 0)
        return false;
    pacedDevice = status.st_dev;
    pacedInode = status.st_ino;
    rate = bytesPerSecond;
    pacing.store(true, std::memory_order_release);
    return true;
}

std::uint64_t PacedBytes() {
    std::lock_guard lock(clockLock);
    return asked;
}

double PacedSeconds() {
    std::lock_guard lock(clockLock);
    return started ? std::chrono::duration<double>(Clock::now() - firstRead).count() : 0;
}

extern "C" ssize_t read(int fd, void *buffer, size_t bytes) {
    if (pacing.load(std::memory_order_acquire) && IsPaced(fd))
        Wait(bytes);
    return LibraryRead()(fd, buffer, bytes);
}
