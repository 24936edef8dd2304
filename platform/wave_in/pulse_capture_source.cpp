// Capture through libpulse's asynchronous API. One threaded main loop and one context serve every
// device of the process, and the loop's thread is each device's driver: it moves the sound into
// the caller's buffers and delivers the notices from inside the stream's own callbacks, so that a
// period of sound wakes one thread of ours and no other. The loop stays locked meanwhile, which
// costs nothing as long as the callers' completion handling never waits (the recorder's and the
// tap's do not); a thread of our own beside the loop, to which each fragment was handed, cost as
// much CPU again as the whole layer: two threads woke for every fragment, and on PulseAudio the
// loop woke once more for that thread's own calls into libpulse.
#include "platform/wave_in/pulse_capture_source.h"

#include "platform/wave_in/lost_sound_watch.h"
#include "platform/wave_in/overrun_count.h"
#include "platform/wave_in/pulse_connection.h"

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace {

using pulse::answerTimeout;
using pulse::LoopLock;
using pulse::OwnProperties;
using pulse::WaitFor;

constexpr unsigned periodsPerSecond = 50;     // fragments of about 20 ms
constexpr unsigned bufferMilliseconds = 2000; // what the server keeps for a process frozen 1.5 s
constexpr std::size_t periodsPerRead = 4;
constexpr const char *streamName = "录音";

bool IsDefaultDevice(std::uint32_t deviceId) {
    return deviceId == WAVE_MAPPER || deviceId == 0;
}

pa_sample_spec SpecOf(const WAVEFORMATEX &format) {
    pa_sample_spec spec{};
    spec.format = format.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.rate = format.nSamplesPerSec;
    spec.channels = static_cast<std::uint8_t>(std::min<unsigned>(format.nChannels, 255));
    return spec;
}

bool SpecFits(const WAVEFORMATEX &format) {
    const pa_sample_spec spec = SpecOf(format);
    return format.nChannels <= PA_CHANNELS_MAX && pa_sample_spec_valid(&spec);
}

// What the server's refusal means to the caller. As with ALSA, a server that has gone or can't
// be reached is no device at all.
MMRESULT Refusal(int error) {
    switch (error) {
    case PA_ERR_INVALID:
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_TOOLARGE:
        return WAVERR_BADFORMAT;
    case PA_ERR_ACCESS:
    case PA_ERR_BUSY:
    case PA_ERR_EXIST:
        return MMSYSERR_ALLOCATED;
    default:
        return MMSYSERR_BADDEVICEID;
    }
}

// One device: record streams of the shared context, one at a time. A stream runs from open until
// a stop that is not a pause, and each start after that connects a new one, so that the desktop
// sees the microphone free while the device is stopped. A pause corks the stream, so that the
// server takes no sound for it and the desktop sees the microphone paused, and the start after it
// uncorks the same stream. (PipeWire's pulse server may drop a quantum just after a corked stream
// resumes; a new stream would begin with a quantum of silence instead, and a stream left running
// would hold the microphone through the pause.)
//
// Threads. The streams' callbacks, and every member that the wave-input stream calls (Start,
// Stop, Captured, Read, Wait), run on the loop's thread with the loop locked. Open runs on the
// opening thread with the loop locked by its caller; ServeFromOwnThread and the destructor run on
// the opening or closing thread and lock the loop themselves. Wake runs on any thread and only
// writes the eventfd. The loop's lock guards every field but those fixed at construction.
class PulseCaptureSource final : public WaveInSource {
public:
    // The loop locked.
    PulseCaptureSource(pa_threaded_mainloop *loop, pa_context *context, const WAVEFORMATEX &format,
                       int wake)
        : m_loop(loop)
        , m_context(pa_context_ref(context))
        , m_spec(SpecOf(format))
        , m_wake(wake)
        , m_periodBytes(std::max<std::size_t>(format.nSamplesPerSec / periodsPerSecond, 1) *
                        format.nBlockAlign)
        , m_bufferBytes(std::uint64_t{format.nSamplesPerSec} * bufferMilliseconds / 1000 *
                        format.nBlockAlign)
        , m_watch(format.nAvgBytesPerSec) {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        m_wakeEvent = api->io_new(api, m_wake, PA_IO_EVENT_INPUT, &OnWake, this);
    }

    ~PulseCaptureSource() override {
        // Closing from the loop's thread is refused by the layer; this only keeps a source freed
        // there from locking twice.
        const bool onLoop = pa_threaded_mainloop_in_thread(m_loop) != 0;
        if (!onLoop)
            pa_threaded_mainloop_lock(m_loop);
        if (m_wakeEvent != nullptr)
            pa_threaded_mainloop_get_api(m_loop)->io_free(m_wakeEvent);
        Disconnect();
        pa_context_unref(m_context);
        m_serve = nullptr;
        if (!onLoop)
            pa_threaded_mainloop_unlock(m_loop);
        close(m_wake);
    }

    PulseCaptureSource(const PulseCaptureSource &) = delete;
    PulseCaptureSource &operator=(const PulseCaptureSource &) = delete;

    // The loop locked: connects the first stream and waits for the server's answer. Exactly the
    // format asked for, or nothing.
    MMRESULT Open() {
        if (m_wakeEvent == nullptr)
            return MMSYSERR_NOMEM;
        if (!Connect())
            return Refusal(pa_context_errno(m_context));
        const bool settled = WaitFor(m_loop, m_context, answerTimeout, [this] {
            return pa_stream_get_state(m_stream) != PA_STREAM_CREATING;
        });
        MMRESULT result = MMSYSERR_NOERROR;
        if (!settled)
            result = MMSYSERR_BADDEVICEID;
        else if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            result = Refusal(pa_context_errno(m_context));
        else if (!SpecGranted())
            result = WAVERR_BADFORMAT;
        if (result != MMSYSERR_NOERROR)
            Disconnect();
        return result;
    }

    bool ServeFromOwnThread(Serve serve) override {
        {
            LoopLock lock(m_loop);
            m_serve = std::move(serve);
        }
        // A stream that failed before it was served is told of at the loop's next turn.
        Wake();
        return true;
    }

    // What came before the first start is not wanted: a stream that ran since the open is
    // emptied, a stream after a stop is new. A stream corked by a pause holds only sound from
    // before the pause, some of it still on its way when the pause came: that is the take's, and
    // is read first. (Having the server flush what it holds would stall a stream of PipeWire's
    // pulse server for seconds now and then.)
    SourceStatus Start() override {
        if (Gone())
            return SourceStatus::Gone;
        if (m_stream != nullptr && m_corked) {
            Cork(false);
        } else if (m_stream != nullptr) {
            DropAll();
        } else if (!Connect()) {
            m_lost = true;
            return SourceStatus::Gone;
        }
        m_watch.Restart();
        return SourceStatus::Ok;
    }

    void Stop() override { Disconnect(); }
    void Pause() override { Cork(true); }

    std::size_t Captured() override {
        if (m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return 0;
        const std::size_t readable = pa_stream_readable_size(m_stream);
        if (readable == static_cast<std::size_t>(-1))
            return 0;
        return readable - std::min(readable, m_taken);
    }

    SourceStatus Read(std::byte *into, std::size_t capacity, std::size_t &got) override {
        got = 0;
        if (Gone())
            return SourceStatus::Gone;
        if (m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return SourceStatus::Ok;
        std::size_t skipped = 0;
        while (got < capacity) {
            const void *data = nullptr;
            std::size_t length = 0;
            if (pa_stream_peek(m_stream, &data, &length) < 0 || length == 0)
                break;
            if (data == nullptr) {
                // A hole: the server says sound is missing here.
                CountWaveInOverrun();
                skipped += length;
                pa_stream_drop(m_stream);
                m_taken = 0;
                continue;
            }
            const std::size_t piece = std::min(capacity - got, length - m_taken);
            std::memcpy(into + got, static_cast<const std::byte *>(data) + m_taken, piece);
            got += piece;
            m_taken += piece;
            if (m_taken == length) {
                pa_stream_drop(m_stream);
                m_taken = 0;
            }
        }
        if (got + skipped > 0 && m_watch.Read(LostSoundWatch::Clock::now(), got + skipped))
            CountWaveInOverrun();
        return SourceStatus::Ok;
    }

    // Never called: the loop serves this source.
    SourceStatus Wait(bool) override { return Gone() ? SourceStatus::Gone : SourceStatus::Ok; }

    std::size_t ReadSize() const override { return m_periodBytes * periodsPerRead; }

    void Wake() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
    }

private:
    // A stream failed, or could not be had again after a stop, or the server has gone since.
    bool Gone() const { return m_lost || pa_context_get_state(m_context) != PA_CONTEXT_READY; }

    bool SpecGranted() const {
        const pa_sample_spec *granted = pa_stream_get_sample_spec(m_stream);
        return granted != nullptr && pa_sample_spec_equal(granted, &m_spec);
    }

    // A new stream, running at once, with periods of about 20 ms and two seconds kept in the
    // server for a process that does not read in time.
    bool Connect() {
        pa_proplist *properties = OwnProperties();
        m_stream = pa_stream_new_with_proplist(m_context, streamName, &m_spec, nullptr, properties);
        pa_proplist_free(properties);
        if (m_stream == nullptr)
            return false;
        pa_stream_set_state_callback(m_stream, &OnState, this);
        pa_stream_set_read_callback(m_stream, &OnRead, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(m_bufferBytes);
        attr.fragsize = static_cast<std::uint32_t>(m_periodBytes);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        if (pa_stream_connect_record(m_stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            Disconnect();
            return false;
        }
        m_taken = 0;
        return true;
    }

    void Disconnect() {
        if (m_stream == nullptr)
            return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_taken = 0;
        m_corked = false;
    }

    void ServeNow() {
        if (m_serve)
            m_serve(Gone() ? SourceStatus::Gone : SourceStatus::Ok);
    }

    void Cork(bool cork) {
        if (m_corked == cork || m_stream == nullptr)
            return;
        pa_operation *operation = pa_stream_cork(m_stream, cork ? 1 : 0, nullptr, nullptr);
        if (operation != nullptr)
            pa_operation_unref(operation);
        m_corked = cork;
    }

    void DropAll() {
        const void *data = nullptr;
        std::size_t length = 0;
        while (pa_stream_peek(m_stream, &data, &length) == 0 && length > 0)
            pa_stream_drop(m_stream);
        m_taken = 0;
    }

    static void OnWake(pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t,
                       void *userdata) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
        static_cast<PulseCaptureSource *>(userdata)->ServeNow();
    }

    static void OnRead(pa_stream *, std::size_t, void *userdata) {
        static_cast<PulseCaptureSource *>(userdata)->ServeNow();
    }

    static void OnState(pa_stream *stream, void *userdata) {
        auto *self = static_cast<PulseCaptureSource *>(userdata);
        pa_threaded_mainloop_signal(self->m_loop, 0);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        // A stream connected again after a stop must come back in the format asked for, too.
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED ||
            (state == PA_STREAM_READY && !self->SpecGranted())) {
            self->m_lost = true;
            self->ServeNow();
        }
    }

    pa_threaded_mainloop *const m_loop;
    pa_context *const m_context;
    const pa_sample_spec m_spec;
    const int m_wake; // an eventfd that the loop watches
    const std::size_t m_periodBytes;
    const std::uint64_t m_bufferBytes;
    pa_io_event *m_wakeEvent = nullptr;
    Serve m_serve;
    pa_stream *m_stream = nullptr; // null while stopped
    bool m_lost = false;
    bool m_corked = false;
    std::size_t m_taken = 0; // bytes already read from the fragment at the queue's head
    LostSoundWatch m_watch;
};

// Threads. Every public member runs on any thread but the loop's; the connection's mutex makes
// them one at a time, so that a connection under way is never taken for a dead one.
class PulseBackend final : public PulseCaptureBackend {
public:
    bool Answers() override {
        std::lock_guard calls(m_connection.Calls());
        pa_threaded_mainloop *loop = m_connection.Loop();
        if (loop == nullptr)
            return false;
        LoopLock lock(loop);
        return m_connection.Context() != nullptr;
    }

    std::uint32_t DeviceCount() override {
        std::lock_guard calls(m_connection.Calls());
        return HasDefaultSource() ? 1 : 0;
    }

    MMRESULT Query(std::uint32_t deviceId, const WAVEFORMATEX &format) override {
        if (!IsDefaultDevice(deviceId))
            return MMSYSERR_BADDEVICEID;
        // The server converts from its source to any format it can describe.
        if (!SpecFits(format))
            return WAVERR_BADFORMAT;
        std::lock_guard calls(m_connection.Calls());
        return HasDefaultSource() ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
    }

    MMRESULT OpenSource(std::uint32_t deviceId, const WAVEFORMATEX &format,
                        std::unique_ptr<WaveInSource> &source) override {
        if (!IsDefaultDevice(deviceId))
            return MMSYSERR_BADDEVICEID;
        if (!SpecFits(format))
            return WAVERR_BADFORMAT;
        std::lock_guard calls(m_connection.Calls());
        pa_threaded_mainloop *loop = m_connection.Loop();
        if (loop == nullptr)
            return MMSYSERR_BADDEVICEID;
        const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake < 0)
            return MMSYSERR_NOMEM;
        std::unique_ptr<PulseCaptureSource> opened;
        MMRESULT result = MMSYSERR_NOERROR;
        {
            LoopLock lock(loop);
            pa_context *context = m_connection.Context();
            if (context == nullptr) {
                close(wake);
                return MMSYSERR_BADDEVICEID;
            }
            try {
                opened = std::make_unique<PulseCaptureSource>(loop, context, format, wake);
            } catch (const std::bad_alloc &) {
                close(wake);
                return MMSYSERR_NOMEM;
            }
            result = opened->Open();
        }
        // A source refused goes here, with the loop unlocked: its destructor locks it.
        if (result != MMSYSERR_NOERROR)
            return result;
        source = std::move(opened);
        return MMSYSERR_NOERROR;
    }

private:
    // The connection's mutex held.
    bool HasDefaultSource() {
        pa_threaded_mainloop *loop = m_connection.Loop();
        if (loop == nullptr)
            return false;
        LoopLock lock(loop);
        pa_context *context = m_connection.Context();
        if (context == nullptr)
            return false;
        pulse::DefaultDevices named;
        return pulse::AskDefaultDevices(loop, context, named) && named.source;
    }

    pulse::PulseConnection &m_connection = pulse::PulseConnection::Of();
};

} // namespace

std::shared_ptr<PulseCaptureBackend> ThePulseCaptureBackend() {
    // Never destroyed: devices left open at exit keep the loop that serves them to the end.
    static auto *backend =
        new std::shared_ptr<PulseCaptureBackend>(std::make_shared<PulseBackend>());
    return *backend;
}
