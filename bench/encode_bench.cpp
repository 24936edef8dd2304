// Saving a one-hour take (44100 Hz, stereo, 16-bit) as WAV, FLAC, Opus and MP3 through the
// program's own code (SaveTake, from the take's file as a journal holds it), beside Debian's flac,
// opusenc and lame on the same WAV, in turns, in one run; each side's file flushed to disk before
// its clock stops, as a save's is. Prints the times, the ratio against the peer (goal at most 1.2),
// the CPU each used, and the sizes of the files (with the MP3's mean bit rate).
// usage: encode_bench [folder [rounds]]   (default /tmp and 1; the files are removed at the end)
#include "bench/bench_file.h"
#include "bench/forget_file.h"
#include "bench/lecture_sound.h"
#include "capture/take_file.h"
#include "platform/files/readable_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Writes a synthetic hour of sound to a WAV file, then encodes it round by round, in this process
// through SaveTake and in child processes through the command-line encoders. Ours and Peer both
// return a Run, and Keep folds it into the best so far for that format and side. The source must
// be on disk before the take is built over it, and the table printed before the files go, since
// sizes are read from disk.
extern char **environ;

namespace {

constexpr std::uint32_t channels = 2;
constexpr std::uint32_t rate = 44100;
constexpr std::uint32_t seconds = 3600;
constexpr double megabyte = 1e6;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double CpuSeconds(const timeval &user, const timeval &system) {
    return double(user.tv_sec + system.tv_sec) + double(user.tv_usec + system.tv_usec) / 1e6;
}

// RUSAGE_SELF sums the threads of this process, so work an encoder hands to threads counts, but
// not that of the children Peer starts.
double OwnCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage.ru_utime, usage.ru_stime);
}

// The lecture, written a second at a time, never whole in memory.
bool WriteSource(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    // The header is given the data size up front, 44100 * 3600 * 2 * 2 = 635,040,000 bytes, so the
    // samples can follow in one pass without seeking back.
    const std::vector<unsigned char> header =
        SoundFileHeader(WAVEFORMATEX{1, channels, rate, rate * channels * 2, channels * 2, 16, 0},
                        std::uint64_t(rate) * seconds * channels * 2);
    std::fwrite(header.data(), 1, header.size(), file);
    // A fixed seed and one generator for the whole hour give the same sound on each run of the
    // bench, while the hiss still varies from second to second.
    std::mt19937 noise(7);
    for (std::uint32_t s = 0; s < seconds; ++s) {
        const std::vector<std::int16_t> second = LectureSecond(rate, s, noise);
        if (std::fwrite(second.data(), 2, second.size(), file) != second.size())
            return false;
    }
    // fflush must come first, since fsync only reaches what stdio has already passed to the
    // kernel. The sync also leaves the pages clean, which DropPages relies on: POSIX_FADV_DONTNEED
    // doesn't drop dirty ones.
    return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0 && std::fclose(file) == 0;
}

// wall stays -1 until a run succeeds; Keep and main read a negative wall as no result.
struct Run {
    double wall = -1;
    double cpu = 0;
};

// Removes the old output before the clock starts, so deleting it isn't timed. CPU is the
// difference of two readings because the process total keeps growing. An exception from SaveTake
// goes up to main, which ends the bench.
Run Ours(const CTakeSound &take, const std::string &path, TakeFileType type) {
    Forget(path);
    const double cpu = OwnCpu();
    const auto start = Clock::now();
    SaveTake(take, path, type);
    return {SecondsSince(start), OwnCpu() - cpu};
}

// The peer, then its file flushed as a save's is.
Run Peer(const std::vector<std::string> &command, const std::string &output) {
    Forget(output);
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    // Started before the spawn, so the peer's time includes its process start.
    const auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    rusage usage{};
    // wait4 reports this child's usage alone, so earlier peers need no subtracting. A signal or a
    // nonzero exit gives the default Run, a failure.
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
        return {};
    ::close(fd);
    return {SecondsSince(start), CpuSeconds(usage.ru_utime, usage.ru_stime)};
}

// The source's pages dropped, so that each side reads it from the disk.
void DropPages(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

double SizeOf(const std::string &path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? double(status.st_size) : -1;
}

// Linux gives ru_maxrss in kilobytes, hence 1024. It's the high-water mark since the process
// started, so it covers the saves together and none of the peers.
double PeakResident() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024;
}

// The fastest wall time wins and brings its own CPU along, so cpu isn't the least seen. Walls of
// -1, 12.0, -1 and 11.5 leave 11.5: any run replaces a failure, and a later failure replaces
// nothing.
void Keep(Run &best, const Run &run) {
    if (best.wall < 0 || (run.wall >= 0 && run.wall < best.wall))
        best = run;
}

} // namespace

int main(int argc, char *argv[]) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const std::string source = folder + "/encode_bench_source.wav";
    const std::string names[] = {folder + "/encode_bench.wav", folder + "/encode_bench.flac",
                                 folder + "/encode_bench.opus", folder + "/encode_bench.mp3"};
    const std::string peerFlac = folder + "/encode_bench_peer.flac";
    const std::string peerOpus = folder + "/encode_bench_peer.opus";
    const std::string peerMp3 = folder + "/encode_bench_peer.mp3";
    std::printf("writing one hour of 44100 Hz stereo 16-bit to %s ...\n", source.c_str());
    if (!WriteSource(source)) {
        std::perror(source.c_str());
        return 1;
    }
    const std::uint64_t bytes = std::uint64_t(rate) * seconds * channels * 2;
    const CTakeSound take(WAVEFORMATEX{1, channels, rate, rate * channels * 2, channels * 2, 16, 0},
                          std::make_shared<BenchFile>(source), wav::headerSize, bytes, nullptr);

    Run wav, flac, opus, mp3, flacPeer, opusPeer, mp3Peer;
    try {
        for (int round = 0; round < rounds; ++round) {
            // Each pair in turns, the peer first every other round.
            const bool peerFirst = round % 2 == 1;
            Keep(wav, Ours(take, names[0], TakeFileType::Wav));
            for (int side = 0; side < 2; ++side) {
                DropPages(source);
                // In round 0 peerFirst is false, so side 0 saves and side 1 runs the peer; in
                // round 1 it's the other way round. The source is dropped before both sides, so
                // that neither gains from pages the other read.
                if ((side == 0) == peerFirst)
                    Keep(flacPeer,
                         Peer({"flac", "-5", "-s", "-f", "-o", peerFlac, source}, peerFlac));
                else
                    Keep(flac, Ours(take, names[1], TakeFileType::Flac));
            }
            for (int side = 0; side < 2; ++side) {
                DropPages(source);
                if ((side == 0) == peerFirst)
                    Keep(opusPeer, Peer({"opusenc", "--quiet", "--bitrate", "64", source, peerOpus},
                                        peerOpus));
                else
                    Keep(opus, Ours(take, names[2], TakeFileType::Opus));
            }
            // LAME's -V5 is the variable rate that the save asks libsndfile for.
            for (int side = 0; side < 2; ++side) {
                DropPages(source);
                if ((side == 0) == peerFirst)
                    Keep(mp3Peer, Peer({"lame", "--quiet", "-V5", source, peerMp3}, peerMp3));
                else
                    Keep(mp3, Ours(take, names[3], TakeFileType::Mp3));
            }
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "save failed: %s\n", error.what());
        return 1;
    }
    // A peer fails the bench only if none of its rounds succeeded. Past this check the ratios
    // divide by real times.
    if (flacPeer.wall < 0 || opusPeer.wall < 0 || mp3Peer.wall < 0) {
        std::fprintf(stderr, "flac, opusenc or lame failed (Debian's flac, opus-tools, lame)\n");
        return 1;
    }
    std::printf("one hour, %.1f MB of sound, into %s; best of %d round(s), wall clock (CPU)\n",
                double(bytes) / megabyte, folder.c_str(), rounds);
    // Times are the best round's, but sizes are those of the last round's files, which replaced
    // the earlier ones.
    std::printf("WAV   SaveTake %7.2f s (%6.2f s CPU)  %8.1f MB\n", wav.wall, wav.cpu,
                SizeOf(names[0]) / megabyte);
    std::printf("FLAC  SaveTake %7.2f s (%6.2f s CPU)  %8.1f MB | flac -5    %7.2f s (%6.2f s CPU)"
                "  %8.1f MB | ratio %.2f (goal <= 1.2)\n",
                flac.wall, flac.cpu, SizeOf(names[1]) / megabyte, flacPeer.wall, flacPeer.cpu,
                SizeOf(peerFlac) / megabyte, flac.wall / flacPeer.wall);
    std::printf("Opus  SaveTake %7.2f s (%6.2f s CPU)  %8.1f MB | opusenc 64 %7.2f s (%6.2f s CPU)"
                "  %8.1f MB | ratio %.2f (goal <= 1.2)\n",
                opus.wall, opus.cpu, SizeOf(names[2]) / megabyte, opusPeer.wall, opusPeer.cpu,
                SizeOf(peerOpus) / megabyte, opus.wall / opusPeer.wall);
    // Mean over the whole hour, headers included: 57,600,000 bytes * 8 / 1000 / 3600 = 128 kbit/s.
    const auto kbits = [](const std::string &path) {
        return SizeOf(path) * 8 / 1000 / seconds;
    };
    std::printf("MP3   SaveTake %7.2f s (%6.2f s CPU)  %8.1f MB | lame -V5   %7.2f s (%6.2f s CPU)"
                "  %8.1f MB | ratio %.2f (goal <= 1.2); %.0f kbit/s (lame's %.0f)\n",
                mp3.wall, mp3.cpu, SizeOf(names[3]) / megabyte, mp3Peer.wall, mp3Peer.cpu,
                SizeOf(peerMp3) / megabyte, mp3.wall / mp3Peer.wall, kbits(names[3]),
                kbits(peerMp3));
    std::printf("peak resident of this process %.1f MB\n", PeakResident() / megabyte);
    for (const std::string &path :
         {names[0], names[1], names[2], names[3], peerFlac, peerOpus, peerMp3, source})
        Forget(path);
    return 0;
}
