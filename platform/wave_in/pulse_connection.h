// A connection to a sound server on libpulse for the wave-output layer: one threaded main loop
// and one context, made when first asked for; and the small tools every client of a loop uses
// (its lock, a wait on its signal with a deadline, an operation seen to its end, the properties
// that name the program to the desktop's mixer), the capture backend's too. The capture keeps a
// loop and a context of its own, which also follow the server's events for the device list: a
// take and its tap are never held up by a playback's round trips, nor a playback by theirs.
//
// Threads. The loop's thread runs every callback of the context and of its streams with the loop
// locked. PulseConnection's members run on any thread but the loop's; its mutex makes them one
// at a time, so that a connection under way is never taken for a dead one. The loop's lock guards
// the context; the loop is made once, under the mutex, and then fixed.
#pragma once

#include <pulse/pulseaudio.h>

#include <mutex>

namespace pulse {

// A server that takes the connection and then never answers is no server.
inline constexpr pa_usec_t answerTimeout = 3 * PA_USEC_PER_SEC;
inline constexpr const char *applicationName = "汀岚音频录音软件";

// Holds the loop's lock; not on the loop's own thread, which holds it already.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop *loop)
        : m_loop(loop) {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *const m_loop;
};

// Waits, the loop locked, until done() holds or `timeout` has passed; every callback that changes
// what done() looks at signals the loop. False on the deadline.
template <typename Done>
bool WaitFor(pa_threaded_mainloop *loop, pa_context *context, pa_usec_t timeout, Done done) {
    struct Deadline {
        pa_threaded_mainloop *loop;
        bool passed = false;
    } deadline{loop};
    pa_time_event *timer = pa_context_rttime_new(
        context, pa_rtclock_now() + timeout,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
            auto *d = static_cast<Deadline *>(userdata);
            d->passed = true;
            pa_threaded_mainloop_signal(d->loop, 0);
        },
        &deadline);
    while (!done() && !deadline.passed && timer != nullptr)
        pa_threaded_mainloop_wait(loop);
    if (timer != nullptr)
        pa_threaded_mainloop_get_api(loop)->time_free(timer);
    return done();
}

// Waits for an operation to finish, then lets it go; false when it did not within the timeout
// (it is cancelled then, so its callback never comes). The loop locked.
bool Finish(pa_threaded_mainloop *loop, pa_context *context, pa_operation *operation);

// Whether the server names a default source and a default sink; false when it did not answer.
// The loop locked.
struct DefaultDevices {
    bool source = false;
    bool sink = false;
};
bool AskDefaultDevices(pa_threaded_mainloop *loop, pa_context *context, DefaultDevices &named);

// The program's name and icon, and the role of its streams; the caller frees the list.
pa_proplist *OwnProperties();

class PulseConnection {
public:
    // The wave-output layer's one; never destroyed, since devices left open at exit keep the loop
    // that serves them to the end.
    static PulseConnection &Of();

    // The loop, started; null when it could not be had. Once made, it stays.
    pa_threaded_mainloop *Loop();
    // The loop locked by the caller, not on its thread: the context, ready, or a new one that has
    // just become so; null when no server answers.
    pa_context *Context();
    // Holds off the other members while the caller makes several calls that must see one server.
    std::mutex &Calls() { return m_calls; }

private:
    PulseConnection() = default;
    void DropContext();

    std::mutex m_calls;
    pa_threaded_mainloop *m_loop = nullptr;
    bool m_loopFailed = false;
    pa_context *m_context = nullptr;
};

} // namespace pulse
