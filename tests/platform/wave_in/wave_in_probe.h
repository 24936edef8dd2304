// Helpers for driving the wave-input layer in tests: format records, caller buffers, and a log of
// the notifications a device delivers.
#pragma once

#include "platform/auto_reset_event.h"
#include "platform/wave_in/wave_in.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Records every notification of a device opened with Open(); onData runs inside the callback.
class NoticeLog {
public:
    struct Notice {
        std::uint32_t message;
        WAVEHDR *header;
        std::uint32_t bytes;
        std::thread::id thread;
    };

    MMRESULT Open(HWAVEIN *device, const WAVEFORMATEX &format, std::uint32_t id = WAVE_MAPPER);

    std::vector<Notice> Notices() const;
    int Count(std::uint32_t message) const;
    // True once `count` notices of that kind have come.
    bool WaitFor(std::uint32_t message, int count, int milliseconds = 5000) const;

    std::function<void(HWAVEIN, WAVEHDR *)> onData;

private:
    static void Proc(HWAVEIN device, std::uint32_t message, std::uintptr_t instance,
                     std::uintptr_t param1, std::uintptr_t param2);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Notice> m_notices; // guarded by m_mutex
};

// Caller-owned buffers, each with its header.
class BufferSet {
public:
    explicit BufferSet(std::vector<std::uint32_t> sizes);
    BufferSet(const BufferSet &) = delete;
    BufferSet &operator=(const BufferSet &) = delete;

    WAVEHDR &operator[](std::size_t i) { return *m_headers[i]; }
    std::size_t Size() const { return m_headers.size(); }
    // The bytes recorded into buffer i.
    QByteArray Recorded(std::size_t i) const;
    // Every buffer's recorded bytes, in order.
    QByteArray AllRecorded() const;

    MMRESULT PrepareAndQueue(HWAVEIN device, std::size_t i);
    MMRESULT PrepareAndQueueAll(HWAVEIN device);
    MMRESULT QueueAllAndStart(HWAVEIN device);
    void UnprepareAll(HWAVEIN device);
    // Unprepares every buffer, then closes the device.
    MMRESULT UnprepareAndClose(HWAVEIN device);

private:
    std::vector<std::vector<char>> m_memory;
    std::deque<WAVEHDR> m_storage;
    std::vector<WAVEHDR *> m_headers;
};

// Opens a device that notifies through `event`, and takes the open's signal.
MMRESULT OpenWithEvent(HWAVEIN *device, const WAVEFORMATEX &format, AutoResetEvent &event,
                       std::uint32_t id = 0);

// Waits at most `milliseconds` for the event; a waiter left behind is released afterwards.
bool WaitEvent(AutoResetEvent &event, int milliseconds = 5000);

std::uint64_t Position(HWAVEIN device);
bool IsDone(const WAVEHDR &header);

// Files this process has open: a query must leave none behind.
int OpenFileCount();

// A capture kept going the way the recorder keeps it: two buffers, each queued again from its own
// notice, everything that comes back appended to Sound().
class RequeuingCapture {
public:
    static constexpr std::uint32_t blockBytes = 4096;

    explicit RequeuingCapture(const WAVEFORMATEX &format, std::uint32_t id = WAVE_MAPPER);
    ~RequeuingCapture() { Close(); }
    RequeuingCapture(const RequeuingCapture &) = delete;
    RequeuingCapture &operator=(const RequeuingCapture &) = delete;

    MMRESULT Opened() const { return m_opened; }
    HWAVEIN Device() const { return m_device; }
    const NoticeLog &Log() const { return m_log; }

    MMRESULT Start();
    // True once `bytes` have come back within `milliseconds`.
    bool WaitFor(qsizetype bytes, int milliseconds) const;
    QByteArray Sound() const;
    // Resets, unprepares and closes.
    void Close();

private:
    NoticeLog m_log;
    BufferSet m_buffers;
    HWAVEIN m_device = nullptr;
    MMRESULT m_opened = MMSYSERR_ERROR;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    QByteArray m_sound; // guarded by m_mutex
};

// Breaks in the frame count of stereo 16-bit sound from the frame-counting source that the
// playback's witness did not get too.
int FrameCountBreaks(const QByteArray &stereo16, const QByteArray &witnessed);
// Where the first few of them are and what surrounds them, for a failure's message.
QByteArray DescribeBreaks(const QByteArray &stereo16, const QByteArray &witnessed);

// Stops this whole process for `seconds` from a shell of its own, as a debugger or an overloaded
// machine would: at once, or, `untilThawed`, returning once the process goes on again.
bool FreezeSelf(double seconds, bool untilThawed = false);
