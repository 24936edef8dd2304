// The resident memory, sampled on a thread.
#include "bench/resident_sampler.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {
constexpr auto samplePeriod = std::chrono::milliseconds(5);
} // namespace

double ResidentBytes() {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            // The figure is in kibibytes: "VmRSS: 2048 kB" gives 2048 here and 2097152 on return.
            std::sscanf(line + 6, "%lf", &kib);
            break;
        }
    std::fclose(status);
    return kib * 1024;
}

// m_thread is declared last, so the atomics it uses are initialised before it starts.
ResidentSampler::ResidentSampler()
    : m_thread([this] {
        while (!m_quit.load()) {
            Sample();
            std::this_thread::sleep_for(samplePeriod);
        }
    }) {
    // The first sample is there before the caller looks.
    Sample();
}

void ResidentSampler::Sample() {
    const double now = ResidentBytes();
    m_now.store(now);
    double highest = m_highest.load();
    // A failed exchange reloads highest, so the loop ends once this sample is stored or one at
    // least as high is there.
    while (now > highest && !m_highest.compare_exchange_weak(highest, now)) {
    }
}

ResidentSampler::~ResidentSampler() {
    m_quit.store(true);
    // Joined while the atomics still exist; this may wait out the current sleep.
    m_thread.join();
}
