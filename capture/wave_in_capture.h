// One capture stream from a wave-input device: two buffers take turns in the device's queue, and
// every buffer that comes back holding sound becomes a block of the recording. The blocks go to
// the take's journal too; those it has made durable leave memory, so that the recording's start
// lives in the journal's file and only its last second or so in blocks, whatever its length.
#pragma once

#include "capture/take_journal.h"
#include "capture/take_sound.h"
#include "capture/wave.h"
#include "capture/wave_in_device.h"
#include "platform/wave_in/wave_in.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

// Threads. Every public operation is called on the owner's thread (the window's), one at a time.
// Completion handling (OnBufferDone) runs on the device's driver thread whenever a buffer comes
// back. m_lock guards everything the two share: m_stopping, m_slots, m_current, m_bufferSize,
// m_blocks, m_journalBytes, m_keptBytes, m_returnedBytes, m_recordingFormat, m_buffersOut,
// m_lastResult, m_lostForWantOfMemory and m_deviceLost. Completion handling holds it for its whole
// run, so a completion that read a clear stopping mark has queued its buffer before Stop can set
// the mark, and Stop then waits, on m_allBack, until no buffer is out. The owner never holds m_lock
// across waveInStop, waveInReset or waveInClose: those wait for completion handling to return.
// m_handle, m_capturing, m_paused, m_unhurried, m_startedAt, m_streamFormat, m_wave and m_device
// belong to the owner's thread alone (m_deviceChange too, which the driver thread only calls, while
// a device is open); completion handling uses the handle that its notification names.
// Completion handling also hands each new block to the take's journal, which only queues it
// (CTakeJournal says how), and lets go of the blocks the journal has made durable meanwhile;
// m_journalFolder belongs to the owner's thread.
class CWaveInCapture {
public:
    // How late an unhurried capture lets the device hand its sound over. The journal makes the
    // take durable every 0.9 s and a power cut must lose no more than a second of it, so only a
    // little of the take may wait in the device for longer; and the caption, brought up to date
    // when the window is seen again, trails the take by no more than this.
    static constexpr std::uint32_t unhurriedLatencyMs = 50;

    // maxBytes: the most sound one recording keeps; once it holds that much, completion handling
    // keeps no more. No limit unless told: a recording goes on as long as the disk and memory do.
    explicit CWaveInCapture(std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max());
    CWaveInCapture(const CWaveInCapture &) = delete;
    CWaveInCapture &operator=(const CWaveInCapture &) = delete;
    // Ends any capture and releases the device; the recording is dropped.
    virtual ~CWaveInCapture();

    // The format of the next Open; the capture's own sound drops its samples.
    void SetFormat(const WAVEFORMATEX &format);
    void SetDevice(const CWaveInDevice &device) { m_device = device; }
    // Called on the driver thread whenever the device under the open stream changes (the server
    // moved the stream to another, or the device was muted or unmuted): do little, never wait.
    // Set it while no device is open.
    void SetDeviceChangeNotice(std::function<void()> notice) { m_deviceChange = std::move(notice); }
    // The device the open stream records from now; false with no device open.
    bool GetStreamDevice(WAVEINCAPS &caps) const;
    // Unhurried, the device hands the capture its sound in fewer, longer deliveries (about twenty
    // a second rather than fifty): for a take whose window nobody sees, whose sound is wanted
    // whole but not at once. For the device held and for later opens.
    void SetUnhurried(bool unhurried);
    // The folder of the journal of the next recording started; none when empty.
    void SetJournalFolder(const std::string &folder) { m_journalFolder = folder; }

    // Releases any device held, then opens the device in the capture format. False, with the old
    // device still held, when that device can't be released.
    bool Open();
    // Discards the recording held, and its journal, and begins a new one on the open device,
    // with two buffers of bufferSize bytes and a journal of its own. Out of memory for the
    // buffers is std::bad_alloc.
    bool Start(std::uint32_t bufferSize);
    bool Pause();
    bool Continue();
    // Ends capturing: returns once every buffer has come back and become a block.
    bool Stop();
    // Stop, then release the device; the recording stays.
    bool Close();

    bool IsRecording() const;
    // Whether the device is taking sound into the recording: started or continued, and not
    // paused, stopped or lost since.
    bool IsCapturing() const;
    // Whether the recording is paused: the device held and stopped by Pause, with its buffers still
    // queued, so that Continue goes on with it. Not after Stop, nor once the device is lost.
    bool IsPaused() const;
    // Bytes the device has captured since it was opened or last stopped; -1 with no device. It
    // leaves GetLastResult as it was, as GetRecordedBytes does.
    std::int64_t GetPosition();

    // Whether a Start has begun a recording; from then on one is held, if only of no frames.
    bool HasRecording() const;
    // The bytes of sound the recording holds so far, in its own format: its blocks, and what the
    // device has put into buffers that have not come back yet. 0 before the first Start.
    std::uint64_t GetRecordedBytes();
    // When the recording was begun, as its journal is named; 0 before the first Start.
    std::time_t GetStartTime() const;
    // The format the recording is captured in; no channels before the first Start.
    WAVEFORMATEX GetRecordingFormat() const;
    // Whether capturing ended because the device went away (unplugged, sound server gone): a
    // buffer could not be queued again, or the device would not start. Cleared by Start.
    bool DeviceLost() const;

    // The recording as it stands, in the format it was captured in (with no sound, in the
    // capture format): its start in the journal's file, the rest in the blocks it shares; the
    // blocks the journal has made durable since the last one came go first. Call it once
    // capturing has stopped for a sound that no longer grows.
    CTakeSound TakeSound();
    // The whole recording as one sound in memory. The recording stays, so joining again gives an
    // equal sound. Out of memory is std::bad_alloc, with nothing changed.
    CWave JoinBlocks();
    // Whether completion handling has dropped sound of this recording because memory ran out;
    // cleared by Start.
    bool LostSoundForWantOfMemory() const;

    // The recording's journal on disk.
    CTakeJournal &Journal() { return m_journal; }
    const CTakeJournal &Journal() const { return m_journal; }

    // The blocks held in memory, and the bytes of the recording that live in its journal alone.
    std::size_t GetBlockCount() const;
    std::uint64_t GetJournalBytes() const;
    MMRESULT GetLastResult() const;

    // The next `count` blocks that completion handling makes fail as if memory had run out.
    static void FailBlockAllocationsForTesting(int count);

private:
    struct Slot {
        WAVEHDR header;
        std::unique_ptr<char[]> memory; // what header.lpData points at
    };

    static void OnNotification(HWAVEIN device, std::uint32_t message, std::uintptr_t instance,
                               std::uintptr_t param1, std::uintptr_t param2);
    void OnBufferDone(HWAVEIN device, WAVEHDR *header);
    void KeepSound(const WAVEHDR &header);
    void DropDurableBlocks();
    bool QueueBuffer(HWAVEIN device);
    static void FreeSlot(Slot &slot) noexcept;
    // The format the blocks are written in: the recording's, or with no blocks the capture's.
    WAVEFORMATEX BlocksFormat() const;
    bool StoreResult(MMRESULT result);
    bool StoreResultLocked(MMRESULT result);

    mutable std::mutex m_lock;
    std::condition_variable m_allBack; // signalled when m_buffersOut drops to 0
    bool m_stopping = true;
    HWAVEIN m_handle = nullptr;
    bool m_unhurried = false;
    bool m_capturing = false;
    bool m_paused = false; // by Pause, until Continue, Stop or the next Start
    // The recording's blocks after its first m_journalBytes; shared with the sounds TakeSound
    // gives, and copied before it changes while one holds it.
    std::shared_ptr<CSampleBlockList> m_blocks;
    std::uint64_t m_journalBytes = 0; // bytes of its start that live in the journal's file alone
    std::uint64_t m_keptBytes = 0;
    std::uint64_t m_returnedBytes = 0; // put into buffers that have come back, since Start
    const std::uint64_t m_maxBytes;
    MMRESULT m_lastResult = MMSYSERR_NOERROR;
    bool m_lostForWantOfMemory = false;
    bool m_deviceLost = false;
    std::int32_t m_current = -1;
    std::uint32_t m_bufferSize = 0;
    std::array<Slot, 2> m_slots;
    int m_buffersOut = 0;
    WAVEFORMATEX m_streamFormat;    // what the device held was opened with
    WAVEFORMATEX m_recordingFormat; // what the blocks of the list were captured in
    CWave m_wave;                   // carries the capture format
    CWaveInDevice m_device;
    std::string m_journalFolder;
    std::function<void()> m_deviceChange; // set by the owner while no device is open
    std::time_t m_startedAt = 0;
    // Last, so that it goes first: it writes out what the recording still has waiting.
    CTakeJournal m_journal;
};
