// The wave-input backend over ALSA: the "default" capture PCM, in exactly the format asked for.
#pragma once

#include "platform/wave_in/wave_in_backend.h"

#include <memory>

std::shared_ptr<WaveInBackend> MakeAlsaCaptureBackend();
