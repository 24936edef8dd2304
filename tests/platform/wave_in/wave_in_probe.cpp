/*
 * Wraps the waveIn calls so that a test can open a device, hand it buffers and wait, within a time
 * limit, for what comes back. NoticeLog registers itself as the callback and keeps the notices,
 * BufferSet takes headers and their memory through prepare, queue and unprepare, and
 * RequeuingCapture joins the two into a capture that runs on two buffers until closed. Notices
 * arrive on another thread than the test's, so the notice list and the gathered sound each have a
 * mutex.
 */
#include "tests/platform/wave_in/wave_in_probe.h"

#include "tests/support/pulse_source.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <algorithm>

#include <atomic>
#include <chrono>
#include <future>
#include <unistd.h>

// The callback gets `this` as its instance, so the log must stay at its address for as long as the
// device is open.
MMRESULT NoticeLog::Open(HWAVEIN *device, const WAVEFORMATEX &format, std::uint32_t id) {
    return waveInOpen(device, id, &format, reinterpret_cast<std::uintptr_t>(&NoticeLog::Proc),
                      reinterpret_cast<std::uintptr_t>(this), CALLBACK_FUNCTION);
}

void NoticeLog::Proc(HWAVEIN device, std::uint32_t message, std::uintptr_t instance,
                     std::uintptr_t param1, std::uintptr_t) {
    auto *log = reinterpret_cast<NoticeLog *>(instance);
    auto *header = reinterpret_cast<WAVEHDR *>(param1);
    // Read before onData may queue the buffer again, after which it is the driver's.
    const Notice notice{message, header, header ? header->dwBytesRecorded : 0,
                        std::this_thread::get_id()};
    // Called without the lock, so onData may use the log itself. The notice is added only
    // afterwards: once WaitFor has seen it, its onData has returned.
    if (message == WIM_DATA && log->onData)
        log->onData(device, header);
    {
        std::lock_guard lock(log->m_mutex);
        log->m_notices.push_back(notice);
    }
    log->m_changed.notify_all();
}

std::vector<NoticeLog::Notice> NoticeLog::Notices() const {
    std::lock_guard lock(m_mutex);
    return m_notices;
}

int NoticeLog::Count(std::uint32_t message) const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const Notice &notice : m_notices)
        count += notice.message == message;
    return count;
}

// Counts from the log's beginning, not from the call: to wait for 20 more after 4, ask for 24.
bool NoticeLog::WaitFor(std::uint32_t message, int count, int milliseconds) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        int seen = 0;
        for (const Notice &notice : m_notices)
            seen += notice.message == message;
        return seen >= count;
    });
}

BufferSet::BufferSet(std::vector<std::uint32_t> sizes) {
    for (const std::uint32_t size : sizes) {
        m_memory.emplace_back(size, '\x55');
        // m_headers keeps the address of each header, so m_storage must not move its elements as
        // it grows.
        WAVEHDR &header = m_storage.emplace_back();
        header.lpData = m_memory.back().data();
        header.dwBufferLength = size;
        m_headers.push_back(&header);
    }
}

QByteArray BufferSet::Recorded(std::size_t i) const {
    const WAVEHDR &header = *m_headers[i];
    return QByteArray(header.lpData, header.dwBytesRecorded);
}

QByteArray BufferSet::AllRecorded() const {
    QByteArray all;
    for (std::size_t i = 0; i < m_headers.size(); ++i)
        all += Recorded(i);
    return all;
}

MMRESULT BufferSet::PrepareAndQueue(HWAVEIN device, std::size_t i) {
    if (const MMRESULT prepared = waveInPrepareHeader(device, m_headers[i], sizeof(WAVEHDR)))
        return prepared;
    return waveInAddBuffer(device, m_headers[i], sizeof(WAVEHDR));
}

// Stops at the first failure, with the buffers before it left queued.
MMRESULT BufferSet::PrepareAndQueueAll(HWAVEIN device) {
    for (std::size_t i = 0; i < m_headers.size(); ++i) {
        if (const MMRESULT queued = PrepareAndQueue(device, i))
            return queued;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT BufferSet::QueueAllAndStart(HWAVEIN device) {
    if (const MMRESULT queued = PrepareAndQueueAll(device))
        return queued;
    return waveInStart(device);
}

MMRESULT BufferSet::UnprepareAndClose(HWAVEIN device) {
    UnprepareAll(device);
    return waveInClose(device);
}

void BufferSet::UnprepareAll(HWAVEIN device) {
    for (WAVEHDR *header : m_headers)
        waveInUnprepareHeader(device, header, sizeof(WAVEHDR));
}

bool WaitEvent(AutoResetEvent &event, int milliseconds) {
    // The event's Wait is called without a time limit, so a thread of its own makes the wait and
    // the future carries the limit. That thread holds `event` by reference, so after a timeout it
    // is released and awaited before this function returns; the shared pointer keeps the promise
    // alive until set_value is through.
    auto waiter = std::make_shared<std::promise<void>>();
    auto done = waiter->get_future();
    std::thread([&event, waiter] {
        event.Wait();
        waiter->set_value();
    }).detach();
    if (done.wait_for(std::chrono::milliseconds(milliseconds)) == std::future_status::ready)
        return true;
    event.Set(); // lets the waiter go; the caller's test has failed anyway
    done.wait();
    return false;
}

MMRESULT OpenWithEvent(HWAVEIN *device, const WAVEFORMATEX &format, AutoResetEvent &event,
                       std::uint32_t id) {
    const MMRESULT opened = waveInOpen(device, id, &format,
                                       reinterpret_cast<std::uintptr_t>(&event), 0, CALLBACK_EVENT);
    // Opening signals the event as well. That signal is used up here, or the first wait for a
    // buffer would end at once.
    if (opened == MMSYSERR_NOERROR && !WaitEvent(event))
        return MMSYSERR_ERROR;
    return opened;
}

std::uint64_t Position(HWAVEIN device) {
    MMTIME time;
    // A failed query gives all ones, 18446744073709551615, so it cannot pass for a position of 0.
    if (waveInGetPosition(device, &time, sizeof time) != MMSYSERR_NOERROR)
        return ~std::uint64_t{0};
    return time.cb;
}

bool IsDone(const WAVEHDR &header) {
    return (header.dwFlags.load() & WHDR_DONE) != 0;
}

int OpenFileCount() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

RequeuingCapture::RequeuingCapture(const WAVEFORMATEX &format, std::uint32_t id)
    : m_buffers({blockBytes, blockBytes}) {
    m_log.onData = [this](HWAVEIN device, WAVEHDR *header) {
        {
            std::lock_guard lock(m_mutex);
            // The sound is copied out before the buffer is queued again, after which the driver
            // may write over it.
            m_sound.append(header->lpData, header->dwBytesRecorded);
        }
        if (m_stopping.load())
            return;
        waveInUnprepareHeader(device, header, sizeof(WAVEHDR));
        header->dwFlags = 0;
        waveInPrepareHeader(device, header, sizeof(WAVEHDR));
        waveInAddBuffer(device, header, sizeof(WAVEHDR));
    };
    m_opened = m_log.Open(&m_device, format, id);
}

MMRESULT RequeuingCapture::Start() {
    if (const MMRESULT queued = m_buffers.PrepareAndQueueAll(m_device))
        return queued;
    return waveInStart(m_device);
}

// Looks about every 10 ms; with a limit of 0 it returns false without looking.
bool RequeuingCapture::WaitFor(qsizetype bytes, int milliseconds) const {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (Sound().size() >= bytes)
            return true;
        QThread::msleep(10);
    }
    return false;
}

QByteArray RequeuingCapture::Sound() const {
    std::lock_guard lock(m_mutex);
    return m_sound;
}

void RequeuingCapture::Close() {
    if (m_device == nullptr)
        return;
    // Set before the reset, so that the buffers it hands back still add their sound but are not
    // queued again.
    m_stopping = true;
    waveInReset(m_device);
    m_buffers.UnprepareAll(m_device);
    waveInClose(m_device);
    m_device = nullptr;
}

int FrameCountBreaks(const QByteArray &stereo16, const QByteArray &witnessed) {
    // A frame is two 16-bit samples, 4 bytes: 176400 bytes make 44100 frames.
    return PulseSource::CountBreaks(reinterpret_cast<const std::int16_t *>(stereo16.constData()),
                                    std::size_t(stereo16.size()) / 4, witnessed);
}

QByteArray DescribeBreaks(const QByteArray &stereo16, const QByteArray &witnessed) {
    const auto count = std::size_t(stereo16.size()) / 4;
    return PulseSource::Describe(PulseSource::BreaksBeyond(
               reinterpret_cast<const std::int16_t *>(stereo16.constData()), count, witnessed)) +
           " in " + QByteArray::number(qulonglong(count)) + " frames";
}

// A stopped process cannot wake itself, so a shell sends both signals. With untilThawed the call
// waits for the shell to end and so returns after the freeze; otherwise it returns once the shell
// has started, and the freeze may set in while the caller goes on.
bool FreezeSelf(double seconds, bool untilThawed) {
    const QString freeze =
        QStringLiteral("kill -STOP %1; sleep %2; kill -CONT %1").arg(getpid()).arg(seconds);
    const QStringList arguments{QStringLiteral("-c"), freeze};
    if (untilThawed)
        return QProcess::execute(QStringLiteral("sh"), arguments) == 0;
    return QProcess::startDetached(QStringLiteral("sh"), arguments);
}
