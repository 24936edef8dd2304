// One open wave-input device: its queue of caller buffers, its position, and the driver that
// fills the buffers from the device's source and delivers the notifications. The driver is a
// thread of the stream's own, or, for a source that serves its streams from a thread of its own
// (a sound server's event loop), that thread.
#pragma once

#include "platform/wave_in/notice_queue.h"
#include "platform/wave_in/sound_fifo.h"
#include "platform/wave_in/wave_in.h"
#include "platform/wave_in/wave_in_backend.h"
#include "platform/worker_thread.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Threads. The layer's calls run the public members from any thread; the driver (Run on the
// stream's own thread, or Serve on the source's) is the only one that uses m_source after the
// stream has begun (others only wake it, holding m_mutex) and the only one that calls the
// caller's callback, but for WIM_CLOSE, which NotifyClosed raises on the closing thread. Callbacks
// run with m_mutex released. Stop, Reset and Close refuse every driver thread (WAVERR_BADCALLER)
// because they wait for one, and a source's own thread may serve other devices too.
//
// m_mutex guards the fields from m_changed to m_openedOn, and m_source for
// CurrentDevice; m_notify and m_format are fixed at
// construction, m_staging belongs to the driver, m_served is set by Begin before any caller has
// the handle, and m_driver (started by Begin, joined by Close or the destructor) belongs to
// whoever owns the stream. Caller buffers are written with relaxed atomic byte stores so that a
// reader on another thread may look at a buffer while it fills; dwFlags is stored with release
// once a buffer is handed back.
class WaveInStream {
public:
    struct Notify {
        std::uint32_t type = CALLBACK_NULL; // CALLBACK_NULL, CALLBACK_FUNCTION or CALLBACK_EVENT
        std::uintptr_t callback = 0;
        std::uintptr_t instance = 0;
    };

    WaveInStream(std::unique_ptr<WaveInSource> source, const WAVEFORMATEX &format, Notify notify);
    ~WaveInStream();
    WaveInStream(const WaveInStream &) = delete;
    WaveInStream &operator=(const WaveInStream &) = delete;

    // Starts the driver (the stream's thread, or the source's own), whose first notice is
    // WIM_OPEN. MMSYSERR_NOMEM when no thread can be had.
    MMRESULT Begin();

    MMRESULT PrepareHeader(WAVEHDR *header);
    MMRESULT UnprepareHeader(WAVEHDR *header);
    MMRESULT AddBuffer(WAVEHDR *header);
    MMRESULT Start();
    MMRESULT Stop();
    MMRESULT Reset();
    // Ends the driver's work on this device; the caller then raises WIM_CLOSE with NotifyClosed.
    MMRESULT Close();
    void NotifyClosed();
    MMRESULT GetPosition(std::uint64_t &bytes);
    // Asks the driver to pass the latency to the source at its next step; never waits.
    MMRESULT SetLatency(std::uint32_t milliseconds);
    // The device the stream was opened on, as the layer names it; what it records from now.
    void SetOpenedOn(const WAVEINCAPS &caps);
    void GetDevice(WAVEINCAPS &caps) const;

    // For the scripted device: the driver side, driven by a test thread.
    std::uint32_t Push(const void *data, std::uint32_t bytes);
    bool HandBackHead();
    void Disappear();
    void WaitDelivered();
    std::size_t QueuedBuffers() const;
    bool Running() const;
    bool Closed() const;

    // True on any device's driver thread, where Stop, Reset and Close are refused.
    static bool OnDriverThread();

private:
    enum class Command { Start, Stop, Reset, Quit };
    // What the driver does after a step: another step, wait for a wake-up (or for sound too), or
    // end.
    enum class Turn { Again, WaitForWake, WaitForData, Quit };
    using Notice = NoticeQueue::Notice;

    void Run();
    void Serve(SourceStatus status);
    Turn Step(std::unique_lock<std::mutex> &lock);
    MMRESULT CheckIdle(const WAVEHDR *header) const;
    void Apply(Command command, std::unique_lock<std::mutex> &lock);
    void Drain(std::unique_lock<std::mutex> &lock, bool pause);
    MMRESULT Request(Command command);
    void AwaitDone(std::unique_lock<std::mutex> &lock);
    bool QueueCommand(Command command); // m_mutex held
    void Deliver(const Notice &notice);
    void WakeDriver();      // m_mutex held
    void WakeOtherDriver(); // m_mutex held; not when this stream's own driver is the caller

    std::size_t ReadRoom() const;
    void Deposit(const std::byte *data, std::size_t bytes);
    std::size_t WriteIntoQueue(const std::byte *data, std::size_t bytes);
    void MoveFifoIntoQueue();
    void HandBack();
    void LoseDevice();
    void Raise(std::uint32_t message, WAVEHDR *header);

    const Notify m_notify;
    const WAVEFORMATEX m_format;
    std::unique_ptr<WaveInSource> m_source;
    std::vector<std::byte> m_staging; // driver only
    bool m_served = false;            // the source's own thread drives this stream

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // commands done, notices delivered
    std::deque<WAVEHDR *> m_queue;     // oldest first; the head is the one being filled
    std::uint32_t m_fill = 0;          // bytes written into the head buffer
    std::uint64_t m_position = 0;      // bytes delivered into buffers since open or reset
    SoundFifo m_fifo;                  // sound that arrived while no buffer was queued
    std::deque<Command> m_commands;    // for the driver, in order
    std::uint64_t m_commandsAsked = 0;
    std::uint64_t m_commandsDone = 0;
    // Raised, not yet delivered; with room for a notice for every buffer queued besides.
    NoticeQueue m_notices;
    std::uint64_t m_raised = 0;
    std::uint64_t m_delivered = 0;
    std::optional<std::uint32_t> m_latencyAsked; // by the caller, not yet passed to the source
    bool m_running = false;                      // started and not stopped, as the caller sees it
    bool m_sourceRunning = false;                // the source has been started by the driver
    bool m_gone = false;
    bool m_closing = false;
    bool m_quit = false;
    std::uint8_t m_counter = 0; // the next byte of Push's running counter
    WAVEINCAPS m_openedOn;

    // Last, so that it is destroyed first: even a join left to its destructor ends the driver
    // thread before any field it uses goes.
    WorkerThread m_driver;
};
