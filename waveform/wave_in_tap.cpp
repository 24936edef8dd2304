#include "waveform/wave_in_tap.h"

namespace {

constexpr std::uint32_t tapDevice = 0; // the first input device, the same one the recorder uses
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

    DescribeBuffer(); // nothing left of the last open's buffer for the new worker to see
    m_event = std::make_unique<AutoResetEvent>();
    m_stop = false;
    AutoResetEvent *event = m_event.get();
    if (!m_worker.Start([this, event] { RunWorker(*event); })) {
        m_stop = true;
        m_event.reset();
        return false;
    }

    m_format = PcmFormat(tapChannels, sampleRate, tapBitsPerSample);

    HWAVEIN device = nullptr;
    const MMRESULT opened = waveInOpen(&device, tapDevice, &m_format,
                                       reinterpret_cast<std::uintptr_t>(event), 0, CALLBACK_EVENT);
    if (opened != MMSYSERR_NOERROR)
        return false; // the worker waits until the next Close ends it

    std::lock_guard lock(m_requeue);
    m_device = device;
    // A buffer that can't be queued, or a device that won't start, leaves the device held and
    // idle: no block arrives until the tap is opened again.
    DescribeBuffer();
    const MMRESULT prepared = waveInPrepareHeader(m_device, &m_header, sizeof m_header);
    if (prepared != MMSYSERR_NOERROR || m_header.dwFlags.load() != WHDR_PREPARED)
        return true;
    const MMRESULT queued = waveInAddBuffer(m_device, &m_header, sizeof m_header);
    if (queued != MMSYSERR_NOERROR)
        return true;
    [[maybe_unused]] const MMRESULT started = waveInStart(m_device);
    return true;
}

bool CWaveInTap::Close() {
    m_stop = true;
    if (m_event)
        m_event->Set();
    // A worker in the middle of a re-queue holds m_requeue: the device goes once it has finished.
    {
        std::lock_guard lock(m_requeue);
        if (m_device) {
            // Releasing is all that is left to do; a failure here changes nothing for the caller.
            [[maybe_unused]] const MMRESULT reset = waveInReset(m_device);
            [[maybe_unused]] const MMRESULT stopped = waveInStop(m_device);
            [[maybe_unused]] const MMRESULT closed = waveInClose(m_device);
            m_device = nullptr;
        }
    }
    m_worker.Join();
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

void CWaveInTap::BlockArrived(const unsigned char *) {}

void CWaveInTap::RunWorker(AutoResetEvent &event) {
    event.Wait(); // the device's open notice: nothing to re-queue yet
    if (m_stop)
        return;
    // A first block that came back before this thread woke for the notice set the event while it
    // was still set, so the two signals are one: that block is re-queued without a wait.
    bool blockBack = (m_header.dwFlags.load() & WHDR_DONE) != 0;
    for (;;) {
        if (!blockBack)
            event.Wait();
        blockBack = false;
        if (m_stop)
            return;
        if (!Requeue())
            return;
        BlockArrived(m_block.data());
        if (m_stop)
            return;
    }
}

// Hands the filled buffer straight back to the device and starts it; false when the tap is
// stopping. A buffer that is still queued (a wake-up that was not its return) is left alone; later
// failures only stop the blocks until the tap is opened again, and there is no one to tell on
// this thread.
bool CWaveInTap::Requeue() {
    std::lock_guard lock(m_requeue);
    if (m_stop)
        return false;
    if (waveInUnprepareHeader(m_device, &m_header, sizeof m_header) != MMSYSERR_NOERROR)
        return true;
    DescribeBuffer();
    [[maybe_unused]] const MMRESULT prepared =
        waveInPrepareHeader(m_device, &m_header, sizeof m_header);
    [[maybe_unused]] const MMRESULT queued = waveInAddBuffer(m_device, &m_header, sizeof m_header);
    [[maybe_unused]] const MMRESULT started = waveInStart(m_device);
    return true;
}

void CWaveInTap::DescribeBuffer() {
    m_header.lpData = reinterpret_cast<char *>(m_block.data());
    m_header.dwBufferLength = blockBytes;
    m_header.dwBytesRecorded = 0;
    m_header.dwUser = 0;
    m_header.dwFlags = 0;
}
