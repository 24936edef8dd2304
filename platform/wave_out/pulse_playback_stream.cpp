// Playback through libpulse's asynchronous API, as the server's own player does it: the stream
// asks for sound in its write callback, which writes only as much as the server has room for and
// never waits; what the listener hears is the bytes written less the stream's latency (what still
// lies between the write index and the speaker), with the timing interpolated between the
// server's updates; a reset is a flush of the stream.
#include "platform/wave_out/pulse_playback_stream.h"

#include "platform/wave_in/pulse_connection.h"

#include <algorithm>
#include <new>

namespace {

using pulse::LoopLock;

// Enough in the server to ride over a loaded machine, little enough that a seek is heard soon.
constexpr unsigned targetMilliseconds = 150;
constexpr unsigned requestMilliseconds = 25;

pa_sample_spec SpecOf(const WAVEFORMATEX &format) {
    pa_sample_spec spec{};
    spec.format = format.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.rate = format.nSamplesPerSec;
    spec.channels = static_cast<std::uint8_t>(std::min<unsigned>(format.nChannels, 255));
    return spec;
}

// Locks the loop unless the caller is its thread, which holds it already.
class LockUnlessOnLoop {
public:
    explicit LockUnlessOnLoop(pa_threaded_mainloop *loop)
        : m_loop(pa_threaded_mainloop_in_thread(loop) ? nullptr : loop) {
        if (m_loop != nullptr)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~LockUnlessOnLoop() {
        if (m_loop != nullptr)
            pa_threaded_mainloop_unlock(m_loop);
    }
    LockUnlessOnLoop(const LockUnlessOnLoop &) = delete;
    LockUnlessOnLoop &operator=(const LockUnlessOnLoop &) = delete;

private:
    pa_threaded_mainloop *const m_loop;
};

} // namespace

PulsePlaybackStream::PulsePlaybackStream(pa_threaded_mainloop *loop, pa_context *context,
                                         const WAVEFORMATEX &format, const Notify &notify)
    : WaveOutStream(notify)
    , m_loop(loop)
    , m_context(pa_context_ref(context))
    , m_format(format)
    , m_spec(SpecOf(format)) {}

bool PulsePlaybackStream::OnDriverThread() {
    pa_threaded_mainloop *loop = pulse::PulseConnection::Of().Loop();
    return loop != nullptr && pa_threaded_mainloop_in_thread(loop) != 0;
}

bool PulsePlaybackStream::HasDefaultSink() {
    pulse::PulseConnection &connection = pulse::PulseConnection::Of();
    std::lock_guard calls(connection.Calls());
    pa_threaded_mainloop *loop = connection.Loop();
    if (loop == nullptr)
        return false;
    LoopLock lock(loop);
    pa_context *context = connection.Context();
    if (context == nullptr)
        return false;
    pulse::DefaultDevices named;
    return pulse::AskDefaultDevices(loop, context, named) && named.sink;
}

MMRESULT PulsePlaybackStream::Open(const WAVEFORMATEX &format, const Notify &notify,
                                   std::unique_ptr<PulsePlaybackStream> &opened) {
    const pa_sample_spec spec = SpecOf(format);
    if (format.nChannels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
        return WAVERR_BADFORMAT;
    if (!HasDefaultSink())
        return MMSYSERR_BADDEVICEID;
    pulse::PulseConnection &connection = pulse::PulseConnection::Of();
    std::lock_guard calls(connection.Calls());
    pa_threaded_mainloop *loop = connection.Loop();
    if (loop == nullptr)
        return MMSYSERR_BADDEVICEID;
    std::unique_ptr<PulsePlaybackStream> stream;
    MMRESULT result = MMSYSERR_NOERROR;
    {
        LoopLock lock(loop);
        pa_context *context = connection.Context();
        if (context == nullptr)
            return MMSYSERR_BADDEVICEID;
        try {
            stream.reset(new PulsePlaybackStream(loop, context, format, notify));
        } catch (const std::bad_alloc &) {
            return MMSYSERR_NOMEM;
        }
        result = stream->Connect();
    }
    // A stream refused goes here, with the loop unlocked: its destructor locks it.
    if (result != MMSYSERR_NOERROR)
        return result;
    opened = std::move(stream);
    return MMSYSERR_NOERROR;
}

// The loop locked: a stream named as the program is, on the default sink, in exactly the format.
MMRESULT PulsePlaybackStream::Connect() {
    pa_proplist *properties = pulse::OwnProperties();
    m_stream = pa_stream_new_with_proplist(m_context, pulse::applicationName, &m_spec, nullptr,
                                           properties);
    pa_proplist_free(properties);
    if (m_stream == nullptr)
        return MMSYSERR_NOMEM;
    pa_stream_set_state_callback(m_stream, &OnState, this);
    pa_stream_set_write_callback(m_stream, &OnWrite, this);
    pa_stream_set_underflow_callback(m_stream, &OnUnderflow, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(targetMilliseconds * 1000, &m_spec));
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(requestMilliseconds * 1000, &m_spec));
    // No prebuffering: playing starts with the first byte, and a stream that runs dry plays
    // what comes next as soon as it comes; the last piece of a sound, less than any request,
    // plays too.
    attr.prebuf = 0;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
        return MMSYSERR_BADDEVICEID;
    pulse::WaitFor(m_loop, m_context, pulse::answerTimeout,
                   [this] { return pa_stream_get_state(m_stream) != PA_STREAM_CREATING; });
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return MMSYSERR_BADDEVICEID;
    const pa_sample_spec *granted = pa_stream_get_sample_spec(m_stream);
    if (granted == nullptr || !pa_sample_spec_equal(granted, &m_spec))
        return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}

PulsePlaybackStream::~PulsePlaybackStream() {
    {
        LockUnlessOnLoop lock(m_loop);
        if (m_stream != nullptr) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
                pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        pa_context_unref(m_context);
    }
}

bool PulsePlaybackStream::Gone() const {
    return m_lost || pa_context_get_state(m_context) != PA_CONTEXT_READY ||
           pa_stream_get_state(m_stream) != PA_STREAM_READY;
}

MMRESULT PulsePlaybackStream::Write(WAVEHDR *header) {
    LockUnlessOnLoop lock(m_loop);
    if (Gone())
        return MMSYSERR_NODRIVER;
    header->dwFlags.fetch_and(~WHDR_DONE);
    header->dwFlags.fetch_or(WHDR_INQUEUE);
    try {
        m_queue.push_back(header);
    } catch (const std::bad_alloc &) {
        header->dwFlags.fetch_and(~WHDR_INQUEUE);
        return MMSYSERR_NOMEM;
    }
    // The server asks again only once it has played some of what it holds: room it has now is
    // filled now.
    const std::size_t writable = pa_stream_writable_size(m_stream);
    if (writable != static_cast<std::size_t>(-1))
        Feed(writable);
    return MMSYSERR_NOERROR;
}

// The loop locked: as much of the queue as the server has room for, whole frames, each buffer
// handed back as soon as it has all been written.
void PulsePlaybackStream::Feed(std::size_t writable) {
    writable -= writable % m_format.nBlockAlign;
    while (writable > 0 && !m_queue.empty()) {
        WAVEHDR *head = m_queue.front();
        const std::size_t piece =
            std::min<std::size_t>(writable, head->dwBufferLength - m_headWritten);
        if (piece > 0 && pa_stream_write(m_stream, head->lpData + m_headWritten, piece, nullptr, 0,
                                         PA_SEEK_RELATIVE) < 0)
            return; // the stream is failing; its state callback hands the buffers back
        m_headWritten += static_cast<std::uint32_t>(piece);
        m_written += piece;
        writable -= piece;
        if (m_headWritten == head->dwBufferLength) {
            m_queue.pop_front();
            m_headWritten = 0;
            GiveBack(head);
        }
    }
}

MMRESULT PulsePlaybackStream::Pause() {
    LockUnlessOnLoop lock(m_loop);
    if (Gone())
        return MMSYSERR_NODRIVER;
    if (pa_operation *operation = pa_stream_cork(m_stream, 1, nullptr, nullptr))
        pa_operation_unref(operation);
    m_corked = true;
    return MMSYSERR_NOERROR;
}

MMRESULT PulsePlaybackStream::Restart() {
    LockUnlessOnLoop lock(m_loop);
    if (Gone())
        return MMSYSERR_NODRIVER;
    if (pa_operation *operation = pa_stream_cork(m_stream, 0, nullptr, nullptr))
        pa_operation_unref(operation);
    m_corked = false;
    return MMSYSERR_NOERROR;
}

// What the server holds goes with the flush; the stream plays on from the next buffer written.
MMRESULT PulsePlaybackStream::Reset() {
    LockUnlessOnLoop lock(m_loop);
    // Not waited for: the writes after it come after it, and the stream would go silent
    // meanwhile.
    if (!Gone()) {
        if (pa_operation *operation = pa_stream_flush(m_stream, nullptr, nullptr))
            pa_operation_unref(operation);
    }
    GiveBackAll();
    m_written = 0;
    m_heard = 0;
    return MMSYSERR_NOERROR;
}

// The loop locked.
void PulsePlaybackStream::GiveBackAll() {
    std::deque<WAVEHDR *> queue;
    queue.swap(m_queue);
    m_headWritten = 0;
    for (WAVEHDR *header : queue)
        GiveBack(header);
}

// Heard: written less the latency, which counts what lies in the server and the sink in front of
// the speaker. Before the timing is known again after a flush the position stays; it never goes
// back, nor past what was written.
MMRESULT PulsePlaybackStream::Position(std::uint64_t &heardBytes) {
    LockUnlessOnLoop lock(m_loop);
    if (Gone())
        return MMSYSERR_NODRIVER;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_stream, &latency, &negative) == 0) {
        const std::uint64_t queued = negative ? 0
                                              : pa_usec_to_bytes(latency, &m_spec) /
                                                    m_format.nBlockAlign * m_format.nBlockAlign;
        const std::uint64_t heard = m_written - std::min(m_written, queued);
        m_heard = std::max(m_heard, heard);
    }
    heardBytes = m_heard;
    return MMSYSERR_NOERROR;
}

bool PulsePlaybackStream::Queued(const WAVEHDR *header) {
    LockUnlessOnLoop lock(m_loop);
    return std::find(m_queue.begin(), m_queue.end(), header) != m_queue.end();
}

bool PulsePlaybackStream::AnyQueued() {
    LockUnlessOnLoop lock(m_loop);
    return !m_queue.empty();
}

void PulsePlaybackStream::OnWrite(pa_stream *, std::size_t bytes, void *userdata) {
    static_cast<PulsePlaybackStream *>(userdata)->Feed(bytes);
}

// The server has played all it was given: whatever the latency says, everything written has
// been heard.
void PulsePlaybackStream::OnUnderflow(pa_stream *, void *userdata) {
    auto *self = static_cast<PulsePlaybackStream *>(userdata);
    self->m_heard = self->m_written;
}

// A stream ended by the server, or the server gone: every buffer comes back.
void PulsePlaybackStream::OnState(pa_stream *stream, void *userdata) {
    auto *self = static_cast<PulsePlaybackStream *>(userdata);
    pa_threaded_mainloop_signal(self->m_loop, 0);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        self->m_lost = true;
        self->GiveBackAll();
    }
}
