/*
 * Puts the format question to the wave-input layer as a query-only waveInOpen, which yields no
 * device handle, so nothing has to be closed afterwards.
 */
#include "capture/wave_in_device.h"

#include "platform/wave_in/wave_in.h"

bool CWaveInDevice::IsFormatSupported(const WAVEFORMATEX &format) const {
    return QueryFormat(format) == MMSYSERR_NOERROR;
}

MMRESULT CWaveInDevice::QueryFormat(const WAVEFORMATEX &format) const {
    return waveInOpen(nullptr, GetId(), &format, 0, 0, WAVE_FORMAT_QUERY);
}

static_assert(static_cast<std::uint32_t>(CWaveInDevice::defaultDevice) == WAVE_MAPPER,
              "the default device number is the layer's WAVE_MAPPER");
