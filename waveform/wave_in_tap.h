// The waveform tap: a second input stream, in the take's own format, that keeps only the latest
// block of sound from the recorder's input device for the live display, about 0.19 s of it (2048
// frames at 11025 Hz, as many more as the rate is higher), and reckons the levels of every sample
// that comes (CSoundLevels). The take's format, not one of the tap's own: a stream the server
// resampled or mixed down would hide the samples at full scale that the levels must see.
//
// The block buffer is given to the device in six pieces of a sixth of the block each (about
// 31 ms; whole frames, the last ones a frame longer where the block doesn't split evenly), queued
// one after the other, so that the device fills the buffer from its start to its end and then again
// from its start, exactly as one buffer queued anew after every block, while each piece comes back
// on its own: the tap can tell of new sound about 32 times a second rather than once a block. Six,
// not eight: the waveform still moves more than 25 times a second, and every notice costs the
// window a wake-up and a repaint.
//
// Threads. SetDevice, Open, Close, IsOpen, PointCount, SampleAt and Levels' Channels are called
// from one thread, the owner's (the window thread). The device's driver thread fills the pieces
// and, in its notice of each piece handed back, reckons its levels, queues that piece again and
// calls SoundArrived (and BlockArrived after the block's last piece). Nothing is locked between
// them:
// - m_deviceId, m_device, m_unhurried, m_format, m_blockFrames and m_pieces are the owner's while
// no device is
//   held; Open sizes the block, resets the levels, prepares and queues the pieces before it starts
//   the device, and from then on the driver's notice is the only one to touch a piece, the one
//   handed to it. The notice uses the handle it is called with, never m_device.
// - m_stop is atomic. Close sets it before it resets the device: a notice that reads it set queues
//   nothing and tells nothing, and the reset returns only once every piece is back and every notice
//   of them has returned, so nothing of the tap runs on the driver thread once Close goes on.
// - m_block is written by the driver while queued (relaxed atomic byte stores) and read by
//   SampleAt with relaxed atomic byte loads, without a lock: a read may see the start of the block
//   being captured followed by the rest of the one before. Its size changes only in Open.
// - m_levels is fed by the notices only, and read through its atomics (see CSoundLevels).
#pragma once

#include "platform/wave_in/wave_in.h"
#include "waveform/sound_levels.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class CWaveInTap {
public:
    // The format of a tap opened without one, and the block's length at its rate: mono 16-bit
    // 11025 Hz, whose block is exactly the 2048 points of the waveform.
    static constexpr int sampleRate = 11025;
    static constexpr int blockLength = 2048; // points of the waveform: about 186 ms of sound
    static constexpr int pieceCount = 6;
    // How late an unhurried tap lets the device hand its sound over: the levels that still
    // count then are looked at once a second, and a delivery this long fits in the block that the
    // pieces share, so nothing waits in the layer for a piece to come back.
    static constexpr std::uint32_t unhurriedLatencyMs = 150;

    CWaveInTap();
    CWaveInTap(const CWaveInTap &) = delete;
    CWaveInTap &operator=(const CWaveInTap &) = delete;
    // Runs Close. A class that overrides SoundArrived or BlockArrived must call Close in its own
    // destructor, so that the driver never calls into a half-destroyed object.
    virtual ~CWaveInTap();

    // The device of the next Open, numbered as the wave-input layer numbers them; the default
    // device (WAVE_MAPPER) unless told.
    void SetDevice(std::uint32_t deviceId) { m_deviceId = deviceId; }
    // Closes whatever runs, then opens the device in `format` (PCM, one or two channels, 8 or 16
    // bits) and starts capturing into the block buffer. `newTake` starts the levels afresh; without
    // it they go on from the last open (a take that continues after a pause), unless the format
    // changed. True when a device is held afterwards (even if the pieces could not be queued or
    // the device not started: then no sound ever arrives). False with no input device, or when the
    // device refuses to open.
    bool Open(const WAVEFORMATEX &format, bool newTake);
    // The same in the tap's own format, mono 16-bit 11025 Hz, as a new take.
    bool Open();
    // Releases the device, once a notice under way has returned. Always true.
    bool Close();
    bool IsOpen() const { return m_device != nullptr; }
    // Unhurried, the device hands the tap its sound in fewer, longer deliveries (about seven a
    // second rather than fifty), for a waveform that nobody sees: the levels still see every
    // sample. For the device held and for later opens.
    void SetUnhurried(bool unhurried);
    int PointCount() const { return blockLength; }
    // The sound at point `position` (1 .. 2048) of the block buffer, whether the tap is open or
    // not: the frame at that share of the block, its channels' mean, as a 16-bit sample (an 8-bit
    // one scaled up). False, and sample left as it was, for any other position.
    bool SampleAt(std::int16_t &sample, int position) const;
    // The block buffer's length in bytes, and where piece 0 .. pieceCount - 1 starts in it
    // (pieceCount: its end), in the format of the last open: each piece starts on the frame
    // nearest below its share.
    std::uint32_t BlockBytes() const { return PieceStart(pieceCount); }
    std::uint32_t PieceStart(int piece) const {
        return m_format.nBlockAlign *
               static_cast<std::uint32_t>(m_blockFrames * piece / pieceCount);
    }
    // The levels of the sound the tap has taken since the take began.
    const CSoundLevels &Levels() const { return m_levels; }

protected:
    // Called on the driver thread, in the device's notice, whenever a piece of the block buffer
    // has new sound (about every 31 ms while the tap runs). The driver may be a sound server's
    // event loop that serves the recorder's stream too: do little, and never wait for the owner's
    // thread. Not a place to call Open or Close.
    virtual void SoundArrived();
    // Called likewise after the block's last piece has come back, with the block buffer, which the
    // device is already filling again: read it with relaxed atomic loads.
    virtual void BlockArrived(const unsigned char *block);

private:
    static void Notice(HWAVEIN device, std::uint32_t message, std::uintptr_t instance,
                       std::uintptr_t header, std::uintptr_t);
    void PieceBack(HWAVEIN device, WAVEHDR &piece);
    void DescribePieces();

    void SizeBlock(const WAVEFORMATEX &format);

    // mutable: the device writes it behind the tap's back, and SampleAt reads it atomically.
    mutable std::vector<unsigned char> m_block;
    std::array<WAVEHDR, pieceCount> m_pieces;
    HWAVEIN m_device = nullptr;
    std::uint32_t m_deviceId = WAVE_MAPPER;
    bool m_unhurried = false;
    WAVEFORMATEX m_format;
    std::uint64_t m_blockFrames = 0;
    CSoundLevels m_levels;
    std::atomic<bool> m_stop{true};
};
