#include "waveform/wave_in_tap.h"

namespace {

constexpr std::uint16_t tapChannels = 1;
constexpr std::uint16_t tapBitsPerSample = 16;

} // namespace

CWaveInTap::~CWaveInTap() {
    Close();
}

bool CWaveInTap::Open() {
    Close();
    if (waveInGetNumDevs() == 0)
        return false;

    m_format = PcmFormat(tapChannels, sampleRate, tapBitsPerSample);
    DescribePieces(); // nothing left of the last open's pieces for the new device to see
    m_stop = false;
    HWAVEIN device = nullptr;
    const MMRESULT opened =
        waveInOpen(&device, m_deviceId, &m_format, reinterpret_cast<std::uintptr_t>(&Notice),
                   reinterpret_cast<std::uintptr_t>(this), CALLBACK_FUNCTION);
    if (opened != MMSYSERR_NOERROR) {
        m_stop = true;
        return false;
    }

    m_device = device;
    // A piece that can't be queued, or a device that won't start, leaves the device held and
    // idle: no sound arrives until the tap is opened again.
    for (WAVEHDR &piece : m_pieces) {
        const MMRESULT prepared = waveInPrepareHeader(m_device, &piece, sizeof piece);
        if (prepared != MMSYSERR_NOERROR || piece.dwFlags.load() != WHDR_PREPARED)
            return true;
        if (waveInAddBuffer(m_device, &piece, sizeof piece) != MMSYSERR_NOERROR)
            return true;
    }
    [[maybe_unused]] const MMRESULT started = waveInStart(m_device);
    return true;
}

bool CWaveInTap::Close() {
    m_stop = true;
    if (m_device) {
        // Releasing is all that is left to do; a failure here changes nothing for the caller. The
        // reset waits for a notice under way, and hands every piece back to notices that see the
        // tap stopping.
        [[maybe_unused]] const MMRESULT reset = waveInReset(m_device);
        [[maybe_unused]] const MMRESULT stopped = waveInStop(m_device);
        [[maybe_unused]] const MMRESULT closed = waveInClose(m_device);
        m_device = nullptr;
    }
    return true;
}

bool CWaveInTap::SampleAt(std::int16_t &sample, int position) const {
    if (position < 1 || position > blockLength)
        return false;
    const auto index = static_cast<std::size_t>(position - 1) * 2;
    // The driver may be writing these bytes right now; little-endian, low byte first.
    const unsigned low = std::atomic_ref(m_block[index]).load(std::memory_order_relaxed);
    const unsigned high = std::atomic_ref(m_block[index + 1]).load(std::memory_order_relaxed);
    sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
    return true;
}

void CWaveInTap::SoundArrived() {}

void CWaveInTap::BlockArrived(const unsigned char *) {}

// The device's notices, on its driver thread; WIM_CLOSE comes from inside Close, and the open
// notice has nothing to hand back.
void CWaveInTap::Notice(HWAVEIN device, std::uint32_t message, std::uintptr_t instance,
                        std::uintptr_t header, std::uintptr_t) {
    if (message == WIM_DATA)
        reinterpret_cast<CWaveInTap *>(instance)->PieceBack(device,
                                                            *reinterpret_cast<WAVEHDR *>(header));
}

// Hands the filled piece straight back to the device, behind the others, and tells of its
// sound. A piece the device refuses (it has gone away) stays out: no more sound comes into it
// until the tap is opened again, and there is no one to tell on this thread.
void CWaveInTap::PieceBack(HWAVEIN device, WAVEHDR &piece) {
    if (m_stop)
        return;
    [[maybe_unused]] const MMRESULT queued = waveInAddBuffer(device, &piece, sizeof piece);
    SoundArrived();
    if (&piece == &m_pieces.back())
        BlockArrived(m_block.data());
}

void CWaveInTap::DescribePieces() {
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        WAVEHDR &piece = m_pieces[i];
        const int index = static_cast<int>(i);
        piece.lpData = reinterpret_cast<char *>(m_block.data() + PieceStart(index));
        piece.dwBufferLength = PieceStart(index + 1) - PieceStart(index);
        piece.dwBytesRecorded = 0;
        piece.dwUser = 0;
        piece.dwFlags = 0;
    }
}
