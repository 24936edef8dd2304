// The input devices as the wave-input layer numbers them now, and the default one: what the
// recorder offers to record from.
#pragma once

#include "platform/wave_in/wave_in.h"

#include <cstdint>
#include <string>
#include <vector>

struct CWaveInDeviceList {
    bool hasDefault = false;
    WAVEINCAPS defaultDevice;        // the device the desktop chooses now
    std::vector<WAVEINCAPS> devices; // devices[n] is device number n until the next Read

    // Reads the devices anew: a round trip to the sound server, if one answers.
    static CWaveInDeviceList Read();
    // The number of the device the system calls `id`; -1 when there is none now.
    std::int32_t NumberOf(const std::string &id) const;
};
