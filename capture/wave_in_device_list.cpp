/*
 * Takes a snapshot of the input devices as the wave-input layer numbers them, and finds a device's
 * place in it by its system id.
 */
#include "capture/wave_in_device_list.h"

CWaveInDeviceList CWaveInDeviceList::Read() {
    CWaveInDeviceList list;
    const std::uint32_t count = waveInGetNumDevs();
    for (std::uint32_t number = 0; number < count; ++number) {
        WAVEINCAPS caps;
        // A number the layer can't describe keeps its place, so that the numbers stay the
        // layer's.
        if (waveInGetDevCaps(number, &caps, sizeof caps) != MMSYSERR_NOERROR)
            caps = WAVEINCAPS{};
        list.devices.push_back(std::move(caps));
    }
    // With a count of 0 the mapper is not asked; hasDefault is true only once defaultDevice has
    // been filled.
    list.hasDefault = count > 0 && waveInGetDevCaps(WAVE_MAPPER, &list.defaultDevice,
                                                    sizeof list.defaultDevice) == MMSYSERR_NOERROR;
    return list;
}

std::int32_t CWaveInDeviceList::NumberOf(const std::string &id) const {
    for (std::size_t number = 0; number < devices.size(); ++number) {
        // An empty id finds nothing, so it can't match an entry whose own id is blank.
        if (!id.empty() && devices[number].szId == id)
            return static_cast<std::int32_t>(number);
    }
    return -1;
}
