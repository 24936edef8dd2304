#include "waveform/wave_in_tap.h"

namespace {

constexpr std::uint16_t tapChannels = 1;
constexpr std::uint16_t tapBitsPerSample = 16;

bool SameFormat(const WAVEFORMATEX &a, const WAVEFORMATEX &b) {
    return a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample;
}

bool TapTakes(const WAVEFORMATEX &format) {
    return format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels >= 1 &&
           format.nChannels <= CSoundLevels::maxChannels &&
           (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) && format.nSamplesPerSec > 0;
}

} // namespace

CWaveInTap::CWaveInTap() {
    SizeBlock(PcmFormat(tapChannels, sampleRate, tapBitsPerSample));
}

CWaveInTap::~CWaveInTap() {
    Close();
}

bool CWaveInTap::Open() {
    return Open(PcmFormat(tapChannels, sampleRate, tapBitsPerSample), true);
}

bool CWaveInTap::Open(const WAVEFORMATEX &format, bool newTake) {
    Close();
    if (waveInGetNumDevs() == 0 || !TapTakes(format))
        return false;

    if (newTake || !SameFormat(format, m_format) || m_levels.Channels() == 0)
        m_levels.Reset(format);
    if (!SameFormat(format, m_format))
        SizeBlock(format);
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
    if (m_unhurried) {
        [[maybe_unused]] const MMRESULT paced = waveInSetLatency(m_device, unhurriedLatencyMs);
    }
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

void CWaveInTap::SetUnhurried(bool unhurried) {
    if (unhurried == m_unhurried)
        return;
    m_unhurried = unhurried;
    // A hint: a device that can't take it goes on as before.
    if (m_device) {
        [[maybe_unused]] const MMRESULT paced =
            waveInSetLatency(m_device, unhurried ? unhurriedLatencyMs : 0);
    }
}

// About 0.19 s of sound at any rate: 2048 frames at 11025 Hz, and as many more, rounded up, as
// the rate is higher. The buffer starts as silence of the format (128 for 8-bit).
void CWaveInTap::SizeBlock(const WAVEFORMATEX &format) {
    m_format = format;
    m_blockFrames =
        (std::uint64_t{format.nSamplesPerSec} * blockLength + sampleRate - 1) / sampleRate;
    const unsigned char silence = format.wBitsPerSample == 8 ? 128 : 0;
    m_block.assign(m_blockFrames * format.nBlockAlign, silence);
}

bool CWaveInTap::SampleAt(std::int16_t &sample, int position) const {
    if (position < 1 || position > blockLength)
        return false;
    // The chart reads every point about 32 times a second: no division here but by 2048.
    const std::uint64_t frame = std::uint64_t(position - 1) * m_blockFrames / blockLength;
    const std::size_t start = frame * m_format.nBlockAlign;
    // The driver may be writing these bytes right now; little-endian, low byte first.
    const auto byteAt = [this](std::size_t index) -> std::int32_t {
        return std::atomic_ref(m_block[index]).load(std::memory_order_relaxed);
    };
    const auto word = [&byteAt](std::size_t index) -> std::int32_t {
        return static_cast<std::int16_t>(
            static_cast<std::uint16_t>(byteAt(index) | byteAt(index + 1) << 8));
    };
    const bool stereo = m_format.nChannels == 2;
    std::int32_t value = 0;
    if (m_format.wBitsPerSample == 8)
        value =
            stereo ? (byteAt(start) + byteAt(start + 1) - 256) * 128 : (byteAt(start) - 128) * 256;
    else
        value = stereo ? (word(start) + word(start + 2)) / 2 : word(start);
    sample = static_cast<std::int16_t>(value);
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

// Reckons the filled piece's levels, hands it straight back to the device, behind the others, and
// tells of its sound. The levels first: once queued again, the piece is the device's to fill. A
// piece the device refuses (it has gone away) stays out: no more sound comes into it until the tap
// is opened again, and there is no one to tell on this thread.
void CWaveInTap::PieceBack(HWAVEIN device, WAVEHDR &piece) {
    if (m_stop)
        return;
    m_levels.Take(reinterpret_cast<const unsigned char *>(piece.lpData), piece.dwBytesRecorded);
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
