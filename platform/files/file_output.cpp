// The safe replacement of a file: a new file beside the target, flushed, then renamed over it.
#include "platform/files/file_output.h"

#include "platform/files/readable_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr int maxSymlinkHops = 40;              // as many as the kernel follows before ELOOP
constexpr std::size_t maxNameStem = 100;        // of the target's name in the new file's name
constexpr int maxNameAttempts = 100;            // new names tried when one is taken
constexpr std::size_t maxWriteChunk = 1u << 30; // Linux writes under 2 GiB a call
constexpr mode_t newFileMode = 0666;            // a file that replaces nothing: the umask decides
constexpr mode_t privateFileMode = 0600;        // until the replaced file's bits are copied over
constexpr mode_t permissionBits = 07777;
constexpr std::size_t maxPiecesPerCall = 1024; // the most a writev takes on Linux (IOV_MAX)
constexpr std::size_t copyBufferBytes = std::size_t(1) << 20; // when the kernel won't copy
// The new file's bytes are handed to the disk in pieces of this size as they come, so that the
// disk writes while the rest is copied and the flush at the end waits only for the last piece: on
// a file system that copies (ext4), the save then takes about as long as the slower of the copy
// and the disk, not the two one after the other.
constexpr std::uint64_t writebackPiece = std::uint64_t(256) << 10;
// No more is on its way to the disk than it writes in inFlightTime: the writer waits for what lies
// further back, and so keeps the disk's pace. A stopped save's new file then goes at once (the
// pages on their way must reach the disk first; those not yet handed over are dropped), where a
// writer far ahead of a slow disk would wait for all it had handed over: a minute of a disk that
// takes 10 MB a second. The disk's pace is measured by the waits themselves; a fast one may have
// up to mostInFlight on its way, and so writes in large runs.
constexpr auto inFlightTime = std::chrono::milliseconds(40);
constexpr std::uint64_t mostInFlight = std::uint64_t(64) << 20;

// The kernel's answers that say it does not copy between these two files, rather than that the
// copy failed.
bool KernelWontCopy(int error) {
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
}

std::string FolderOf(const std::string &absolutePath) {
    const auto slash = absolutePath.rfind('/');
    return slash == 0 ? std::string("/") : absolutePath.substr(0, slash);
}

std::string NameOf(const std::string &absolutePath) {
    return absolutePath.substr(absolutePath.rfind('/') + 1);
}

// Distinct for every attempt of this process; O_EXCL settles any clash with other processes.
std::string UniqueSuffix() {
    static std::atomic<std::uint64_t> attempts{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::uint64_t x = (std::uint64_t(::getpid()) << 32) ^ std::uint64_t(now) ^
                      (attempts.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(x));
    return text;
}

} // namespace

int WriteAllAt(int fd, std::uint64_t offset, const void *data, std::size_t bytes) {
    const auto *next = static_cast<const unsigned char *>(data);
    while (bytes > 0) {
        const ssize_t written = ::pwrite(fd, next, std::min(bytes, maxWriteChunk), off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return ENOSPC;
        next += written;
        offset += std::uint64_t(written);
        bytes -= std::size_t(written);
    }
    return 0;
}

int WritePieces(int fd, std::span<const OutputPiece> pieces) {
    iovec vectors[maxPiecesPerCall];
    std::size_t next = 0;     // the first piece not yet wholly written
    std::size_t doneOfIt = 0; // bytes of that piece already written
    while (next < pieces.size()) {
        int count = 0;
        std::size_t asked = 0;
        for (std::size_t i = next; i < pieces.size() && std::size_t(count) < maxPiecesPerCall;
             ++i) {
            const std::size_t skip = i == next ? doneOfIt : 0;
            const std::size_t bytes = std::min(pieces[i].bytes - skip, maxWriteChunk - asked);
            if (bytes == 0 && pieces[i].bytes != 0)
                break;
            vectors[count].iov_base =
                const_cast<unsigned char *>(static_cast<const unsigned char *>(pieces[i].data)) +
                skip;
            vectors[count].iov_len = bytes;
            ++count;
            asked += bytes;
        }
        if (asked == 0) {
            // Only empty pieces are left.
            next = pieces.size();
            break;
        }
        const ssize_t written = ::writev(fd, vectors, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write that stores nothing would loop for ever: the disk takes no more.
        if (written == 0)
            return ENOSPC;
        auto left = std::size_t(written);
        while (left > 0) {
            const std::size_t rest = pieces[next].bytes - doneOfIt;
            if (left < rest) {
                doneOfIt += left;
                left = 0;
            } else {
                left -= rest;
                ++next;
                doneOfIt = 0;
            }
        }
        while (next < pieces.size() && pieces[next].bytes == 0)
            ++next;
    }
    return 0;
}

std::string FileOutput::FullPath(const std::string &path) {
    if (!path.empty() && path.front() == '/')
        return path;
    char *const current = ::getcwd(nullptr, 0);
    if (current == nullptr) {
        const int error = errno;
        throw FileError(FileError::CauseOf(error), std::error_code(error, std::system_category()),
                        path);
    }
    std::string folder = current;
    std::free(current);
    return folder.back() == '/' ? folder + path : folder + "/" + path;
}

FileOutput::FileOutput(const std::string &path)
    : m_path(FullPath(path)) {
    ResolveTarget();
    CreateTemporary();
}

FileOutput::~FileOutput() {
    Discard();
}

void FileOutput::ResolveTarget() {
    m_target = m_path;
    for (int hops = 0;; ++hops) {
        if (NameOf(m_target).empty())
            Fail(EINVAL);
        struct stat status {};
        const int result = ::lstat(m_target.c_str(), &status);
        if (result != 0) {
            const int error = errno;
            // A missing file is created; a missing folder shows when the new file is.
            if (error == ENOENT)
                return;
            Fail(error);
        }
        if (S_ISLNK(status.st_mode)) {
            if (hops == maxSymlinkHops)
                Fail(ELOOP);
            std::string link(std::size_t(std::max<off_t>(status.st_size, 1)) + 1, '\0');
            const ssize_t length = ::readlink(m_target.c_str(), link.data(), link.size());
            if (length < 0)
                Fail(errno);
            link.resize(std::size_t(length));
            m_target =
                !link.empty() && link.front() == '/' ? link : FolderOf(m_target) + "/" + link;
            continue;
        }
        // A folder, device or pipe can't be replaced by a file of sound.
        if (S_ISDIR(status.st_mode))
            Fail(FileErrorCause::AccessDenied, EISDIR);
        if (!S_ISREG(status.st_mode))
            Fail(FileErrorCause::AccessDenied, EACCES);
        // What could not be written in place is not replaced either: a read-only file stays.
        const int access = ::faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS);
        if (access != 0)
            Fail(errno);
        m_targetExists = true;
        m_targetMode = status.st_mode & permissionBits;
        m_targetOwner = status.st_uid;
        m_targetGroup = status.st_gid;
        return;
    }
}

void FileOutput::CreateTemporary() {
    const std::string stem = "." + NameOf(m_target).substr(0, maxNameStem) + ".";
    const std::string folder = FolderOf(m_target);
    const mode_t mode = m_targetExists ? privateFileMode : newFileMode;
    for (int attempt = 0;; ++attempt) {
        std::string name = folder + "/" + stem + UniqueSuffix() + ".tmp";
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            m_fd = fd;
            m_temporary = std::move(name);
            break;
        }
        const int error = errno;
        if (error == EEXIST && attempt + 1 < maxNameAttempts)
            continue;
        // Creating a file in a folder that does not exist: the path is wrong, not the file.
        if (error == ENOENT)
            Fail(FileErrorCause::BadPath, error);
        Fail(error);
    }
    if (!m_targetExists)
        return;
    // The replacement keeps the replaced file's owner and bits where the file system can hold
    // them; one that can't (as FAT) has none to keep, so a refusal there stops nothing.
    if (m_targetOwner != ::geteuid() || m_targetGroup != ::getegid()) {
        const int owned = ::fchown(m_fd, m_targetOwner, m_targetGroup);
        (void)owned;
    }
    const int moded = ::fchmod(m_fd, m_targetMode);
    (void)moded;
}

void FileOutput::Write(const void *data, std::size_t bytes) {
    const OutputPiece piece{data, bytes};
    Write(std::span(&piece, 1));
}

void FileOutput::Write(std::span<const OutputPiece> pieces) {
    // Written from memory: nothing here can share blocks.
    AllocateTheRest();
    if (const int error = WritePieces(m_fd, pieces))
        Fail(error);
    for (const OutputPiece &piece : pieces)
        m_written += piece.bytes;
    HandToTheDisk();
}

void FileOutput::HandToTheDisk() {
    if (m_written - m_handedOver < writebackPiece)
        return;
    // Only a start, and a wait for what lies too far back: an error of the disk's shows in the
    // flush at the end, which waits for all.
    const int started = ::sync_file_range(m_fd, off_t(m_handedOver),
                                          off_t(m_written - m_handedOver), SYNC_FILE_RANGE_WRITE);
    (void)started;
    m_handedOver = m_written;
    if (m_handedOver - m_onDisk <= m_inFlight)
        return;
    const std::uint64_t upTo = m_handedOver - m_inFlight;
    const int waited = ::sync_file_range(m_fd, off_t(m_onDisk), off_t(upTo - m_onDisk),
                                         SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                             SYNC_FILE_RANGE_WAIT_AFTER);
    (void)waited;
    const auto now = std::chrono::steady_clock::now();
    // The disk's pace: what it has written since the last wait ended, in the time since.
    if (m_lastWait != std::chrono::steady_clock::time_point{}) {
        const double seconds = std::chrono::duration<double>(now - m_lastWait).count();
        const double pace = seconds > 0 ? double(upTo - m_onDisk) / seconds : double(mostInFlight);
        const auto wanted =
            std::uint64_t(pace * std::chrono::duration<double>(inFlightTime).count());
        // Grown by half at the most at a time, so that a burst the disk took at once leaves
        // no long wait behind it.
        m_inFlight = std::clamp(wanted, writebackPiece, std::min(mostInFlight, m_inFlight * 3 / 2));
    }
    m_lastWait = now;
    m_onDisk = upTo;
}

void FileOutput::Reserve(std::uint64_t bytes) {
    m_reserved = bytes;
    m_allocationDecided = bytes <= m_written;
}

void FileOutput::AllocateTheRest() {
    if (m_allocationDecided)
        return;
    m_allocationDecided = true;
    int allocated;
    do
        allocated =
            ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, off_t(m_written), off_t(m_reserved - m_written));
    while (allocated != 0 && errno == EINTR);
    // The length stays what is written (FAT would fill a longer one with zeros first). A file
    // system that does not allocate ahead (exFAT, some network ones) is written to as it comes;
    // one without the room fails the save now.
    if (allocated != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        Fail(errno);
}

bool FileOutput::SharesBlocksOf(const ReadableFile &source, std::uint64_t from) {
    file_clone_range clone{};
    clone.src_fd = source.Descriptor();
    clone.src_offset = from;
    clone.src_length = fileSystemBlock;
    clone.dest_offset = m_written;
    if (::ioctl(m_fd, FICLONERANGE, &clone) != 0)
        return false;
    // The clone leaves the file's position where it was: what follows goes after the block.
    m_written += fileSystemBlock;
    if (::lseek(m_fd, off_t(m_written), SEEK_SET) < 0)
        Fail(errno);
    return true;
}

void FileOutput::WriteAt(std::uint64_t offset, const void *data, std::size_t bytes) {
    if (const int error = WriteAllAt(m_fd, offset, data, bytes))
        Fail(error);
}

void FileOutput::CopyFrom(const ReadableFile &source, std::uint64_t from, std::uint64_t bytes) {
    std::uint64_t done = 0;
    while (done < bytes) {
        if (!m_allocationDecided && m_written % fileSystemBlock == 0) {
            if (bytes - done >= fileSystemBlock && (from + done) % fileSystemBlock == 0 &&
                SharesBlocksOf(source, from + done)) {
                m_allocationDecided = true;
                done += fileSystemBlock;
                continue;
            }
            AllocateTheRest();
        }
        // Up to the next block boundary first, then up to the end of each piece handed to the
        // disk, which lies on one.
        std::uint64_t wanted = std::min<std::uint64_t>(bytes - done, maxWriteChunk);
        const std::uint64_t toBoundary =
            (fileSystemBlock - m_written % fileSystemBlock) % fileSystemBlock;
        wanted = std::min(wanted, toBoundary != 0 ? toBoundary
                                                  : writebackPiece - m_written % writebackPiece);
        auto in = loff_t(from + done);
        const ssize_t copied =
            ::copy_file_range(source.Descriptor(), &in, m_fd, nullptr, std::size_t(wanted), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 && KernelWontCopy(errno))
            break;
        if (copied < 0)
            Fail(errno);
        if (copied == 0)
            Fail(FileError(FileErrorCause::Other, std::error_code(EIO, std::system_category()),
                           source.Path()));
        done += std::uint64_t(copied);
        m_written += std::uint64_t(copied);
        HandToTheDisk();
    }
    if (done < bytes)
        CopyThroughBuffer(source, from + done, bytes - done);
}

void FileOutput::CopyThroughBuffer(const ReadableFile &source, std::uint64_t from,
                                   std::uint64_t bytes) {
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(copyBufferBytes);
    for (std::uint64_t done = 0; done < bytes;) {
        const auto wanted = std::size_t(std::min<std::uint64_t>(copyBufferBytes, bytes - done));
        std::size_t got = 0;
        try {
            got = source.ReadAt(from + done, buffer.get(), wanted);
        } catch (const FileError &error) {
            Fail(error);
        }
        if (got != wanted)
            Fail(FileError(FileErrorCause::Other, std::error_code(EIO, std::system_category()),
                           source.Path()));
        Write(buffer.get(), got);
        done += got;
    }
}

void FileOutput::Commit() {
    // Allocated for more than came: the blocks past what was written go back.
    if (m_reserved > m_written && ::ftruncate(m_fd, off_t(m_written)) != 0)
        Fail(errno);
    int synced;
    do
        synced = ::fsync(m_fd);
    while (synced != 0 && errno == EINTR);
    if (synced != 0)
        Fail(errno);

    const int closed = ::close(m_fd);
    m_fd = -1;
    if (closed != 0)
        Fail(errno);

    const int renamed = ::rename(m_temporary.c_str(), m_target.c_str());
    if (renamed != 0)
        Fail(errno);
    m_temporary.clear();

    // The new name lasts through a power cut only once the folder is on disk too. The image is
    // whole and in place by now, so a folder that can't be flushed does not make the save fail.
    const int folder = ::open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        const int folderSynced = ::fsync(folder);
        (void)folderSynced;
        ::close(folder);
    }
}

void FileOutput::Fail(int errorNumber) {
    Fail(FileError::CauseOf(errorNumber), errorNumber);
}

void FileOutput::Fail(FileErrorCause cause, int errorNumber) {
    Discard();
    throw FileError(cause, std::error_code(errorNumber, std::system_category()), m_path);
}

void FileOutput::Fail(const FileError &error) {
    Discard();
    throw error;
}

void FileOutput::Discard() noexcept {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}
