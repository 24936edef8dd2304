#include "platform/wave_in/wave_in_stream.h"

#include "platform/auto_reset_event.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

namespace {

// Sound kept while the device runs with no buffer queued, so that a re-queue loses nothing.
constexpr std::uint32_t fifoSeconds = 1;

thread_local bool onDriverThread = false;
// The stream whose driver this thread is running now: a driver needs no wake-up for its own work.
thread_local const WaveInStream *servingStream = nullptr;

// Marks the calling thread as the driver of `stream` while it lives.
class Serving {
public:
    explicit Serving(const WaveInStream *stream)
        : m_before(servingStream) {
        onDriverThread = true;
        servingStream = stream;
    }
    ~Serving() { servingStream = m_before; }
    Serving(const Serving &) = delete;
    Serving &operator=(const Serving &) = delete;

private:
    const WaveInStream *m_before;
};

void StoreBytes(char *into, const std::byte *from, std::size_t bytes) {
    auto *target = reinterpret_cast<unsigned char *>(into);
    for (std::size_t i = 0; i < bytes; ++i)
        std::atomic_ref<unsigned char>(target[i]).store(static_cast<unsigned char>(from[i]),
                                                        std::memory_order_relaxed);
}

} // namespace

WaveInStream::WaveInStream(std::unique_ptr<WaveInSource> source, const WAVEFORMATEX &format,
                           Notify notify)
    : m_notify(notify)
    , m_format(format)
    , m_source(std::move(source))
    , m_staging(m_source->ReadSize())
    , m_fifo(m_staging.empty()
                 ? 0
                 : std::size_t{format.nAvgBytesPerSec} * fifoSeconds + m_staging.size()) {
    m_notices.Reserve(1); // WIM_OPEN
}

WaveInStream::~WaveInStream() {
    // A source served from its own thread stops serving as it goes, before any field here does.
    if (m_served) {
        m_source.reset();
        return;
    }
    if (!m_driver.Started())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (!m_closing) {
            m_closing = true;
            // With no room for the command the driver ends at its next turn all the same, and
            // closing the source on its way out stops it.
            if (!QueueCommand(Command::Quit)) {
                m_quit = true;
                WakeDriver();
            }
        }
    }
    m_driver.Join();
}

bool WaveInStream::OnDriverThread() {
    return onDriverThread;
}

MMRESULT WaveInStream::Begin() {
    {
        std::lock_guard lock(m_mutex);
        Raise(WIM_OPEN, nullptr);
    }
    // Without m_mutex: the source's thread may already be serving, and it takes m_mutex inside
    // locks of its own that the source takes here.
    if (m_source->ServeFromOwnThread([this](SourceStatus status) { Serve(status); })) {
        std::lock_guard lock(m_mutex);
        m_served = true;
        WakeDriver();
        return MMSYSERR_NOERROR;
    }
    if (!m_driver.Start([this] { Run(); }))
        return MMSYSERR_NOMEM;
    return MMSYSERR_NOERROR;
}

// What preparing and unpreparing both refuse: a closing device, a queued buffer.
MMRESULT WaveInStream::CheckIdle(const WAVEHDR *header) const {
    if (m_closing)
        return MMSYSERR_INVALHANDLE;
    if (header->dwFlags.load() & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInStream::PrepareHeader(WAVEHDR *header) {
    std::lock_guard lock(m_mutex);
    if (const MMRESULT busy = CheckIdle(header))
        return busy;
    const std::uint32_t flags = header->dwFlags.load();
    if (flags & WHDR_PREPARED)
        return header->reserved == this ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
    header->reserved = this;
    header->dwFlags.store(flags | WHDR_PREPARED, std::memory_order_release);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInStream::UnprepareHeader(WAVEHDR *header) {
    std::lock_guard lock(m_mutex);
    if (const MMRESULT busy = CheckIdle(header))
        return busy;
    const std::uint32_t flags = header->dwFlags.load();
    if (!(flags & WHDR_PREPARED))
        return MMSYSERR_NOERROR;
    if (header->reserved != this)
        return MMSYSERR_INVALPARAM;
    header->reserved = nullptr;
    header->dwFlags.store(flags & ~WHDR_PREPARED, std::memory_order_release);
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInStream::AddBuffer(WAVEHDR *header) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return MMSYSERR_INVALHANDLE;
        if (m_gone)
            return MMSYSERR_NODRIVER;
        const std::uint32_t flags = header->dwFlags.load();
        if (!(flags & WHDR_PREPARED) || header->reserved != this)
            return WAVERR_UNPREPARED;
        if (flags & WHDR_INQUEUE)
            return WAVERR_STILLPLAYING;
        // The room for this buffer's notice is had now, on the caller's thread, where a lack of
        // memory can be told; the driver thread then never needs any.
        try {
            m_notices.Reserve(m_notices.Size() + m_queue.size() + 1);
            m_queue.push_back(header);
        } catch (const std::bad_alloc &) {
            return MMSYSERR_NOMEM;
        }
        header->dwBytesRecorded = 0;
        header->dwFlags.store((flags & ~WHDR_DONE) | WHDR_INQUEUE, std::memory_order_release);
        WakeOtherDriver();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInStream::Start() {
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return MMSYSERR_INVALHANDLE;
        if (m_gone)
            return MMSYSERR_NODRIVER;
        if (m_running)
            return MMSYSERR_NOERROR;
        if (!QueueCommand(Command::Start))
            return MMSYSERR_NOMEM;
        m_running = true;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInStream::Stop() {
    if (onDriverThread)
        return WAVERR_BADCALLER;
    return Request(Command::Stop);
}

MMRESULT WaveInStream::Reset() {
    if (onDriverThread)
        return WAVERR_BADCALLER;
    return Request(Command::Reset);
}

MMRESULT WaveInStream::Close() {
    if (onDriverThread)
        return WAVERR_BADCALLER;
    std::unique_lock lock(m_mutex);
    if (m_closing)
        return MMSYSERR_INVALHANDLE;
    if (!m_queue.empty())
        return WAVERR_STILLPLAYING;
    if (!QueueCommand(Command::Quit))
        return MMSYSERR_NOMEM;
    m_closing = true;
    m_running = false;
    if (m_served) {
        // The source's thread goes on serving others; this device is done with once it has quit.
        AwaitDone(lock);
        return MMSYSERR_NOERROR;
    }
    lock.unlock();
    m_driver.Join();
    return MMSYSERR_NOERROR;
}

void WaveInStream::NotifyClosed() {
    Deliver({WIM_CLOSE, nullptr});
}

void WaveInStream::SetOpenedOn(const WAVEINCAPS &caps) {
    std::lock_guard lock(m_mutex);
    m_openedOn = caps;
}

void WaveInStream::GetDevice(WAVEINCAPS &caps) const {
    std::lock_guard lock(m_mutex);
    if (m_source == nullptr || !m_source->CurrentDevice(caps))
        caps = m_openedOn;
}

MMRESULT WaveInStream::GetPosition(std::uint64_t &bytes) {
    std::lock_guard lock(m_mutex);
    if (m_closing)
        return MMSYSERR_INVALHANDLE;
    if (m_gone)
        return MMSYSERR_NODRIVER;
    bytes = m_position;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveInStream::SetLatency(std::uint32_t milliseconds) {
    std::lock_guard lock(m_mutex);
    if (m_closing)
        return MMSYSERR_INVALHANDLE;
    if (m_gone)
        return MMSYSERR_NODRIVER;
    m_latencyAsked = milliseconds;
    WakeOtherDriver();
    return MMSYSERR_NOERROR;
}

// Queues a stop or a reset for the driver, and returns once it is done and every notice raised by
// then has been delivered. Memory short for the command is told, not thrown: a capture being
// released from a destructor must get a result back.
MMRESULT WaveInStream::Request(Command command) {
    std::unique_lock lock(m_mutex);
    if (m_closing)
        return MMSYSERR_INVALHANDLE;
    if (!QueueCommand(command))
        return MMSYSERR_NOMEM;
    m_running = false;
    AwaitDone(lock);
    return MMSYSERR_NOERROR;
}

// Waits until the driver has done every command queued so far and delivered every notice raised
// by then.
void WaveInStream::AwaitDone(std::unique_lock<std::mutex> &lock) {
    const std::uint64_t ticket = m_commandsAsked;
    m_changed.wait(lock, [&] { return m_commandsDone >= ticket; });
    const std::uint64_t raised = m_raised;
    m_changed.wait(lock, [&] { return m_delivered >= raised; });
}

std::uint32_t WaveInStream::Push(const void *data, std::uint32_t bytes) {
    std::uint32_t taken = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_running || m_gone || m_closing)
            return 0;
        std::vector<std::byte> counted;
        const auto *from = static_cast<const std::byte *>(data);
        if (from == nullptr) {
            std::size_t room = 0;
            for (const WAVEHDR *header : m_queue)
                room += header->dwBufferLength;
            counted.resize(std::min<std::size_t>(bytes, room - m_fill));
            for (std::byte &b : counted)
                b = std::byte{m_counter++};
            from = counted.data();
            bytes = static_cast<std::uint32_t>(counted.size());
        }
        taken = static_cast<std::uint32_t>(WriteIntoQueue(from, bytes));
        WakeDriver();
    }
    return taken;
}

bool WaveInStream::HandBackHead() {
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty())
            return false;
        HandBack();
        WakeDriver();
    }
    return true;
}

void WaveInStream::Disappear() {
    {
        std::lock_guard lock(m_mutex);
        LoseDevice();
        WakeDriver();
    }
}

void WaveInStream::WaitDelivered() {
    if (onDriverThread)
        return;
    std::unique_lock lock(m_mutex);
    const std::uint64_t raised = m_raised;
    m_changed.wait(lock, [&] { return m_delivered >= raised || m_quit; });
}

std::size_t WaveInStream::QueuedBuffers() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

bool WaveInStream::Running() const {
    std::lock_guard lock(m_mutex);
    return m_running && !m_gone;
}

bool WaveInStream::Closed() const {
    std::lock_guard lock(m_mutex);
    return m_closing;
}

// The stream's own driver thread: steps, and waits on the source when there is nothing to do.
void WaveInStream::Run() {
    const Serving serving(this);
    std::unique_lock lock(m_mutex);
    for (;;) {
        const Turn turn = Step(lock);
        if (turn == Turn::Quit)
            break;
        if (turn == Turn::Again)
            continue;
        lock.unlock();
        const SourceStatus status = m_source->Wait(turn == Turn::WaitForData);
        lock.lock();
        if (status == SourceStatus::Gone)
            LoseDevice();
    }
    m_changed.notify_all();
    // Those who wake the driver find no source from here on.
    const std::unique_ptr<WaveInSource> source = std::move(m_source);
    lock.unlock();
}

// The source's own thread, whenever sound has come, Wake was called or the device has gone:
// steps until there is nothing to do, never waiting.
void WaveInStream::Serve(SourceStatus status) {
    const Serving serving(this);
    std::unique_lock lock(m_mutex);
    if (status == SourceStatus::DeviceChanged && !m_closing && !m_gone) {
        lock.unlock();
        Deliver({WIM_DEVICECHANGE, nullptr});
        lock.lock();
    }
    if (status == SourceStatus::Gone)
        LoseDevice();
    while (Step(lock) == Turn::Again) {
    }
}

// One step of the driver, m_mutex held: a command first, then a notice, then sound.
WaveInStream::Turn WaveInStream::Step(std::unique_lock<std::mutex> &lock) {
    if (m_latencyAsked && !m_gone && !m_quit) {
        const unsigned latency = *std::exchange(m_latencyAsked, std::nullopt);
        lock.unlock();
        m_source->SetLatency(latency);
        lock.lock();
        return Turn::Again;
    }
    if (!m_commands.empty()) {
        const Command command = m_commands.front();
        m_commands.pop_front();
        Apply(command, lock);
        ++m_commandsDone;
        m_changed.notify_all();
        return Turn::Again;
    }
    if (!m_notices.Empty()) {
        const Notice notice = m_notices.Pop();
        lock.unlock();
        Deliver(notice);
        lock.lock();
        ++m_delivered;
        m_changed.notify_all();
        return Turn::Again;
    }
    if (m_quit)
        return Turn::Quit;
    MoveFifoIntoQueue();
    if (!m_notices.Empty())
        return Turn::Again;

    const std::size_t room = std::min(ReadRoom(), m_staging.size());
    if (room == 0)
        return Turn::WaitForWake;
    lock.unlock();
    std::size_t got = 0;
    const SourceStatus status = m_source->Read(m_staging.data(), room, got);
    lock.lock();
    if (status == SourceStatus::Gone) {
        LoseDevice();
        return Turn::Again;
    }
    if (got == 0)
        return Turn::WaitForData;
    Deposit(m_staging.data(), got);
    return Turn::Again;
}

void WaveInStream::Apply(Command command, std::unique_lock<std::mutex> &lock) {
    switch (command) {
    case Command::Start:
        if (m_gone || m_sourceRunning || !m_running)
            return;
        lock.unlock();
        if (m_source->Start() == SourceStatus::Gone) {
            lock.lock();
            LoseDevice();
            return;
        }
        lock.lock();
        m_sourceRunning = true;
        return;
    case Command::Stop:
        Drain(lock, true);
        if (!m_queue.empty() && m_fill > 0)
            HandBack();
        return;
    case Command::Reset:
        Drain(lock, false);
        while (!m_queue.empty())
            HandBack();
        m_position = 0;
        m_fifo.Clear();
        return;
    case Command::Quit:
        if (m_sourceRunning && !m_gone) {
            lock.unlock();
            m_source->Stop();
            lock.lock();
        }
        m_sourceRunning = false;
        m_quit = true;
        return;
    }
}

// Takes what the device has captured so far into the buffers (or the FIFO), then stops it: what
// the FIFO holds first, since buffers queued since the driver's last step have not had it yet.
// Bounded by what the device held when the stop began, so an unpaced device ends too. A pause may
// leave the device running, for a start that goes on from it.
void WaveInStream::Drain(std::unique_lock<std::mutex> &lock, bool pause) {
    MoveFifoIntoQueue();
    if (!m_sourceRunning || m_gone)
        return;
    lock.unlock();
    std::size_t left = m_source->Captured();
    lock.lock();
    while (left > 0 && !m_gone) {
        const std::size_t room = std::min({ReadRoom(), m_staging.size(), left});
        if (room == 0)
            break;
        lock.unlock();
        std::size_t got = 0;
        const SourceStatus status = m_source->Read(m_staging.data(), room, got);
        lock.lock();
        if (status == SourceStatus::Gone) {
            LoseDevice();
            break;
        }
        if (got == 0)
            break;
        Deposit(m_staging.data(), got);
        left -= std::min(left, got);
    }
    if (!m_gone) {
        lock.unlock();
        if (pause)
            m_source->Pause();
        else
            m_source->Stop();
        lock.lock();
    }
    m_sourceRunning = false;
}

// m_mutex held. False, and nothing queued, when there is no memory for the command.
bool WaveInStream::QueueCommand(Command command) {
    try {
        m_commands.push_back(command);
    } catch (const std::bad_alloc &) {
        return false;
    }
    ++m_commandsAsked;
    WakeOtherDriver();
    return true;
}

void WaveInStream::WakeDriver() {
    if (m_source)
        m_source->Wake();
}

void WaveInStream::WakeOtherDriver() {
    if (servingStream != this)
        WakeDriver();
}

void WaveInStream::Deliver(const Notice &notice) {
    if (m_notify.type == CALLBACK_FUNCTION) {
        const auto proc = reinterpret_cast<WaveInProc>(m_notify.callback);
        proc(this, notice.message, m_notify.instance,
             reinterpret_cast<std::uintptr_t>(notice.header), 0);
    } else if (m_notify.type == CALLBACK_EVENT) {
        reinterpret_cast<AutoResetEvent *>(m_notify.callback)->Set();
    }
}

// Whole frames the driver may read now: what the queued buffers and the FIFO can still take.
std::size_t WaveInStream::ReadRoom() const {
    if (!m_sourceRunning || m_gone)
        return 0;
    std::size_t room = m_fifo.Free();
    for (const WAVEHDR *header : m_queue)
        room += header->dwBufferLength;
    room -= std::min<std::size_t>(room, m_fill);
    return room - room % m_format.nBlockAlign;
}

void WaveInStream::Deposit(const std::byte *data, std::size_t bytes) {
    MoveFifoIntoQueue();
    if (m_fifo.Size() == 0) {
        const std::size_t taken = WriteIntoQueue(data, bytes);
        data += taken;
        bytes -= taken;
    }
    m_fifo.Write(data, bytes);
}

std::size_t WaveInStream::WriteIntoQueue(const std::byte *data, std::size_t bytes) {
    std::size_t taken = 0;
    while (taken < bytes && !m_queue.empty()) {
        WAVEHDR *head = m_queue.front();
        const std::size_t piece =
            std::min<std::size_t>(bytes - taken, head->dwBufferLength - m_fill);
        StoreBytes(head->lpData + m_fill, data + taken, piece);
        m_fill += static_cast<std::uint32_t>(piece);
        m_position += piece;
        taken += piece;
        if (m_fill == head->dwBufferLength)
            HandBack();
    }
    return taken;
}

void WaveInStream::MoveFifoIntoQueue() {
    while (m_fifo.Size() > 0 && !m_queue.empty()) {
        const auto front = m_fifo.Front();
        m_fifo.Drop(WriteIntoQueue(front.data(), front.size()));
    }
}

// The head buffer comes back done, with what it holds.
void WaveInStream::HandBack() {
    WAVEHDR *head = m_queue.front();
    m_queue.pop_front();
    head->dwBytesRecorded = m_fill;
    m_fill = 0;
    const std::uint32_t flags = head->dwFlags.load();
    head->dwFlags.store((flags & ~WHDR_INQUEUE) | WHDR_DONE, std::memory_order_release);
    Raise(WIM_DATA, head);
}

void WaveInStream::LoseDevice() {
    if (m_gone)
        return;
    m_gone = true;
    m_running = false;
    m_sourceRunning = false;
    while (!m_queue.empty())
        HandBack();
    m_fifo.Clear();
}

void WaveInStream::Raise(std::uint32_t message, WAVEHDR *header) {
    m_notices.Push({message, header});
    ++m_raised;
}
