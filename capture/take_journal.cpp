// The take's journal and its thread.
#include "capture/take_journal.h"

#include "platform/boot_id.h"
#include "platform/files/journal_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

namespace {

constexpr std::size_t blocksPerWrite = 256;
// Past this much waiting, the thread is woken at once rather than at its next turn: about 4 MiB,
// 23 s of the widest format, so never in real time; a source faster than real time (a file) is
// written as it comes, and memory holds no more of it.
constexpr std::uint64_t wakeAtWaiting = 1024;
// Past this much written since the last flush, the thread flushes at once: the capture keeps the
// blocks until they are durable, so this is what a fast source costs in memory.
constexpr std::uint64_t syncAtBytes = std::uint64_t(64) << 20;
constexpr unsigned maxNameAttempts = 1000;
constexpr std::uint64_t secondsPerMinute = 60;
constexpr std::uint64_t modulus = std::uint64_t(1) << 32; // of a header's 32-bit sizes

const std::string namePrefix = "take-";
const std::string nameSuffix = ".wav";
const std::string unknownBoot = "unknown";
constexpr std::size_t bootDigits = 32;

bool AllDigits(const std::string &text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsBoot(const std::string &text) {
    return text == unknownBoot ||
           (text.size() == bootDigits && std::all_of(text.begin(), text.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            }));
}

std::unique_ptr<JournalOutput> MakeWriter(const JournalFolder &folder, const std::string &name) {
    return std::make_unique<JournalWriter>(folder, name);
}

} // namespace

std::string JournalName(std::time_t startedAt, unsigned sequence, const std::string &boot) {
    return namePrefix + std::to_string(static_cast<long long>(startedAt)) + "-" +
           std::to_string(sequence) + "-" + (boot.empty() ? unknownBoot : boot) + nameSuffix;
}

std::optional<CJournalNameParts> ParseJournalName(const std::string &name) {
    if (name.size() <= namePrefix.size() + nameSuffix.size() || !name.starts_with(namePrefix) ||
        !name.ends_with(nameSuffix))
        return std::nullopt;
    std::string middle =
        name.substr(namePrefix.size(), name.size() - namePrefix.size() - nameSuffix.size());
    CJournalNameParts parts;
    if (const auto last = middle.rfind('-');
        last != std::string::npos && last != middle.find('-')) {
        const std::string boot = middle.substr(last + 1);
        if (!IsBoot(boot))
            return std::nullopt;
        parts.boot = boot;
        middle.resize(last);
    }
    const auto dash = middle.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    const std::string seconds = middle.substr(0, dash);
    if (!AllDigits(seconds) || !AllDigits(middle.substr(dash + 1)) || seconds.size() > 18)
        return std::nullopt;
    parts.startedAt = static_cast<std::time_t>(std::strtoll(seconds.c_str(), nullptr, 10));
    return parts;
}

std::array<unsigned char, wav::headerSize> JournalHeader(const WAVEFORMATEX &format,
                                                         std::uint64_t dataBytes) {
    return WavHeader(format, static_cast<std::uint32_t>(dataBytes % modulus));
}

std::uint64_t JournalDataBytes(std::uint32_t headerDataSize, std::uint64_t bytesInFile) {
    if (bytesInFile < headerDataSize)
        return bytesInFile;
    return headerDataSize + (bytesInFile - headerDataSize) / modulus * modulus;
}

CTakeJournal::CTakeJournal()
    : m_makeOutput(MakeWriter) {}

CTakeJournal::~CTakeJournal() {
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
        m_wakeRequested = true;
    }
    m_wake.notify_all();
    m_thread.Join();
    for (QueuePiece *piece = m_emptyPiece; piece != nullptr;) {
        QueuePiece *next = piece->next.load(std::memory_order_relaxed);
        delete piece;
        piece = next;
    }
    delete m_spare.load(std::memory_order_relaxed);
}

void CTakeJournal::SetGiveUpNotice(std::function<void()> notice) {
    std::lock_guard lock(m_mutex);
    m_notice = std::move(notice);
}

void CTakeJournal::SetLowDiskNotice(
    std::function<void(std::uint64_t, const std::string &)> notice) {
    std::lock_guard lock(m_mutex);
    m_lowDiskNotice = std::move(notice);
}

void CTakeJournal::SetOutputMaker(OutputMaker make) {
    std::lock_guard lock(m_mutex);
    m_makeOutput = make ? std::move(make) : MakeWriter;
}

void CTakeJournal::BeginTake(const std::string &folder, const WAVEFORMATEX &format,
                             std::time_t startedAt) {
    std::function<void()> notice;
    {
        std::lock_guard lock(m_mutex);
        Take take;
        take.serial = m_take.serial + 1;
        take.firstBlock = m_head.load(std::memory_order_acquire);
        take.folder = folder;
        take.format = format;
        take.startedAt = startedAt;
        take.makeOutput = m_makeOutput;
        m_take = std::move(take);
        m_overflowAt.store(noOverflow, std::memory_order_relaxed);
        m_status = Status{};
        m_status.serial = m_take.serial;
        m_status.syncedTo = m_take.firstBlock;
        m_durable.store(0, std::memory_order_release);
        m_wakeRequested = true;
        try {
            if (m_fillPiece == nullptr) {
                // Before the thread starts, the only time both ends are set here.
                m_fillPiece = m_emptyPiece = new QueuePiece;
                m_fillStart = m_emptyStart = take.firstBlock;
            }
            if (!m_thread.Started() && !m_thread.Start([this] { Run(); }))
                throw std::bad_alloc();
            m_accepting.store(true, std::memory_order_relaxed);
        } catch (const std::bad_alloc &) {
            // Nothing would empty the ring: the take is recorded without a journal.
            m_accepting.store(false, std::memory_order_relaxed);
            RefuseTake(JournalTrouble::NoRoom);
            notice = m_notice;
        }
    }
    m_wake.notify_all();
    if (notice)
        notice();
}

void CTakeJournal::RefuseTake(JournalTrouble trouble) {
    m_status.trouble = trouble;
    m_progress.notify_all();
}

void CTakeJournal::Offer(Block block) noexcept {
    if (!m_accepting.load(std::memory_order_relaxed))
        return;
    const std::uint64_t head = m_head.load(std::memory_order_relaxed);
    const std::uint64_t waiting = head - m_tail.load(std::memory_order_acquire);
    if (head - m_fillStart == queuePiece) {
        // The disk is behind by a piece of the queue: the queue grows by one, the one set aside
        // when the journal's thread last emptied one if there is one.
        QueuePiece *next = m_spare.exchange(nullptr, std::memory_order_acq_rel);
        if (next == nullptr)
            next = new (std::nothrow) QueuePiece;
        if (next == nullptr) {
            // No memory: the journal can't stay whole. The first refusal marks where it breaks.
            std::uint64_t none = noOverflow;
            m_overflowAt.compare_exchange_strong(none, head, std::memory_order_release);
            return;
        }
        m_fillPiece->next.store(next, std::memory_order_release);
        m_fillPiece = next;
        m_fillStart = head;
    }
    m_fillPiece->blocks[head - m_fillStart] = std::move(block);
    m_head.store(head + 1, std::memory_order_release);
    // Only when the disk falls far behind; a notify never waits.
    if (waiting + 1 == wakeAtWaiting)
        m_wake.notify_one();
}

std::shared_ptr<const ReadableFile> CTakeJournal::Home() const {
    std::lock_guard lock(m_mutex);
    return m_status.home;
}

void CTakeJournal::RemoveTake() {
    {
        std::lock_guard lock(m_mutex);
        m_removed = m_take.serial;
        m_status.path.clear();
        m_wakeRequested = true;
    }
    m_wake.notify_all();
}

JournalTrouble CTakeJournal::Trouble() const {
    std::lock_guard lock(m_mutex);
    return m_removed == m_take.serial ? JournalTrouble::None : m_status.trouble;
}

std::optional<FileError> CTakeJournal::TroubleError() const {
    std::lock_guard lock(m_mutex);
    return m_status.error;
}

std::string CTakeJournal::FilePath() const {
    std::lock_guard lock(m_mutex);
    return m_status.path;
}

bool CTakeJournal::WaitUntilSynced(std::chrono::milliseconds patience) {
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_head.load(std::memory_order_acquire);
    const std::uint64_t serial = m_take.serial;
    m_wakeRequested = true;
    m_wake.notify_all();
    return m_progress.wait_for(lock, patience, [&] {
        if (m_status.serial != serial || m_status.trouble != JournalTrouble::None)
            return true;
        return m_removed == serial ? m_status.nameGone : m_status.syncedTo >= target;
    });
}

// The journal's thread, from the first take on.
void CTakeJournal::Run() {
    WorkerThread::NameThisThread(threadName);
    std::unique_lock lock(m_mutex);
    // Turns keep their cadence however long a flush takes, so that a power cut finds the last
    // one at most a turn ago, plus the flush itself.
    auto nextTurn = std::chrono::steady_clock::now() + turnPeriod;
    for (;;) {
        m_wake.wait_until(lock, nextTurn, [this] {
            return m_wakeRequested || m_head.load(std::memory_order_acquire) -
                                              m_tail.load(std::memory_order_relaxed) >=
                                          wakeAtWaiting;
        });
        if (const auto now = std::chrono::steady_clock::now(); now >= nextTurn)
            nextTurn = std::max(nextTurn + turnPeriod, now);
        m_wakeRequested = false;
        const Take take = m_take;
        const bool removed = m_removed == take.serial;
        const bool finishing = m_finishing;
        // Read with the take, under the lock: a take begun later starts at or after it.
        const std::uint64_t head = m_head.load(std::memory_order_acquire);
        lock.unlock();

        if (take.serial != m_writing.serial) {
            // The capture discarded the take before: its journal goes too.
            RemoveName();
            Forget(false);
            m_writing = take;
            m_state = State::Writing;
            m_toldOfRoom = false;
            Release(take.firstBlock);
        }
        if (removed && m_state != State::Removed) {
            RemoveName();
            m_state = State::Removed;
        }
        WriteWaiting(head);
        if (m_state == State::Writing) {
            Sync();
            LookAtRoom();
        }
        Publish();
        if (finishing) {
            // The take closed unsaved: its journal stays for the next start.
            Forget(true);
            return;
        }
        lock.lock();
    }
}

void CTakeJournal::WriteWaiting(std::uint64_t head) {
    std::uint64_t end = head;
    const std::uint64_t overflow = m_overflowAt.load(std::memory_order_acquire);
    const bool broken =
        overflow != noOverflow && overflow >= m_writing.firstBlock && overflow <= head;
    if (broken)
        end = overflow;
    if (m_state != State::Writing) {
        Release(head);
        return;
    }
    std::array<OutputPiece, blocksPerWrite> pieces;
    std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
    try {
        while (tail < end) {
            std::size_t count = 0;
            std::uint64_t bytes = 0;
            std::uint64_t next = tail;
            for (; next < end && count < pieces.size(); ++next) {
                const Block &block = Waiting(next);
                const std::size_t size = std::size_t(block->GetCount()) * block->GetWidth();
                if (size == 0)
                    continue;
                pieces[count++] = OutputPiece{block->GetData(), size};
                bytes += size;
            }
            if (count > 0) {
                if (!m_file && m_writing.folder.empty()) {
                    GiveUp(JournalTrouble::NoFolder, nullptr);
                    break;
                }
                if (!m_file) {
                    OpenFile();
                    LookAtRoom();
                }
                m_file->Append(std::span(pieces.data(), count));
                m_dataBytes += bytes;
            }
            Release(next);
            tail = next;
            if (m_dataBytes - m_syncedBytes >= syncAtBytes) {
                Sync();
                if (m_state != State::Writing)
                    break;
                Publish();
            }
        }
    } catch (const FileError &error) {
        GiveUp(JournalTrouble::FileFailed, &error);
    } catch (const std::bad_alloc &) {
        GiveUp(JournalTrouble::NoRoom, nullptr);
    }
    if (m_state == State::Writing && broken)
        GiveUp(JournalTrouble::NoRoom, nullptr);
    if (m_state != State::Writing)
        Release(head);
}

void CTakeJournal::OpenFile() {
    const JournalFolder folder(m_writing.folder, true);
    const std::string boot = BootId();
    for (unsigned sequence = 0;; ++sequence) {
        const std::string name = JournalName(m_writing.startedAt, sequence, boot);
        try {
            m_file = m_writing.makeOutput(folder, name);
            m_name = name;
            break;
        } catch (const FileError &error) {
            if (error.code() != std::errc::file_exists || sequence + 1 == maxNameAttempts)
                throw;
        }
    }
    m_dataBytes = 0;
    m_syncedBytes = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_status.serial == m_writing.serial) {
            m_status.path = m_file->Path();
            m_status.home = m_file;
        }
    }
    const auto header = JournalHeader(m_writing.format, 0);
    const OutputPiece piece{header.data(), header.size()};
    m_file->Append(std::span(&piece, 1));
    // Once, so that the file's name, and with it the take, outlasts a power cut.
    m_file->SyncFolder();
}

// The data first, then the header that makes it count, then that header: a torn write then loses
// only the tail, and what the header counts is on the disk once the turn is over, not a turn
// later. The second flush writes one block and no metadata (the file's size is already there).
void CTakeJournal::Sync() {
    if (!m_file || m_syncedBytes == m_dataBytes)
        return;
    try {
        m_file->SyncData();
        const auto header = JournalHeader(m_writing.format, m_dataBytes);
        m_file->WriteAt(0, header.data(), header.size());
        m_file->SyncData();
        m_syncedBytes = m_dataBytes;
    } catch (const FileError &error) {
        GiveUp(JournalTrouble::FileFailed, &error);
    }
}

// Every turn: the first time the file system has room for less than lowDiskSeconds of
// the take, the window is told.
void CTakeJournal::LookAtRoom() {
    const std::uint64_t rate = m_writing.format.nAvgBytesPerSec;
    if (m_toldOfRoom || !m_file || rate == 0)
        return;
    const std::optional<std::uint64_t> free = FreeBytesBeside(m_file->Descriptor());
    if (!free || *free >= rate * std::uint64_t(lowDiskSeconds.count()))
        return;
    m_toldOfRoom = true;
    std::function<void(std::uint64_t, const std::string &)> notice;
    {
        std::lock_guard lock(m_mutex);
        if (m_status.serial == m_writing.serial && m_removed != m_writing.serial)
            notice = m_lowDiskNotice;
    }
    if (notice)
        notice(*free / rate / secondsPerMinute, m_writing.folder);
}

// What is durable stays the take's, in the file, which is kept; a journal with nothing durable
// goes, so no half-written file is left behind.
void CTakeJournal::GiveUp(JournalTrouble trouble, const FileError *error) {
    if (m_state != State::Writing)
        return;
    m_state = State::GivenUp;
    // What the last header flushed counts is on the disk, and stays the take's start.
    const bool keep = m_file && m_syncedBytes > 0;
    if (keep) {
        m_dataBytes = m_syncedBytes;
    } else {
        RemoveName();
        Forget(false);
    }
    std::function<void()> notice;
    {
        std::lock_guard lock(m_mutex);
        if (m_status.serial == m_writing.serial && m_removed != m_writing.serial) {
            m_status.trouble = trouble;
            if (error != nullptr)
                m_status.error = *error;
            if (!keep) {
                m_status.path.clear();
                m_status.home.reset();
            }
            notice = m_notice;
        }
        m_progress.notify_all();
    }
    if (notice)
        notice();
}

// The name's removal reaches the disk at once, so that a take saved, or discarded, is not brought
// back by a power cut.
void CTakeJournal::RemoveName() {
    if (m_file && !m_name.empty() && m_file->Unlink()) {
        try {
            m_file->SyncFolder();
        } catch (const FileError &) {
            // The name is gone from the running system; should a power cut come before the
            // folder reaches the disk, the journal is offered once more, which loses nothing.
        }
    }
    m_name.clear();
}

// The journal's thread lets the file go; hold keeps it locked until the process ends, for the
// next start to offer, while its name stands.
void CTakeJournal::Forget(bool hold) {
    if (m_file && hold && !m_name.empty())
        m_file->HoldUntilExit();
    m_file.reset();
    m_name.clear();
    m_dataBytes = 0;
    m_syncedBytes = 0;
}

// The journal's thread: a position offered and not yet released.
const CTakeJournal::Block &CTakeJournal::Waiting(std::uint64_t position) const {
    const QueuePiece *piece = m_emptyPiece;
    for (std::uint64_t start = m_emptyStart;; start += queuePiece) {
        if (position - start < queuePiece)
            return piece->blocks[position - start];
        // Linked before the position was offered.
        piece = piece->next.load(std::memory_order_acquire);
    }
}

void CTakeJournal::Release(std::uint64_t upTo) {
    std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
    for (; tail < upTo; ++tail) {
        if (tail - m_emptyStart == queuePiece) {
            QueuePiece *next = m_emptyPiece->next.load(std::memory_order_acquire);
            SetAside(m_emptyPiece);
            m_emptyPiece = next;
            m_emptyStart += queuePiece;
        }
        m_emptyPiece->blocks[tail - m_emptyStart].reset();
    }
    m_tail.store(tail, std::memory_order_release);
}

// An emptied piece is kept for the queue's next one; only one is kept, since a disk that catches
// up gives the memory of the rest back.
void CTakeJournal::SetAside(QueuePiece *piece) noexcept {
    piece->next.store(nullptr, std::memory_order_relaxed);
    delete m_spare.exchange(piece, std::memory_order_acq_rel);
}

void CTakeJournal::Publish() {
    std::lock_guard lock(m_mutex);
    if (m_status.serial != m_writing.serial)
        return;
    if (m_state == State::Writing)
        m_durable.store(m_syncedBytes, std::memory_order_release);
    if (m_state == State::Removed)
        m_status.nameGone = true;
    if (m_state != State::Writing || m_syncedBytes == m_dataBytes)
        m_status.syncedTo = std::max(m_status.syncedTo, m_tail.load(std::memory_order_relaxed));
    m_progress.notify_all();
}
