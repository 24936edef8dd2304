// The take's journal: while a take is recorded, every block the capture keeps also goes, in
// order, to a WAV file of the take's format in a private folder, written by a thread of its own.
// Every turn (turnPeriod) the data written so far is flushed, then the header
// that counts them is written and flushed too, so that after a power cut the file is a valid WAV
// of all but the last turn's sound, whose header never counts more than is on the disk. The bytes
// flushed are the journal's durable part: the capture lets the blocks inside it go, and the
// take's start then lives in the file alone, which the journal holds open until a new take
// (Home).
//
// A disk slower than the sound is waited for: the blocks queue in memory (the capture holds them
// until they are durable, as it holds a take that has no journal) and are written once the disk
// catches up. Only a write or a flush that fails gives the journal up, or memory for the queue
// running out: the take goes on in memory from there. What it had made durable stays, the file
// kept and locked, the home of the take's start; a journal given up before anything of it was
// durable goes.
//
// Threads. BeginTake, RemoveTake, the queries and destruction run on the owner's thread (the
// window's), one at a time. Offer runs on the driver thread inside completion handling; it only
// puts the block into the queue and never waits (it allocates a piece of queue when the disk is
// far behind, as the capture allocates its blocks), so a slow or stalled disk holds up nothing;
// DurableBytes is read there too. BeginTake and destruction are called while no completion
// handling runs (after the capture's Stop). The journal's thread does all the file work and calls
// the notices. m_mutex guards m_take, m_removed, m_finishing, m_wakeRequested,
// m_status, m_notice, m_lowDiskNotice and m_makeOutput; the queue's slots pass between the driver
// thread and the journal's thread through m_head and m_tail alone (its pieces through their
// links and m_spare), and the durable count through m_durable, written under m_mutex.
#pragma once

#include "capture/wave.h"
#include "platform/files/file_error.h"
#include "platform/worker_thread.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class JournalFolder;
class JournalOutput;
class ReadableFile;

// Why a take's journal was given up.
enum class JournalTrouble {
    None,
    NoFolder,   // no state folder: neither XDG_STATE_HOME nor HOME is set
    FileFailed, // the folder or the file could not be made, written or flushed
    NoRoom,     // no memory or no thread for the journal, or for the blocks waiting for the disk
};

class CTakeJournal {
public:
    using Block = std::shared_ptr<const CSampleBlock>;
    // Makes the file a journal writes through: JournalWriter, unless a test says otherwise.
    using OutputMaker =
        std::function<std::unique_ptr<JournalOutput>(const JournalFolder &, const std::string &)>;

    // How often the thread writes what has come, flushes it and brings the header up to date: a
    // power cut loses at most this much, and the flushes that follow it.
    static constexpr auto turnPeriod = std::chrono::milliseconds(900);
    // The queue of blocks waiting for the disk grows by pieces of this many slots (16 bytes
    // each): at 44100 Hz stereo 16-bit, about 95 s of sound a piece.
    static constexpr std::size_t queuePiece = std::size_t(1) << 12;
    // Below this much of the take's sound the file system has room for, the window is told.
    static constexpr auto lowDiskSeconds = std::chrono::seconds(600);
    // The journal's thread, as the system names it.
    static constexpr const char *threadName = "tinglan-journal";

    CTakeJournal();
    // Writes out what the take still has waiting, flushes it and keeps the file (held until the
    // process ends): a take closed unsaved is offered at the next start.
    ~CTakeJournal();
    CTakeJournal(const CTakeJournal &) = delete;
    CTakeJournal &operator=(const CTakeJournal &) = delete;

    // A new take: the journal of the one before goes with it (the capture has discarded it).
    // Blocks offered from now on are written to a new file in folder (created as needed), named
    // after startedAt and the machine's boot; with an empty folder the journal is given up at the
    // take's first block. Out of memory for the ring or the thread failing to start gives the
    // take no journal.
    void BeginTake(const std::string &folder, const WAVEFORMATEX &format, std::time_t startedAt);
    // Driver thread: the next block of the take.
    void Offer(Block block) noexcept;
    // Any thread: the bytes of the take's sound, from its first, that are in the file and flushed
    // to the disk. The capture keeps no block inside them.
    std::uint64_t DurableBytes() const noexcept {
        return m_durable.load(std::memory_order_acquire);
    }
    // The current take's file once made, open for reading: the home of its durable bytes. It
    // stays (its name gone after RemoveTake) until the next BeginTake; null before the take's
    // first block and when its journal went with nothing durable.
    std::shared_ptr<const ReadableFile> Home() const;
    // The take has a home in a saved file: its journal's name goes now, so nothing is offered at
    // the next start, and writing ends; the file stays open for what the take still reads of it.
    void RemoveTake();

    // Whether the current take's journal has been given up, and why.
    JournalTrouble Trouble() const;
    // The error that gave it up, for FileFailed.
    std::optional<FileError> TroubleError() const;
    // Called on the journal's thread once a take, when its journal is given up. Set it before the
    // first BeginTake.
    void SetGiveUpNotice(std::function<void()> notice);
    // Called on the journal's thread once a take, when the journal's file system has room for
    // less than lowDiskSeconds of the take's sound, with the whole minutes it has room for and the
    // journal's folder. Set it before the first BeginTake.
    void SetLowDiskNotice(
        std::function<void(std::uint64_t minutesLeft, const std::string &folder)> notice);
    // The journals of takes begun from now on are written through what make gives: for tests.
    void SetOutputMaker(OutputMaker make);

    // The current take's file while its name stands; empty before its first block and once it
    // is gone.
    std::string FilePath() const;
    // The blocks offered that are not yet in the file and flushed: the disk's lag.
    std::uint64_t WaitingBlocks() const noexcept {
        return m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_acquire);
    }
    // Waits until every block offered so far is in the file and flushed under an up-to-date
    // header, or the journal has been given up, or after RemoveTake until its name is gone and
    // the folder flushed. False when patience ran out first. For tests and the bench.
    bool WaitUntilSynced(std::chrono::milliseconds patience);

private:
    struct Take {
        std::uint64_t serial = 0;     // 0: no take yet
        std::uint64_t firstBlock = 0; // ring position of its first block
        std::string folder;
        WAVEFORMATEX format;
        std::time_t startedAt = 0;
        OutputMaker makeOutput;
    };
    // A piece of the queue of blocks waiting for the disk; each is filled once, then emptied,
    // then kept aside (m_spare) for the queue's next piece.
    struct QueuePiece {
        std::array<Block, queuePiece> blocks;
        std::atomic<QueuePiece *> next{nullptr};
    };
    struct Status {
        std::uint64_t serial = 0;
        JournalTrouble trouble = JournalTrouble::None;
        std::optional<FileError> error;
        std::string path;
        std::shared_ptr<const ReadableFile> home;
        std::uint64_t syncedTo = 0; // queue position up to which the blocks are flushed
        bool nameGone = false;      // its name removed after RemoveTake, the folder flushed
    };

    // What the journal's thread does with the take it is writing.
    enum class State { Writing, GivenUp, Removed };

    void Run();
    // Owner's thread, m_mutex held.
    void RefuseTake(JournalTrouble trouble);
    // The journal's thread.
    void WriteWaiting(std::uint64_t head);
    void OpenFile();
    void Sync();
    void LookAtRoom();
    void GiveUp(JournalTrouble trouble, const FileError *error);
    void RemoveName();
    void Forget(bool hold);
    void Release(std::uint64_t upTo);
    void Publish();
    const Block &Waiting(std::uint64_t position) const;
    void SetAside(QueuePiece *piece) noexcept;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Take m_take;                 // the latest take begun
    std::uint64_t m_removed = 0; // serial of the latest take removed
    bool m_finishing = false;
    bool m_wakeRequested = false;
    std::condition_variable m_progress; // the status moved on
    Status m_status;
    std::function<void()> m_notice;
    std::function<void(std::uint64_t, const std::string &)> m_lowDiskNotice;
    OutputMaker m_makeOutput;
    std::atomic<std::uint64_t> m_durable{0};

    std::atomic<bool> m_accepting{false}; // set by BeginTake, while no completion handling runs
    std::atomic<std::uint64_t> m_head{0}; // next position the driver thread fills
    std::atomic<std::uint64_t> m_tail{0}; // next position the journal's thread empties
    // The driver thread's piece and the position of its first slot; the journal's thread's.
    QueuePiece *m_fillPiece = nullptr;
    std::uint64_t m_fillStart = 0;
    QueuePiece *m_emptyPiece = nullptr;
    std::uint64_t m_emptyStart = 0;
    std::atomic<QueuePiece *> m_spare{nullptr};
    // First position refused for want of memory, or noOverflow.
    static constexpr std::uint64_t noOverflow = ~std::uint64_t(0);
    std::atomic<std::uint64_t> m_overflowAt{noOverflow};

    // The journal's thread alone.
    Take m_writing;
    State m_state = State::Writing;
    std::shared_ptr<JournalOutput> m_file;
    std::string m_name; // the file's name in the folder while it stands
    std::uint64_t m_dataBytes = 0;
    std::uint64_t m_syncedBytes = 0; // data bytes flushed under a header, flushed, that counts them
    bool m_toldOfRoom = false;

    WorkerThread m_thread; // last: it goes first, while everything it uses is still there
};

// A journal's name in its folder: "take-<start>-<sequence>-<boot>.wav", boot being the id of the
// machine's boot it was written in ("unknown" when the system did not tell it). Names without a
// boot are those of journals written before boots were recorded.
struct CJournalNameParts {
    std::time_t startedAt = 0;
    std::optional<std::string> boot; // none in a name of the older form
};
std::string JournalName(std::time_t startedAt, unsigned sequence, const std::string &boot);
// The parts of a journal's name; none when the name is not a journal's.
std::optional<CJournalNameParts> ParseJournalName(const std::string &name);

// The header of a journal holding dataBytes of sound: a WAV header whose sizes are dataBytes (and
// the RIFF size) modulo 2^32, so that past WAV's limit too the file's length tells the rest
// (JournalDataBytes).
std::array<unsigned char, wav::headerSize> JournalHeader(const WAVEFORMATEX &format,
                                                         std::uint64_t dataBytes);
// The bytes of sound a journal's header counts, given the 32-bit data size it holds and the
// bytes the file holds past its header: the largest count within what the file holds that agrees
// with the header modulo 2^32, since the file never runs 4 GiB ahead of its header; all the file
// holds when that is less than the header counts.
std::uint64_t JournalDataBytes(std::uint32_t headerDataSize, std::uint64_t bytesInFile);
