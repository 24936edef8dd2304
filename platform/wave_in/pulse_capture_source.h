// The wave-input backend on a sound server's own protocol (libpulse; PulseAudio, and PipeWire
// through its pulse server): the server's default source, in exactly the format asked for.
#pragma once

#include "platform/wave_in/wave_in_backend.h"

#include <memory>

class PulseCaptureBackend : public WaveInBackend {
public:
    // True when a server answers now: the one already connected, or one reached now without
    // starting any. Waits for the server, but not for one that never answers.
    virtual bool Answers() = 0;
};

// The one backend of the process: every device it opens is served by its one event loop.
std::shared_ptr<PulseCaptureBackend> ThePulseCaptureBackend();
