// The choice of wave-input device, and whether it can capture a given format.
//
// Threads. A value: any thread may hold one. QueryFormat (and IsFormatSupported) may wait for a
// sound server's answer, up to its timeout: not on a device's driver thread, where the layer
// refuses it, and not where a wait of seconds would freeze what the user sees.
#pragma once

#include "platform/wave_in/wave_format.h"
#include "platform/wave_in/wave_in.h"

#include <cstdint>

class CWaveInDevice {
public:
    static constexpr std::int32_t defaultDevice = -1; // the platform's default input device

    CWaveInDevice() = default;
    explicit CWaveInDevice(std::int32_t number)
        : m_number(number) {}
    virtual ~CWaveInDevice() = default;

    std::int32_t GetNumber() const noexcept { return m_number; }
    // The number as the wave-input layer takes it: -1 becomes WAVE_MAPPER.
    std::uint32_t GetId() const noexcept { return static_cast<std::uint32_t>(m_number); }

    // Asks the platform, without opening the device, whether it captures exactly that format.
    bool IsFormatSupported(const WAVEFORMATEX &format) const;
    // The platform's answer to that question: 0 when it does, else why not.
    MMRESULT QueryFormat(const WAVEFORMATEX &format) const;

private:
    std::int32_t m_number = defaultDevice;
};
