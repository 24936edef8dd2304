// Playback through alsa-lib, as ALSA's own players do it: the PCM opened non-blocking, written
// only as far as it has room, the driver asleep in poll meanwhile; what the listener hears is the
// frames written less the PCM's delay; a reset is a drop and a prepare.
#include "platform/wave_out/alsa_playback_stream.h"

#include "platform/wave_in/alsa_pcm.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <system_error>

namespace {

constexpr const char *pcmName = "default";
// Periods of about 20 ms; enough in the device to ride over a loaded machine, little enough that
// a pause without the device's own is heard soon.
constexpr unsigned periodsPerSecond = 50;
constexpr unsigned bufferMilliseconds = 200;
constexpr int pollTimeoutMs = 1000; // a wake-up now and then, whatever happens

std::atomic<std::uint64_t> underruns{0};
thread_local bool onDriverThread = false;

// Software parameters: playing starts with the first frame written, and the driver is woken once
// a period has room.
MMRESULT SetSoftware(snd_pcm_t *pcm, snd_pcm_uframes_t period) {
    snd_pcm_sw_params_t *sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0 ||
        snd_pcm_sw_params_set_avail_min(pcm, sw, period) < 0 ||
        snd_pcm_sw_params_set_start_threshold(pcm, sw, 1) < 0 || snd_pcm_sw_params(pcm, sw) < 0)
        return MMSYSERR_ERROR;
    if (snd_pcm_prepare(pcm) < 0)
        return MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
}

} // namespace

AlsaPlaybackStream::AlsaPlaybackStream(snd_pcm_t *pcm, int wake, const WAVEFORMATEX &format,
                                       const Notify &notify)
    : WaveOutStream(notify)
    , m_pcm(pcm)
    , m_wake(wake)
    , m_frameBytes(format.nBlockAlign)
    , m_driver([this] { Drive(); }) {}

MMRESULT AlsaPlaybackStream::Open(const WAVEFORMATEX &format, const Notify &notify,
                                  std::unique_ptr<AlsaPlaybackStream> &opened) {
    alsa_pcm::QuietErrors();
    alsa_pcm::PcmHandle pcm(SND_PCM_STREAM_PLAYBACK);
    if (const int code = pcm.Open(pcmName); code < 0)
        return alsa_pcm::OpenFailure(code);
    snd_pcm_uframes_t period = 0;
    if (const MMRESULT set =
            alsa_pcm::SetHardware(pcm.Get(), format, periodsPerSecond, bufferMilliseconds, period))
        return set;
    if (const MMRESULT set = SetSoftware(pcm.Get(), period))
        return set;
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0)
        return MMSYSERR_NOMEM;
    try {
        opened.reset(new AlsaPlaybackStream(pcm.Get(), wake, format, notify));
    } catch (const std::bad_alloc &) {
        close(wake);
        return MMSYSERR_NOMEM;
    } catch (const std::system_error &) { // no thread to be had
        close(wake);
        return MMSYSERR_NOMEM;
    }
    pcm.Release();
    return MMSYSERR_NOERROR;
}

bool AlsaPlaybackStream::HasDefaultDevice() {
    alsa_pcm::QuietErrors();
    alsa_pcm::PcmHandle pcm(SND_PCM_STREAM_PLAYBACK);
    // A device taken, by another program or by a playback of ours, is there all the same.
    const int code = pcm.Open(pcmName);
    return code >= 0 || code == -EBUSY;
}

bool AlsaPlaybackStream::OnDriverThread() {
    return onDriverThread;
}

std::uint64_t AlsaPlaybackStream::Underruns() {
    return underruns.load();
}

AlsaPlaybackStream::~AlsaPlaybackStream() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    Wake();
    m_driver.join();
    snd_pcm_drop(m_pcm);
    snd_pcm_close(m_pcm);
    close(m_wake);
}

void AlsaPlaybackStream::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
}

MMRESULT AlsaPlaybackStream::Write(WAVEHDR *header) {
    {
        std::lock_guard lock(m_mutex);
        if (m_lost)
            return MMSYSERR_NODRIVER;
        header->dwFlags.fetch_and(~WHDR_DONE);
        header->dwFlags.fetch_or(WHDR_INQUEUE);
        try {
            m_queue.push_back(header);
        } catch (const std::bad_alloc &) {
            header->dwFlags.fetch_and(~WHDR_INQUEUE);
            return MMSYSERR_NOMEM;
        }
    }
    Wake();
    return MMSYSERR_NOERROR;
}

// A device that can't pause itself plays out the little it holds; nothing more is written until
// the restart, so nothing queued is lost.
MMRESULT AlsaPlaybackStream::Pause() {
    std::lock_guard lock(m_mutex);
    if (m_lost)
        return MMSYSERR_NODRIVER;
    if (snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING)
        snd_pcm_pause(m_pcm, 1);
    m_paused = true;
    return MMSYSERR_NOERROR;
}

MMRESULT AlsaPlaybackStream::Restart() {
    {
        std::lock_guard lock(m_mutex);
        if (m_lost)
            return MMSYSERR_NODRIVER;
        if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PAUSED)
            snd_pcm_pause(m_pcm, 0);
        m_paused = false;
    }
    Wake();
    return MMSYSERR_NOERROR;
}

// What the device holds is dropped; the next frame written is the first heard. The buffers the
// driver is telling of are told before this returns, so that none comes back after it.
MMRESULT AlsaPlaybackStream::Reset() {
    std::vector<WAVEHDR *> done;
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_delivering; });
    if (!m_lost) {
        snd_pcm_drop(m_pcm);
        if (const int code = snd_pcm_prepare(m_pcm); code < 0 && Sort(code) == Outcome::Gone)
            m_lost = true;
    }
    try {
        done.assign(m_queue.begin(), m_queue.end());
    } catch (const std::bad_alloc &) {
        return MMSYSERR_NOMEM;
    }
    m_queue.clear();
    m_headWritten = 0;
    m_written = 0;
    m_heard = 0;
    lock.unlock();
    for (WAVEHDR *header : done)
        GiveBack(header);
    return MMSYSERR_NOERROR;
}

// Heard: written less the delay, what lies in the device in front of the speaker. A device that
// has run dry (its delay an underrun) has played all it was given. Never back, nor past what was
// written.
MMRESULT AlsaPlaybackStream::Position(std::uint64_t &heardBytes) {
    std::lock_guard lock(m_mutex);
    if (m_lost)
        return MMSYSERR_NODRIVER;
    snd_pcm_sframes_t delay = 0;
    const int code = snd_pcm_delay(m_pcm, &delay);
    if (code == 0 || code == -EPIPE) {
        const std::uint64_t queued =
            code == 0 && delay > 0 ? std::uint64_t(delay) * m_frameBytes : 0;
        m_heard = std::max(m_heard, m_written - std::min(m_written, queued));
    }
    heardBytes = m_heard;
    return MMSYSERR_NOERROR;
}

bool AlsaPlaybackStream::Queued(const WAVEHDR *header) {
    std::lock_guard lock(m_mutex);
    return std::find(m_queue.begin(), m_queue.end(), header) != m_queue.end();
}

bool AlsaPlaybackStream::AnyQueued() {
    std::lock_guard lock(m_mutex);
    return !m_queue.empty();
}

// The one place that sorts what ALSA answers. m_mutex held.
AlsaPlaybackStream::Outcome AlsaPlaybackStream::Sort(int code) {
    switch (code) {
    case -EAGAIN:
        return Outcome::Retry;
    case -EPIPE:
        underruns.fetch_add(1);
        return snd_pcm_prepare(m_pcm) < 0 ? Outcome::Gone : Outcome::Recovered;
    case -ESTRPIPE:
        if (alsa_pcm::Resume(m_pcm))
            return Outcome::Recovered;
        return snd_pcm_prepare(m_pcm) < 0 ? Outcome::Gone : Outcome::Recovered;
    default:
        return Outcome::Gone;
    }
}

// m_mutex held: as much of the queue as the device has room for, whole frames; each buffer
// written whole goes to `done`. wantRoom when the device is full with sound still queued.
void AlsaPlaybackStream::Feed(std::vector<WAVEHDR *> &done, bool &wantRoom) {
    wantRoom = false;
    while (!m_queue.empty()) {
        WAVEHDR *head = m_queue.front();
        const std::uint32_t frames = (head->dwBufferLength - m_headWritten) / m_frameBytes;
        if (frames == 0) {
            m_queue.pop_front();
            m_headWritten = 0;
            done.push_back(head);
            continue;
        }
        const snd_pcm_sframes_t wrote = snd_pcm_writei(m_pcm, head->lpData + m_headWritten, frames);
        if (wrote > 0) {
            const auto bytes = static_cast<std::uint32_t>(wrote) * m_frameBytes;
            m_headWritten += bytes;
            m_written += bytes;
            continue;
        }
        switch (wrote == 0 ? Outcome::Retry : Sort(static_cast<int>(wrote))) {
        case Outcome::Retry:
            wantRoom = true;
            return;
        case Outcome::Recovered:
            continue;
        case Outcome::Gone:
            // The device has gone: everything queued comes back, and nothing more plays.
            m_lost = true;
            done.insert(done.end(), m_queue.begin(), m_queue.end());
            m_queue.clear();
            m_headWritten = 0;
            return;
        }
    }
}

// m_mutex held on entry and on return, let go meanwhile.
void AlsaPlaybackStream::DeliverAll(std::unique_lock<std::mutex> &lock,
                                    std::vector<WAVEHDR *> &done) {
    m_delivering = true;
    lock.unlock();
    for (WAVEHDR *header : done)
        GiveBack(header);
    done.clear();
    lock.lock();
    m_delivering = false;
    m_idle.notify_all();
}

// Runs on the driver thread: feeds the device, tells of the buffers written, and sleeps until
// the device has room or a command comes.
void AlsaPlaybackStream::Drive() {
    onDriverThread = true;
    std::vector<WAVEHDR *> done;
    std::vector<pollfd> fds;
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        bool wantRoom = false;
        if (!m_lost && !m_paused)
            Feed(done, wantRoom);
        if (!done.empty()) {
            DeliverAll(lock, done);
            continue;
        }
        // The PCM's descriptors only while there is sound for the room they tell of: an unpaced
        // device is always ready.
        const int count = wantRoom ? snd_pcm_poll_descriptors_count(m_pcm) : 0;
        fds.assign(1 + std::max(count, 0), pollfd{});
        fds[0] = pollfd{m_wake, POLLIN, 0};
        if (count > 0)
            snd_pcm_poll_descriptors(m_pcm, fds.data() + 1, static_cast<unsigned>(count));
        lock.unlock();
        poll(fds.data(), fds.size(), wantRoom ? pollTimeoutMs : -1);
        lock.lock();
        if (fds[0].revents & POLLIN) {
            std::uint64_t ignored = 0;
            [[maybe_unused]] const ssize_t n = read(m_wake, &ignored, sizeof ignored);
        }
        if (count > 0 && !m_stopping) {
            // Read so that the plugins below clear what they signalled; the writes that follow
            // find whatever room or error there is.
            unsigned short revents = 0;
            snd_pcm_poll_descriptors_revents(m_pcm, fds.data() + 1, static_cast<unsigned>(count),
                                             &revents);
        }
    }
}
