// Capture throughput of the wave-input layer alone, through real ALSA: the file plugin over the
// null device delivers sound as fast as it is read, so the figure is the layer's own cost.
// Prints seconds of sound captured per second of CPU, for 44100 Hz stereo 16-bit.
// usage: wave_in_throughput [seconds of sound, default 600]
#include "platform/wave_in/wave_in.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// At 2 channels of 16 bits a frame is 4 bytes, so a second of sound is 44100 * 4 = 176,400 bytes.
// Measure takes its format from these three, and the default 600 s come to 105,840,000 bytes.
constexpr std::uint32_t rate = 44100;
constexpr std::uint16_t channels = 2;
constexpr std::uint16_t bits = 16;
constexpr std::size_t sourceBytes = 16u << 20;

// Counts the CPU time of all the process's threads, so work done on a capture thread is included
// while time spent asleep is not.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Keeps `count` buffers going, each queued again from its own notice, until `target` bytes.
struct Run {
    std::uint64_t target = 0;
    // Atomic because Proc adds to it while Measure waits on another thread.
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> done{false};

    static void Proc(HWAVEIN device, std::uint32_t message, std::uintptr_t instance,
                     std::uintptr_t param1, std::uintptr_t) {
        if (message != WIM_DATA)
            return;
        auto *run = reinterpret_cast<Run *>(instance);
        auto *header = reinterpret_cast<WAVEHDR *>(param1);
        // fetch_add returns the total before the addition, so the buffer's bytes are added once
        // more to get the new one. With full 4096-byte buffers and a target of 105,840,000, the
        // 25,840th buffer reaches it, at 105,840,640.
        if (run->bytes.fetch_add(header->dwBytesRecorded) + header->dwBytesRecorded >=
            run->target) {
            // This buffer is not queued again, and neither is one that comes after it, since the
            // total never falls.
            run->done = true;
            return;
        }
        waveInUnprepareHeader(device, header, sizeof(WAVEHDR));
        // The flags still tell of the finished round, so they are cleared before the header is
        // prepared and queued afresh.
        header->dwFlags = 0;
        waveInPrepareHeader(device, header, sizeof(WAVEHDR));
        waveInAddBuffer(device, header, sizeof(WAVEHDR));
    }
};

bool Measure(double soundSeconds, std::uint32_t bufferBytes, int count) {
    const WAVEFORMATEX format = PcmFormat(channels, rate, bits);

    Run run;
    // A target of 0, as from an argument that is no number, is met by the first notice.
    run.target = static_cast<std::uint64_t>(soundSeconds * format.nAvgBytesPerSec);
    HWAVEIN device = nullptr;
    if (waveInOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<std::uintptr_t>(&Run::Proc),
                   reinterpret_cast<std::uintptr_t>(&run), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "the default capture device did not open\n");
        return false;
    }
    // The headers keep raw pointers into these blocks and the device keeps pointers to the
    // headers, so neither vector may be resized until the device is closed.
    std::vector<std::vector<char>> memory(count, std::vector<char>(bufferBytes));
    std::vector<WAVEHDR> headers(count);
    for (int i = 0; i < count; ++i) {
        headers[i].lpData = memory[i].data();
        headers[i].dwBufferLength = bufferBytes;
        waveInPrepareHeader(device, &headers[i], sizeof(WAVEHDR));
        waveInAddBuffer(device, &headers[i], sizeof(WAVEHDR));
    }
    // Both clocks are read before the start, so the cost of starting is part of the figure.
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    waveInStart(device);
    while (!run.done.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // Reset comes before the headers are unprepared, so that the device has let go of them. A
    // notice arriving now finds the target already reached, so Proc does not queue its buffer
    // again.
    waveInReset(device);
    for (WAVEHDR &header : headers)
        waveInUnprepareHeader(device, &header, sizeof(WAVEHDR));
    waveInClose(device);

    const double sound = double(run.bytes.load()) / format.nAvgBytesPerSec;
    std::printf("%d x %6u-byte buffers: %8.1f s of sound in %.3f s CPU (%.3f s wall): "
                "%9.0f s of sound per CPU second\n",
                count, bufferBytes, sound, cpu, wall, sound / cpu);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const double soundSeconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    // The process id keeps two runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("wave_in_throughput." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto raw = folder / "source.raw";
    const auto config = folder / "asound.conf";
    {
        std::vector<char> bytes(sourceBytes);
        // The fixed seed gives the same source bytes on each run.
        std::minstd_rand random(1);
        for (char &b : bytes)
            b = static_cast<char>(random());
        std::ofstream(raw, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        std::ofstream(config) << "pcm.null { type null }\n"
                                 "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" "
                                 "infile \""
                              << raw.string() << "\" format \"raw\" }\n";
    }
    // Set before Measure first opens the device, because ALSA reads this path when it loads its
    // configuration.
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    setenv("TINGLAN_AUDIO", "alsa", 1); // the file plugin, even where a sound server answers

    std::printf("wave-input capture through ALSA's file plugin, %u Hz, %u channels, %u bits\n",
                rate, channels, bits);
    // The same sound in small and in large buffers: about 23 ms and 372 ms each. If the first run
    // fails the second is skipped, but the folder is still removed.
    const bool ok = Measure(soundSeconds, 4096, 2) && Measure(soundSeconds, 65536, 2);
    std::filesystem::remove_all(folder);
    return ok ? 0 : 1;
}
