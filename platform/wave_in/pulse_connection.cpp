// The wave-output layer's libpulse loop and context, made when first asked for, and the helpers
// every libpulse client of ours uses.
#include "platform/wave_in/pulse_connection.h"

namespace pulse {

namespace {
constexpr const char *iconName = "tinglan-recorder";
constexpr const char *mediaRole = "production";
} // namespace

// A null operation, which libpulse returns when a request could not be issued, counts as a
// failure, so callers can pass a call's result straight in.
bool Finish(pa_threaded_mainloop *loop, pa_context *context, pa_operation *operation) {
    if (operation == nullptr)
        return false;
    const bool done = WaitFor(loop, context, answerTimeout, [operation] {
        // Any state but running ends the wait, cancelled as well as done.
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
    });
    // Callers hand callbacks pointers into their own stack frame, as AskDefaultDevices does with
    // its answer; a late callback would write into a frame that is gone.
    if (!done)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

bool AskDefaultDevices(pa_threaded_mainloop *loop, pa_context *context, DefaultDevices &named) {
    struct Answer {
        pa_threaded_mainloop *loop;
        DefaultDevices named;
    } answer{loop, {}};
    pa_operation *asked = pa_context_get_server_info(
        context,
        [](pa_context *, const pa_server_info *info, void *userdata) {
            auto *a = static_cast<Answer *>(userdata);
            const auto given = [](const char *name) {
                return name != nullptr && name[0] != '\0';
            };
            // A failed query calls back with a null info: both flags stay false, but the caller
            // still returns true.
            a->named.source = info != nullptr && given(info->default_source_name);
            a->named.sink = info != nullptr && given(info->default_sink_name);
            pa_threaded_mainloop_signal(a->loop, 0);
        },
        &answer);
    if (!Finish(loop, context, asked))
        return false;
    // Copied only after the wait succeeds, so a timeout leaves the caller's value untouched.
    named = answer.named;
    return true;
}

pa_proplist *OwnProperties() {
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, applicationName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, iconName);
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, mediaRole);
    return properties;
}

PulseConnection &PulseConnection::Of() {
    static auto *connection = new PulseConnection;
    return *connection;
}

pa_threaded_mainloop *PulseConnection::Loop() {
    // A failure is remembered: later calls return null at once and never try again.
    if (m_loop != nullptr || m_loopFailed)
        return m_loop;
    pa_threaded_mainloop *loop = pa_threaded_mainloop_new();
    if (loop != nullptr)
        pa_threaded_mainloop_set_name(loop, "wave-out"); // before it starts, or it names ours
    if (loop == nullptr || pa_threaded_mainloop_start(loop) < 0) {
        if (loop != nullptr)
            pa_threaded_mainloop_free(loop);
        m_loopFailed = true;
        return nullptr;
    }
    // Set only once the loop runs, so a non-null m_loop is always a started one.
    m_loop = loop;
    return m_loop;
}

// Needs an earlier Loop() that returned non-null, since m_loop is used unchecked. A context in any
// state but ready is dropped and replaced, so a call after the server went away connects anew.
pa_context *PulseConnection::Context() {
    if (m_context != nullptr && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return m_context;
    DropContext();
    pa_proplist *properties = OwnProperties();
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), applicationName,
                                             properties);
    // The context keeps its own copy of the list, so ours goes here, whether or not the context
    // was made.
    pa_proplist_free(properties);
    if (m_context == nullptr)
        return nullptr;
    // WaitFor sleeps until the loop is signalled; without this callback a connection would be
    // noticed only at the deadline.
    pa_context_set_state_callback(
        m_context,
        [](pa_context *, void *userdata) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
        },
        m_loop);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        DropContext();
        return nullptr;
    }
    // A failed or terminated state also ends the wait, so a refused connection does not take the
    // full three seconds. The result is ignored because the state check below covers the timeout
    // too.
    WaitFor(m_loop, m_context, answerTimeout, [this] {
        const pa_context_state_t state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        DropContext();
        return nullptr;
    }
    return m_context;
}

// The loop locked. Streams of a context that failed hold it until they go themselves.
void PulseConnection::DropContext() {
    if (m_context == nullptr)
        return;
    // Cleared first, because disconnecting changes the state and would call it again.
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

} // namespace pulse
