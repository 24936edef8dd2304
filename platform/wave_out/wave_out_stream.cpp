// What every output device does alike: telling the caller.
#include "platform/wave_out/wave_out_stream.h"

#include "platform/auto_reset_event.h"

void WaveOutStream::Deliver(std::uint32_t message, WAVEHDR *header) {
    if (m_notify.type == CALLBACK_FUNCTION) {
        const auto proc = reinterpret_cast<WaveOutProc>(m_notify.callback);
        proc(this, message, m_notify.instance, reinterpret_cast<std::uintptr_t>(header), 0);
    } else if (m_notify.type == CALLBACK_EVENT) {
        // The event carries neither message nor header, so a waiter must look at the buffers'
        // flags.
        reinterpret_cast<AutoResetEvent *>(m_notify.callback)->Set();
    }
}

void WaveOutStream::GiveBack(WAVEHDR *header) {
    header->dwFlags.fetch_and(~WHDR_INQUEUE);
    header->dwFlags.fetch_or(WHDR_DONE);
    // Told last, so that a callee that queues the buffer again from inside the notice finds its
    // flags settled.
    Deliver(WOM_DONE, header);
}
