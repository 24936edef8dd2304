// The process's resident memory, sampled by a thread of its own every few milliseconds, so that
// the highest is seen even while the window's thread is busy (a save runs on it).
//
// The sampling thread (and the constructor, once) reads /proc/self/status and stores; any thread
// reads Now and Highest. Atomics, no lock: the highest goes up by compare and swap.
#pragma once

#include <atomic>
#include <thread>

// The process's resident memory now, in bytes; 0 when it can't be read.
double ResidentBytes();

class ResidentSampler {
public:
    ResidentSampler();
    ~ResidentSampler();
    ResidentSampler(const ResidentSampler &) = delete;
    ResidentSampler &operator=(const ResidentSampler &) = delete;

    double Now() const { return m_now.load(); }
    double Highest() const { return m_highest.load(); }

private:
    // Either thread: one sample.
    void Sample();

    std::atomic<double> m_now{0};
    std::atomic<double> m_highest{0};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};
