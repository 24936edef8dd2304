// One open output device on ALSA: its "default" playback PCM, fed by a driver thread of its own.
//
// Threads. The driver thread writes the queued buffers as far as the device has room, sleeping
// in poll on the PCM's descriptors and an eventfd that every command sets, and delivers WOM_DONE
// with no lock held. The public members run on any thread; from the driver thread (inside a
// notice) only Write, Position, Queued and AnyQueued, as the layer allows. m_mutex guards the PCM
// and every field that is not const; m_idle is signalled when the driver has finished delivering.
#pragma once

#include "platform/wave_out/wave_out_stream.h"

#include <alsa/asoundlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AlsaPlaybackStream final : public WaveOutStream {
public:
    // MMSYSERR_BADDEVICEID when the default PCM can't be opened; WAVERR_BADFORMAT when it would
    // not take exactly the format.
    static MMRESULT Open(const WAVEFORMATEX &format, const Notify &notify,
                         std::unique_ptr<AlsaPlaybackStream> &opened);
    // Whether the default PCM is there for playback now: it opens, or is busy.
    static bool HasDefaultDevice();
    // Whether the caller is the driver thread of an ALSA device, inside a notice.
    static bool OnDriverThread();
    // The underruns recovered from since the process started, by every device.
    static std::uint64_t Underruns();

    ~AlsaPlaybackStream() override;

    MMRESULT Write(WAVEHDR *header) override;
    MMRESULT Pause() override;
    MMRESULT Restart() override;
    MMRESULT Reset() override;
    MMRESULT Position(std::uint64_t &heardBytes) override;
    bool Queued(const WAVEHDR *header) override;
    bool AnyQueued() override;

private:
    enum class Outcome { Retry, Recovered, Gone };

    AlsaPlaybackStream(snd_pcm_t *pcm, int wake, const WAVEFORMATEX &format, const Notify &notify);
    void Drive();
    void Wake();
    void Feed(std::vector<WAVEHDR *> &done, bool &wantRoom);
    Outcome Sort(int code);
    void DeliverAll(std::unique_lock<std::mutex> &lock, std::vector<WAVEHDR *> &done);

    snd_pcm_t *const m_pcm;
    const int m_wake; // an eventfd: set by every command, read by the driver
    const std::uint32_t m_frameBytes;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<WAVEHDR *> m_queue;   // in order; the head partly written
    std::uint32_t m_headWritten = 0; // bytes of the head already given to the device
    std::uint64_t m_written = 0;     // bytes given to the device since the open or the reset
    std::uint64_t m_heard = 0;       // the last position told, which never goes back
    bool m_paused = false;
    bool m_lost = false;
    bool m_stopping = false;
    bool m_delivering = false; // the driver is telling of buffers, its lock let go
    std::thread m_driver;      // last: started once every field is set
};
