// Which backend opens the layer's devices: the real ones, or one put in their place.
#pragma once

#include "platform/wave_in/wave_in_backend.h"

#include <memory>

// The backend that waveInOpen uses now: the installed one; else the sound server's own, whenever
// one answers, unless TINGLAN_AUDIO is "alsa"; else ALSA. Not from a driver thread, since asking
// whether a server answers may wait for the thread that delivers its answers.
std::shared_ptr<WaveInBackend> CurrentWaveInBackend();
// Whether the real devices, of input and output alike, are the sound server's: whenever one
// answers, unless TINGLAN_AUDIO is "alsa"; else they are ALSA's. Not from a driver thread.
bool SoundServerChosen();
// Puts `backend` in place of the real ones; null puts them back. Devices already open keep their
// source.
void InstallWaveInBackend(std::shared_ptr<WaveInBackend> backend);
// For a backend: the devices may have changed; calls the function given to
// waveInSetDevicesNotice, if any.
void NotifyWaveInDevicesChanged();
