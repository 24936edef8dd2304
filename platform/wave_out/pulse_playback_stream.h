// One open output device on the sound server: a playback stream on its default sink, served by
// the wave-output layer's libpulse loop (platform/wave_in/pulse_connection.h).
//
// Threads. The stream's callbacks run on the loop's thread with the loop locked: they write the
// queued buffers as far as the server has room, and deliver WOM_DONE. Every public member locks
// the loop itself, unless it is called on the loop's thread (from inside a notice), where it holds
// the lock already; Pause, Restart, Reset, Close and Open are refused there by the layer. The
// loop's lock guards every field but those fixed at construction.
#pragma once

#include "platform/wave_out/wave_out_stream.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <deque>
#include <memory>

class PulsePlaybackStream final : public WaveOutStream {
public:
    // MMSYSERR_BADDEVICEID with no server or no sink to play on; WAVERR_BADFORMAT when the server
    // would not take exactly the format.
    static MMRESULT Open(const WAVEFORMATEX &format, const Notify &notify,
                         std::unique_ptr<PulsePlaybackStream> &opened);
    static bool HasDefaultSink();
    // Whether the caller is the loop's thread, inside a notice.
    static bool OnDriverThread();

    ~PulsePlaybackStream() override;

    MMRESULT Write(WAVEHDR *header) override;
    MMRESULT Pause() override;
    MMRESULT Restart() override;
    MMRESULT Reset() override;
    MMRESULT Position(std::uint64_t &heardBytes) override;
    bool Queued(const WAVEHDR *header) override;
    bool AnyQueued() override;

private:
    PulsePlaybackStream(pa_threaded_mainloop *loop, pa_context *context, const WAVEFORMATEX &format,
                        const Notify &notify);
    MMRESULT Connect();
    void Feed(std::size_t writable);
    void GiveBackAll();
    bool Gone() const;
    static void OnWrite(pa_stream *stream, std::size_t bytes, void *userdata);
    static void OnState(pa_stream *stream, void *userdata);
    static void OnUnderflow(pa_stream *stream, void *userdata);

    pa_threaded_mainloop *const m_loop;
    pa_context *const m_context;
    const WAVEFORMATEX m_format;
    const pa_sample_spec m_spec;
    pa_stream *m_stream = nullptr;
    std::deque<WAVEHDR *> m_queue;   // in order; the head partly written
    std::uint32_t m_headWritten = 0; // bytes of the head already given to the server
    std::uint64_t m_written = 0;     // bytes given to the server since the open or the reset
    std::uint64_t m_heard = 0;       // the last position told, which never goes back
    bool m_lost = false;
    bool m_corked = false;
};
