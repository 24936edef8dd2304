// The waveform tap: a second input stream, mono 11025 Hz 16-bit, that keeps only the latest block
// of 2048 samples from input device 0 for the live display.
//
// Threads. Open, Close, IsOpen, PointCount and SampleAt are called from one thread, the owner's
// (the window thread). The tap worker waits on the block event and re-queues
// the block buffer; the device's driver thread fills that buffer and sets the event.
// - m_requeue guards m_device and m_header against the worker: the worker holds it for a whole
//   re-queue, and Open and Close hold it while they give the buffer to the device or take the
//   device away, so the device is never reset or closed in the middle of a re-queue.
// - m_stop is atomic; the worker tests it after every wake-up, again under m_requeue before it
//   touches the device, and after every re-queue.
// - m_block is written by the driver while queued (relaxed atomic byte stores) and read by
//   SampleAt with relaxed atomic byte loads, without a lock: a read may see the start of the block
//   being captured followed by the rest of the one before.
// - m_event and m_worker belong to the owner's thread; the worker is handed its event. Close
//   joins the worker after waking it, so the worker of one open has ended before the next open
//   clears the stop flag or replaces the event.
#pragma once

#include "platform/auto_reset_event.h"
#include "platform/wave_in/wave_in.h"
#include "platform/worker_thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CWaveInTap {
public:
    static constexpr int sampleRate = 11025;
    static constexpr int blockLength = 2048; // samples in a block: about 186 ms
    static constexpr std::uint32_t blockBytes = 2 * blockLength;

    CWaveInTap() = default;
    CWaveInTap(const CWaveInTap &) = delete;
    CWaveInTap &operator=(const CWaveInTap &) = delete;
    // Runs Close. A class that overrides BlockArrived must call Close in its own destructor, so
    // that the worker never calls into a half-destroyed object.
    virtual ~CWaveInTap();

    // Closes whatever runs (no pause when nothing does), then opens device 0 and starts capturing
    // into the block buffer. True when a device is held afterwards (even if the buffer could not
    // be queued or the device not started: then no block ever arrives). False with no input
    // device, when the worker can't be started, or when the device refuses to open.
    bool Open();
    // Stops the worker and releases the device, once a re-queue under way has finished. Always
    // true.
    bool Close();
    bool IsOpen() const { return m_device != nullptr; }
    int PointCount() const { return blockLength; }
    // The sample at position (1 .. 2048) of the block buffer, whether the tap is open or not.
    // False, and sample left as it was, for any other position.
    bool SampleAt(std::int16_t &sample, int position) const;

protected:
    // Called on the worker thread after every re-queue, with the block buffer, which the device
    // may already be filling again: read it with relaxed atomic loads. Not a place to call Close.
    virtual void BlockArrived(const unsigned char *block);

private:
    void RunWorker(AutoResetEvent &event);
    bool Requeue();
    void DescribeBuffer();

    // mutable: the device writes it behind the tap's back, and SampleAt reads it atomically.
    mutable std::array<unsigned char, blockBytes> m_block{};
    HWAVEIN m_device = nullptr; // written under m_requeue
    WAVEHDR m_header;           // the worker's while it runs, under m_requeue
    WAVEFORMATEX m_format;
    std::unique_ptr<AutoResetEvent> m_event;
    std::atomic<bool> m_stop{true};
    mutable std::mutex m_requeue;
    // Last, so that it is destroyed first: even a join left to its destructor ends the worker
    // before any field it uses goes.
    WorkerThread m_worker;
};
