// How a sound server's record stream comes through a pause, measured on the server of the run
// (bench/pulse_resume_breaks.sh runs it on PulseAudio and on PipeWire): the frame-counting source
// plays into the null sink and a stream of its monitor, 44100 Hz stereo 16-bit with fragments of
// 20 ms, is paused for 300 ms and resumed, `rounds` times for each way of pausing:
//   cork       the server pauses the stream (corked) and resumes it (uncorked, then flushed)
//   reconnect  the stream is disconnected, and a new one connected to resume
//   idle       the stream runs on and nothing is taken from it; to resume, the server flushes it
//              and what comes before its answer is dropped (the wave-input layer's way)
// A round is broken when the sound around the pause is not the source's frames with one gap: a
// lost or repeated stretch, or silence the server made up.
// usage: pulse_resume_breaks [rounds, 20 unless told]
#include "tests/support/pulse_source.h"

#include <pulse/pulseaudio.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr std::size_t frameBytes = 4;
constexpr auto before = std::chrono::milliseconds(1000);
constexpr auto paused = std::chrono::milliseconds(300);
constexpr auto after = std::chrono::milliseconds(1000);

// The loop locked by the caller for every member but the constructor's wait.
struct Recorder {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    bool taking = true;
    bool dropping = false; // until a flush is answered
    std::vector<std::int16_t> frames;
    std::size_t firstAfter = 0; // where the sound after the pause begins in frames

    static void OnRead(pa_stream *s, std::size_t, void *userdata) {
        auto *self = static_cast<Recorder *>(userdata);
        if (!self->taking)
            return;
        const void *data = nullptr;
        std::size_t length = 0;
        while (pa_stream_peek(s, &data, &length) == 0 && length > 0) {
            if (data != nullptr && !self->dropping) {
                const auto *samples = static_cast<const std::int16_t *>(data);
                self->frames.insert(self->frames.end(), samples, samples + length / 2);
            }
            pa_stream_drop(s);
        }
    }

    static void OnFlushed(pa_stream *s, int, void *userdata) {
        auto *self = static_cast<Recorder *>(userdata);
        const void *data = nullptr;
        std::size_t length = 0;
        while (pa_stream_peek(s, &data, &length) == 0 && length > 0)
            pa_stream_drop(s);
        self->dropping = false;
    }

    void Connect() {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 2};
        stream = pa_stream_new(context, "resume", &spec, nullptr);
        pa_stream_set_read_callback(stream, &OnRead, this);
        pa_buffer_attr attr;
        attr.maxlength = rate * frameBytes * 2;
        attr.fragsize = rate / 50 * frameBytes;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        pa_stream_connect_record(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY);
    }

    void Disconnect() {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
};

void Unlocked(pa_threaded_mainloop *loop, std::chrono::milliseconds wait) {
    pa_threaded_mainloop_unlock(loop);
    std::this_thread::sleep_for(wait);
    pa_threaded_mainloop_lock(loop);
}

// One pause of one way; true when the round came through whole.
bool Round(Recorder &r, const std::string &way) {
    r.frames.clear();
    r.taking = true;
    r.dropping = false;
    r.Connect();
    Unlocked(r.loop, before);
    if (way == "cork") {
        pa_operation_unref(pa_stream_cork(r.stream, 1, nullptr, nullptr));
        Unlocked(r.loop, paused);
        r.firstAfter = r.frames.size() / 2;
        pa_operation_unref(pa_stream_cork(r.stream, 0, nullptr, nullptr));
        r.dropping = true;
        pa_operation_unref(pa_stream_flush(r.stream, &Recorder::OnFlushed, &r));
    } else if (way == "reconnect") {
        r.Disconnect();
        Unlocked(r.loop, paused);
        r.firstAfter = r.frames.size() / 2;
        r.Connect();
    } else {
        r.taking = false;
        Unlocked(r.loop, paused);
        r.firstAfter = r.frames.size() / 2;
        r.taking = true;
        r.dropping = true;
        pa_operation_unref(pa_stream_flush(r.stream, &Recorder::OnFlushed, &r));
    }
    Unlocked(r.loop, after);
    r.Disconnect();
    // Before the pause and after it, each unbroken from its first sound.
    const std::size_t total = r.frames.size() / 2;
    const int breaksBefore = PulseSource::CountBreaks(r.frames.data(), r.firstAfter);
    std::size_t from = r.firstAfter;
    const int breaksAfter = PulseSource::CountBreaks(r.frames.data() + 2 * from, total - from);
    // Silence that the server made up at the start of the sound after the pause.
    std::size_t silent = 0;
    while (from + silent < total && r.frames[2 * (from + silent)] == 0 &&
           r.frames[2 * (from + silent) + 1] == 0)
        ++silent;
    return breaksBefore == 0 && breaksAfter == 0 && silent == 0 && total > from;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (!PulseSource::Available()) {
        std::fprintf(stderr, "needs a private sound server: run bench/pulse_resume_breaks.sh\n");
        return 1;
    }
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, 3 * rounds * 2.5 + 30));
    if (!playback.waitStarted()) {
        std::fprintf(stderr, "the playback did not start\n");
        return 1;
    }
    Recorder r;
    r.loop = pa_threaded_mainloop_new();
    r.context = pa_context_new(pa_threaded_mainloop_get_api(r.loop), "resume bench");
    pa_context_connect(r.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_start(r.loop);
    pa_threaded_mainloop_lock(r.loop);
    while (pa_context_get_state(r.context) != PA_CONTEXT_READY)
        Unlocked(r.loop, std::chrono::milliseconds(10));
    std::printf("%-10s %s of %d rounds broken by the pause (%s)\n", "way", "rounds", rounds,
                qPrintable(PulseSource::ServerName()));
    for (const std::string way : {"cork", "reconnect", "idle"}) {
        int broken = 0;
        for (int i = 0; i < rounds; ++i)
            broken += !Round(r, way);
        std::printf("%-10s %d\n", way.c_str(), broken);
        std::fflush(stdout);
    }
    pa_threaded_mainloop_unlock(r.loop);
    pa_threaded_mainloop_stop(r.loop);
    return 0;
}
