// Capture through libpulse's asynchronous API. One threaded main loop and one context serve every
// device of the process, and the loop's thread is each device's driver: it moves the sound into
// the caller's buffers and delivers the notices from inside the stream's own callbacks, so that a
// period of sound wakes one thread of ours and no other. The loop stays locked meanwhile, which
// costs nothing as long as the callers' completion handling never waits (the recorder's and the
// tap's do not); a thread of our own beside the loop, to which each fragment was handed, cost as
// much CPU again as the whole layer: two threads woke for every fragment, and on PulseAudio the
// loop woke once more for that thread's own calls into libpulse.
#include "platform/wave_in/pulse_capture_source.h"

#include "platform/wave_in/backend_choice.h"
#include "platform/wave_in/capture_periods.h"
#include "platform/wave_in/lost_sound_watch.h"
#include "platform/wave_in/overrun_count.h"
#include "platform/wave_in/pulse_connection.h"
#include "platform/wave_in/wave_in.h"

#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using capture_periods::bufferMilliseconds;
using capture_periods::periodsPerRead;
using capture_periods::periodsPerSecond;
using pulse::answerTimeout;
using pulse::applicationName;
using pulse::Finish;
using pulse::LoopLock;
using pulse::OwnProperties;
using pulse::WaitFor;

constexpr const char *streamName = "录音";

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
class PulseCaptureSource;
using LiveSources = std::vector<PulseCaptureSource *>; // the loop's lock guards it

// A source's device as the server describes it: its name, its description, whether it is muted,
// and, for a sink's monitor, the sink's description. The loop locked.
void Describe(const pa_source_info &info, WAVEINCAPS &caps) {
    caps.szId = info.name != nullptr ? info.name : "";
    caps.szPname = info.description != nullptr ? info.description : "";
    caps.fMuted = info.mute != 0;
    caps.dwKind = info.monitor_of_sink == PA_INVALID_INDEX ? WAVEIN_INPUT : WAVEIN_MONITOR;
    caps.szMonitorOf.clear();
}

class PulseCaptureSource final : public WaveInSource {
public:
    // The loop locked. An empty sourceName records from the server's default source.
    PulseCaptureSource(pa_threaded_mainloop *loop, pa_context *context, LiveSources &live,
                       std::string sourceName, const WAVEFORMATEX &format, int wake)
        : m_loop(loop)
        , m_context(pa_context_ref(context))
        , m_live(live)
        , m_sourceName(std::move(sourceName))
        , m_spec(SpecOf(format))
        , m_wake(wake)
        , m_periodBytes(std::max<std::size_t>(format.nSamplesPerSec / periodsPerSecond, 1) *
                        format.nBlockAlign)
        , m_bufferBytes(std::uint64_t{format.nSamplesPerSec} * bufferMilliseconds / 1000 *
                        format.nBlockAlign)
        , m_watch(format.nAvgBytesPerSec) {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        m_wakeEvent = api->io_new(api, m_wake, PA_IO_EVENT_INPUT, &OnWake, this);
        m_live.push_back(this);
    }

    ~PulseCaptureSource() override {
        // Closing from the loop's thread is refused by the layer; this only keeps a source freed
        // there from locking twice.
        const bool onLoop = pa_threaded_mainloop_in_thread(m_loop) != 0;
        if (!onLoop)
            pa_threaded_mainloop_lock(m_loop);
        if (m_wakeEvent != nullptr)
            pa_threaded_mainloop_get_api(m_loop)->io_free(m_wakeEvent);
        std::erase(m_live, this);
        for (pa_operation *operation : m_operations) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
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
        else if (!OnChosenSource())
            result = MMSYSERR_BADDEVICEID;
        if (result != MMSYSERR_NOERROR) {
            Disconnect();
            return result;
        }
        // What the stream records from, known before the caller asks: muted at the start, too.
        LookUpDevice();
        WaitFor(m_loop, m_context, answerTimeout, [this] { return m_lookUps == 0; });
        return result;
    }

    // The loop locked: a change of a source of the server. The one under the stream is looked up
    // again, to see whether it was muted or unmuted.
    void SourceChanged(std::uint32_t index) {
        if (m_stream != nullptr && index == pa_stream_get_device_index(m_stream))
            LookUpDevice();
    }

    bool CurrentDevice(WAVEINCAPS &caps) override {
        std::lock_guard lock(m_deviceMutex);
        if (m_device.szId.empty())
            return false;
        caps = m_device;
        return true;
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
            if (m_lost)
                return SourceStatus::Gone;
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

    // The server sends the stream's sound in fragments of the latency asked for, never shorter
    // than a period nor longer than half of what it keeps for us. (The lost-sound watch weighs
    // the sound at each read, when a fragment's sound has just come: a longer wait is not late.)
    void SetLatency(unsigned milliseconds) override {
        const std::uint64_t bytes =
            std::uint64_t{m_spec.rate} * milliseconds / 1000 * pa_frame_size(&m_spec);
        m_fragmentBytes = static_cast<std::size_t>(
            std::clamp<std::uint64_t>(bytes, m_periodBytes, m_bufferBytes / 2));
        if (m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        const pa_buffer_attr attr = BufferAttr();
        if (pa_operation *operation = pa_stream_set_buffer_attr(m_stream, &attr, nullptr, nullptr))
            pa_operation_unref(operation);
    }

    void Wake() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
    }

private:
    // A stream failed, or could not be had again after a stop, or the server has gone since.
    bool Gone() const { return m_lost || pa_context_get_state(m_context) != PA_CONTEXT_READY; }

    // A stream for a source named that has gone may be put on another by the server (PipeWire's
    // does so): that is not the device asked for. A move later, once the stream runs, is told.
    bool OnChosenSource() const {
        if (m_sourceName.empty())
            return true;
        const char *name = pa_stream_get_device_name(m_stream);
        return name != nullptr && m_sourceName == name;
    }

    bool SpecGranted() const {
        const pa_sample_spec *granted = pa_stream_get_sample_spec(m_stream);
        return granted != nullptr && pa_sample_spec_equal(granted, &m_spec);
    }

    // Two seconds kept in the server for a process that does not read in time, sent in periods
    // of about 20 ms unless a longer latency was asked for.
    pa_buffer_attr BufferAttr() const {
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(m_bufferBytes);
        attr.fragsize = static_cast<std::uint32_t>(m_fragmentBytes);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        return attr;
    }

    // A new stream, running at once.
    bool Connect() {
        pa_proplist *properties = OwnProperties();
        m_stream = pa_stream_new_with_proplist(m_context, streamName, &m_spec, nullptr, properties);
        pa_proplist_free(properties);
        if (m_stream == nullptr)
            return false;
        pa_stream_set_state_callback(m_stream, &OnState, this);
        pa_stream_set_read_callback(m_stream, &OnRead, this);
        // The server moves the stream when its source goes away or the user moves it; it
        // suspends it when the source is taken away under it.
        pa_stream_set_moved_callback(m_stream, &OnDeviceMaybeChanged, this);
        pa_stream_set_suspended_callback(m_stream, &OnDeviceMaybeChanged, this);
        const pa_buffer_attr attr = BufferAttr();
        const char *source = m_sourceName.empty() ? nullptr : m_sourceName.c_str();
        if (pa_stream_connect_record(m_stream, source, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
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
        pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(m_stream, nullptr, nullptr);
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

    // Asks the server about the source under the stream, then, for a monitor, about its sink;
    // the answer, once whole, replaces what the source held and is told when it differs.
    void LookUpDevice() {
        if (m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        std::erase_if(m_operations, [](pa_operation *operation) {
            if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                return false;
            pa_operation_unref(operation);
            return true;
        });
        Track(pa_context_get_source_info_by_index(m_context, pa_stream_get_device_index(m_stream),
                                                  &OnSourceInfo, this));
    }

    void Track(pa_operation *operation) {
        if (operation == nullptr)
            return;
        ++m_lookUps;
        m_operations.push_back(operation);
    }

    void LookedUp(const WAVEINCAPS &found) {
        bool changed = false;
        {
            std::lock_guard lock(m_deviceMutex);
            changed =
                !m_device.szId.empty() &&
                (found.szId != m_device.szId || found.fMuted != m_device.fMuted ||
                 found.szPname != m_device.szPname || found.szMonitorOf != m_device.szMonitorOf);
            m_device = found;
        }
        if (changed && m_serve && !Gone())
            m_serve(SourceStatus::DeviceChanged);
    }

    static void OnSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata) {
        auto *self = static_cast<PulseCaptureSource *>(userdata);
        if (info != nullptr) {
            Describe(*info, self->m_found);
            if (info->monitor_of_sink != PA_INVALID_INDEX) {
                self->Track(pa_context_get_sink_info_by_index(
                    self->m_context, info->monitor_of_sink, &OnSinkInfo, self));
                return;
            }
            self->LookedUp(self->m_found);
        }
        if (eol != 0)
            self->LookUpDone();
    }

    static void OnSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
        auto *self = static_cast<PulseCaptureSource *>(userdata);
        if (info != nullptr) {
            self->m_found.szMonitorOf = info->description != nullptr ? info->description : "";
            self->LookedUp(self->m_found);
        }
        if (eol != 0)
            self->LookUpDone();
    }

    void LookUpDone() {
        if (m_lookUps > 0)
            --m_lookUps;
        pa_threaded_mainloop_signal(m_loop, 0);
    }

    static void OnDeviceMaybeChanged(pa_stream *, void *userdata) {
        static_cast<PulseCaptureSource *>(userdata)->LookUpDevice();
    }

    // A stream the server would not cork or uncork (its connection has gone) is taken for lost:
    // left running, it would put the pause's sound into the take; left corked, it would give
    // nothing without a word.
    void Cork(bool cork) {
        if (m_corked == cork || m_stream == nullptr)
            return;
        pa_operation *operation = pa_stream_cork(m_stream, cork ? 1 : 0, nullptr, nullptr);
        if (operation == nullptr) {
            m_lost = true;
            return;
        }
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
        // A stream connected again after a stop must come back in the format asked for, and on
        // the device asked for, too.
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED ||
            (state == PA_STREAM_READY && (!self->SpecGranted() || !self->OnChosenSource()))) {
            self->m_lost = true;
            self->ServeNow();
        }
    }

    pa_threaded_mainloop *const m_loop;
    pa_context *const m_context;
    LiveSources &m_live;
    const std::string m_sourceName;
    const pa_sample_spec m_spec;
    const int m_wake; // an eventfd that the loop watches
    const std::size_t m_periodBytes;
    const std::uint64_t m_bufferBytes;
    std::size_t m_fragmentBytes = m_periodBytes;
    pa_io_event *m_wakeEvent = nullptr;
    Serve m_serve;
    pa_stream *m_stream = nullptr; // null while stopped
    bool m_lost = false;
    bool m_corked = false;
    std::size_t m_taken = 0; // bytes already read from the fragment at the queue's head
    LostSoundWatch m_watch;
    std::vector<pa_operation *> m_operations; // look-ups asked for, each held until it is done
    int m_lookUps = 0;                        // look-ups whose answer has not come yet
    WAVEINCAPS m_found;                       // the answer of the look-up under way
    // Guards m_device alone, which any thread reads: never held while the loop's lock is taken.
    std::mutex m_deviceMutex;
    WAVEINCAPS m_device; // the device under the stream, as last looked up
};

// Threads. Every public member runs on any thread but the loop's; m_calls makes them one at a
// time, so that a connection under way is never taken for a dead one, but DeviceCaps, which
// waits for nothing and takes m_listMutex alone. The loop's lock guards m_context and m_live;
// m_loop is made once, under m_calls, and then fixed. The context's callbacks run on the loop.
class PulseBackend final : public PulseCaptureBackend {
public:
    bool Answers() override {
        std::lock_guard calls(m_calls);
        if (!MakeLoop())
            return false;
        LoopLock lock(m_loop);
        return Connected();
    }

    std::uint32_t DeviceCount() override {
        std::lock_guard calls(m_calls);
        return Count();
    }

    MMRESULT DeviceCaps(std::uint32_t deviceId, WAVEINCAPS &caps) override {
        std::lock_guard lock(m_listMutex);
        if (deviceId == WAVE_MAPPER) {
            if (m_devices.empty())
                return MMSYSERR_BADDEVICEID;
            caps = m_default;
            return MMSYSERR_NOERROR;
        }
        if (deviceId >= m_devices.size())
            return MMSYSERR_BADDEVICEID;
        caps = m_devices[deviceId];
        return MMSYSERR_NOERROR;
    }

private:
    // m_calls held.
    std::uint32_t Count() {
        std::vector<WAVEINCAPS> devices;
        WAVEINCAPS chosen;
        const bool read = ReadDevices(devices, chosen);
        std::lock_guard lock(m_listMutex);
        m_devices = read ? std::move(devices) : std::vector<WAVEINCAPS>{};
        m_default = chosen;
        m_counted = true;
        return static_cast<std::uint32_t>(m_devices.size());
    }

public:
    MMRESULT Query(std::uint32_t deviceId, const WAVEFORMATEX &format) override {
        std::lock_guard calls(m_calls);
        std::string name;
        if (!NameOf(deviceId, name))
            return MMSYSERR_BADDEVICEID;
        // The server converts from its source to any format it can describe.
        if (!SpecFits(format))
            return WAVERR_BADFORMAT;
        return name.empty() ? (HasDefaultSource() ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID)
                            : (HasSource(name) ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID);
    }

    MMRESULT OpenSource(std::uint32_t deviceId, const WAVEFORMATEX &format,
                        std::unique_ptr<WaveInSource> &source) override {
        std::lock_guard calls(m_calls);
        std::string name;
        if (!NameOf(deviceId, name))
            return MMSYSERR_BADDEVICEID;
        if (!SpecFits(format))
            return WAVERR_BADFORMAT;
        if (!MakeLoop())
            return MMSYSERR_BADDEVICEID;
        const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake < 0)
            return MMSYSERR_NOMEM;
        std::unique_ptr<PulseCaptureSource> opened;
        MMRESULT result = MMSYSERR_NOERROR;
        {
            LoopLock lock(m_loop);
            if (!Connected()) {
                close(wake);
                return MMSYSERR_BADDEVICEID;
            }
            try {
                opened = std::make_unique<PulseCaptureSource>(m_loop, m_context, m_live,
                                                              std::move(name), format, wake);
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
    // m_calls held.
    bool MakeLoop() {
        if (m_loop != nullptr)
            return true;
        if (m_loopFailed)
            return false;
        pa_threaded_mainloop *loop = pa_threaded_mainloop_new();
        if (loop != nullptr)
            pa_threaded_mainloop_set_name(loop, "wave-in"); // before it starts, or it names ours
        if (loop == nullptr || pa_threaded_mainloop_start(loop) < 0) {
            if (loop != nullptr)
                pa_threaded_mainloop_free(loop);
            m_loopFailed = true;
            return false;
        }
        m_loop = loop;
        return true;
    }

    // m_calls held and the loop locked: the context is ready, or a new one has just become so.
    bool Connected() {
        if (m_context != nullptr && pa_context_get_state(m_context) == PA_CONTEXT_READY)
            return true;
        DropContext();
        pa_proplist *properties = OwnProperties();
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop),
                                                 applicationName, properties);
        pa_proplist_free(properties);
        if (m_context == nullptr)
            return false;
        pa_context_set_state_callback(m_context, &OnContextState, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            DropContext();
            return false;
        }
        WaitFor(m_loop, m_context, answerTimeout, [this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            DropContext();
            return false;
        }
        // Sources and sinks plugged in or out, a new default: the devices notice; a source
        // changed: the streams on it look it up again.
        pa_context_set_subscribe_callback(m_context, &OnServerEvent, this);
        const auto mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation *subscribed = pa_context_subscribe(m_context, mask, nullptr, nullptr))
            pa_operation_unref(subscribed);
        return true;
    }

    static void OnContextState(pa_context *context, void *userdata) {
        auto *self = static_cast<PulseBackend *>(userdata);
        pa_threaded_mainloop_signal(self->m_loop, 0);
        // A server gone: the list is read anew, on whatever answers then.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            NotifyWaveInDevicesChanged();
    }

    static void OnServerEvent(pa_context *, pa_subscription_event_type_t event, std::uint32_t index,
                              void *userdata) {
        auto *self = static_cast<PulseBackend *>(userdata);
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && type == PA_SUBSCRIPTION_EVENT_CHANGE) {
            for (PulseCaptureSource *source : self->m_live)
                source->SourceChanged(index);
        }
        // A source's or sink's change may be its description; the server's, a new default.
        NotifyWaveInDevicesChanged();
    }

    // The loop locked. Streams of a context that failed hold it until they go themselves.
    void DropContext() {
        if (m_context == nullptr)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    // m_calls held.
    bool HasDefaultSource() {
        if (!MakeLoop())
            return false;
        LoopLock lock(m_loop);
        if (!Connected())
            return false;
        pulse::DefaultDevices named;
        return pulse::AskDefaultDevices(m_loop, m_context, named) && named.source;
    }

    // m_calls held: the device of a number of the last count (made now if none was), an empty
    // name for the default. False for a number that count did not give.
    bool NameOf(std::uint32_t deviceId, std::string &name) {
        if (deviceId == WAVE_MAPPER) {
            name.clear();
            return true;
        }
        // A count that found nothing (the server was down) is made again.
        if (!m_counted || m_devices.empty())
            Count();
        std::lock_guard lock(m_listMutex);
        if (deviceId >= m_devices.size())
            return false;
        name = m_devices[deviceId].szId;
        return true;
    }

    // m_calls held: the server's sources, each described, and the default one.
    bool ReadDevices(std::vector<WAVEINCAPS> &devices, WAVEINCAPS &chosen) {
        if (!MakeLoop())
            return false;
        LoopLock lock(m_loop);
        if (!Connected())
            return false;
        struct Answer {
            pa_threaded_mainloop *loop;
            std::string defaultName{};
            std::vector<WAVEINCAPS> sources{};
            std::vector<std::uint32_t> sinkOf{};
            std::unordered_map<std::uint32_t, std::string> sinks{};
        } answer{m_loop};
        pa_operation *server = pa_context_get_server_info(
            m_context,
            [](pa_context *, const pa_server_info *info, void *userdata) {
                auto *a = static_cast<Answer *>(userdata);
                if (info != nullptr && info->default_source_name != nullptr)
                    a->defaultName = info->default_source_name;
                pa_threaded_mainloop_signal(a->loop, 0);
            },
            &answer);
        if (!Finish(m_loop, m_context, server))
            return false;
        pa_operation *sources = pa_context_get_source_info_list(
            m_context,
            [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                auto *a = static_cast<Answer *>(userdata);
                if (info != nullptr) {
                    a->sources.emplace_back();
                    Describe(*info, a->sources.back());
                    a->sinkOf.push_back(info->monitor_of_sink);
                }
                if (eol != 0)
                    pa_threaded_mainloop_signal(a->loop, 0);
            },
            &answer);
        if (!Finish(m_loop, m_context, sources))
            return false;
        pa_operation *sinks = pa_context_get_sink_info_list(
            m_context,
            [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                auto *a = static_cast<Answer *>(userdata);
                if (info != nullptr)
                    a->sinks[info->index] = info->description != nullptr ? info->description : "";
                if (eol != 0)
                    pa_threaded_mainloop_signal(a->loop, 0);
            },
            &answer);
        if (!Finish(m_loop, m_context, sinks))
            return false;
        for (std::size_t i = 0; i < answer.sources.size(); ++i) {
            if (const auto sink = answer.sinks.find(answer.sinkOf[i]); sink != answer.sinks.end())
                answer.sources[i].szMonitorOf = sink->second;
            if (answer.sources[i].szId == answer.defaultName)
                chosen = answer.sources[i];
        }
        // A server with no default source (none left) records nothing by default.
        if (chosen.szId.empty())
            return false;
        devices = std::move(answer.sources);
        return true;
    }

    // m_calls held.
    bool HasSource(const std::string &name) {
        if (!MakeLoop())
            return false;
        LoopLock lock(m_loop);
        if (!Connected())
            return false;
        struct Answer {
            pa_threaded_mainloop *loop;
            bool found = false;
        } answer{m_loop};
        pa_operation *asked = pa_context_get_source_info_by_name(
            m_context, name.c_str(),
            [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                auto *a = static_cast<Answer *>(userdata);
                a->found = a->found || info != nullptr;
                if (eol != 0)
                    pa_threaded_mainloop_signal(a->loop, 0);
            },
            &answer);
        return Finish(m_loop, m_context, asked) && answer.found;
    }

    std::mutex m_calls;
    std::mutex m_listMutex; // guards m_devices and m_default; never held while waiting
    std::vector<WAVEINCAPS> m_devices;
    WAVEINCAPS m_default;
    bool m_counted = false; // under m_calls: the devices have been read once
    LiveSources m_live;     // the loop's lock guards it
    pa_threaded_mainloop *m_loop = nullptr;
    bool m_loopFailed = false;
    pa_context *m_context = nullptr;
};

} // namespace

std::shared_ptr<PulseCaptureBackend> ThePulseCaptureBackend() {
    // Never destroyed: devices left open at exit keep the loop that serves them to the end.
    static auto *backend =
        new std::shared_ptr<PulseCaptureBackend>(std::make_shared<PulseBackend>());
    return *backend;
}
