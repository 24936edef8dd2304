// CPU that a real-time capture costs: records from the default capture device (a sound server or
// a card) at 44100 Hz stereo 16-bit, as the recorder does, and prints the share of one core used.
// usage: wave_in_realtime_cpu [seconds, default 10]
#include "platform/wave_in/wave_in.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t bufferBytes = 4096;
constexpr auto settle = std::chrono::seconds(3); // a sound server may take a while to deliver

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Queues the buffer again from its own notice, as the recorder's capture does.
void Requeue(HWAVEIN device, std::uint32_t message, std::uintptr_t, std::uintptr_t param1,
             std::uintptr_t) {
    if (message != WIM_DATA)
        return;
    auto *header = reinterpret_cast<WAVEHDR *>(param1);
    waveInUnprepareHeader(device, header, sizeof(WAVEHDR));
    header->dwFlags = 0;
    waveInPrepareHeader(device, header, sizeof(WAVEHDR));
    waveInAddBuffer(device, header, sizeof(WAVEHDR));
}

std::uint64_t Position(HWAVEIN device) {
    MMTIME time;
    waveInGetPosition(device, &time, sizeof time);
    return time.cb;
}

} // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const WAVEFORMATEX format = PcmFormat(2, 44100, 16);
    HWAVEIN device = nullptr;
    if (waveInOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<std::uintptr_t>(&Requeue), 0,
                   CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "the default capture device did not open\n");
        return 1;
    }
    std::vector<std::vector<char>> memory(2, std::vector<char>(bufferBytes));
    std::vector<WAVEHDR> headers(2);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        headers[i].lpData = memory[i].data();
        headers[i].dwBufferLength = bufferBytes;
        waveInPrepareHeader(device, &headers[i], sizeof(WAVEHDR));
        waveInAddBuffer(device, &headers[i], sizeof(WAVEHDR));
    }
    waveInStart(device);
    std::this_thread::sleep_for(settle);

    const double cpuBefore = CpuSeconds();
    const std::uint64_t bytesBefore = Position(device);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = CpuSeconds() - cpuBefore;
    const double sound = double(Position(device) - bytesBefore) / format.nAvgBytesPerSec;

    waveInReset(device);
    for (WAVEHDR &header : headers)
        waveInUnprepareHeader(device, &header, sizeof(WAVEHDR));
    waveInClose(device);
    std::printf("%.2f s of sound in %d s: %.1f ms of CPU, %.2f%% of one core\n", sound, seconds,
                cpu * 1000, cpu / seconds * 100);
    return 0;
}
