// A file written by path that takes the place of what the path held only once all of it is on disk.
//
// The bytes go to a new file beside the target; Commit flushes it and renames it over the target.
// Until then, and whenever a step fails, the target keeps exactly what it held and the new file is
// removed, so a failed save never leaves a half-written file under the chosen name. Failures are
// FileError, carrying the cause, errno and the target's full path. One thread at a time.
#pragma once

#include "platform/files/file_error.h"

#include <chrono>
#include <cstdint>

#include <cstddef>
#include <span>
#include <string>

class ReadableFile;

// A file system block: extents are shared between two files only at offsets that are multiples
// of it in both, so a file that hopes to share a journal's blocks lays its samples out by it.
inline constexpr std::uint64_t fileSystemBlock = 4096;

// A run of bytes to be written, one of several that go out in one call.
struct OutputPiece {
    const void *data;
    std::size_t bytes;
};

// Writes every piece to fd in order, through as few calls as the system allows. 0, or the errno
// of the failure; ENOSPC when the disk takes no more.
int WritePieces(int fd, std::span<const OutputPiece> pieces);
// Writes bytes of data to fd at offset, leaving the file's position alone. 0, or the errno of the
// failure; ENOSPC when the disk takes no more.
int WriteAllAt(int fd, std::uint64_t offset, const void *data, std::size_t bytes);

class FileOutput {
public:
    // Takes path from the current folder when relative and follows it when it is a symlink.
    // Refuses a target that exists but can't be written (access denied) and a missing folder (bad
    // path) before anything is created, then creates the new file.
    explicit FileOutput(const std::string &path);
    // Removes the new file unless Commit put it in place.
    ~FileOutput();
    FileOutput(const FileOutput &) = delete;
    FileOutput &operator=(const FileOutput &) = delete;

    // Appends all of data to the new file.
    void Write(const void *data, std::size_t bytes);
    // Appends every piece, in order.
    void Write(std::span<const OutputPiece> pieces);
    // Writes all of data at offset of the new file, over what is there and past its end, for a
    // format that goes back to a header once it knows its sizes; Write goes on where it was.
    void WriteAt(std::uint64_t offset, const void *data, std::size_t bytes);
    // Appends `bytes` of source from its offset `from`, copied by the kernel (copy_file_range),
    // which shares the file system's blocks between the two files where it can (btrfs, XFS):
    // the first call goes up to the new file's next block boundary, so that the rest goes
    // aligned in both whenever the two offsets agree within a block. What is appended (here and
    // by Write) is handed to the disk every 256 KiB, and no more left on its way than the disk
    // writes in a few hundredths of a second, so that the writer keeps the disk's pace; the flush
    // of Commit waits for the rest. Where the
    // kernel won't copy between the two (other file systems, no support), the bytes go through a
    // small buffer. A source that ends early, or can't be read, is a FileError naming the source.
    void CopyFrom(const ReadableFile &source, std::uint64_t from, std::uint64_t bytes);
    // The new file will be `bytes` long once complete. Where its blocks are not shared with the
    // file it copies from (the first CopyFrom tries one block), the rest is allocated at once
    // before more is written, its length still what is written: the file system then writes into
    // blocks it holds rather than finding them page by page, and a disk without room for the
    // whole file says so before the copy. A file system that can't allocate ahead is written to
    // as without.
    void Reserve(std::uint64_t bytes);
    // Flushes the new file to disk, closes it and renames it over the target.
    void Commit();

    // The target's full path, as errors report it.
    const std::string &Path() const noexcept { return m_path; }

    // path taken from the current folder when it is relative.
    static std::string FullPath(const std::string &path);

private:
    void ResolveTarget();
    void CreateTemporary();
    // Removes the new file and throws.
    [[noreturn]] void Fail(int errorNumber);
    [[noreturn]] void Fail(FileErrorCause cause, int errorNumber);
    // Removes the new file and throws error, which names another file.
    [[noreturn]] void Fail(const FileError &error);
    void CopyThroughBuffer(const ReadableFile &source, std::uint64_t from, std::uint64_t bytes);
    // Starts the disk's writing of what came since the last start, once that is a piece's worth.
    void HandToTheDisk();
    // Whether the file system shares source's blocks from `from` (block-aligned, as the new file
    // is) with the new file: it clones one block there, which then counts as written.
    bool SharesBlocksOf(const ReadableFile &source, std::uint64_t from);
    // Allocates what Reserve announced beyond what is written, once.
    void AllocateTheRest();
    void Discard() noexcept;

    std::string m_path;   // the name the caller chose, made absolute
    std::string m_target; // the file that gets replaced: m_path with its symlinks followed
    bool m_targetExists = false;
    unsigned m_targetMode = 0; // permission bits of the file being replaced
    unsigned m_targetOwner = 0;
    unsigned m_targetGroup = 0;
    std::string m_temporary; // the new file, while it is not in place
    int m_fd = -1;
    std::uint64_t m_written = 0;          // the new file's length so far
    std::uint64_t m_handedOver = 0;       // how much of it the disk was told to write
    std::uint64_t m_onDisk = 0;           // how much of it the disk has written, waited for
    std::uint64_t m_inFlight = 256 << 10; // the most left on its way to the disk at once
    std::chrono::steady_clock::time_point m_lastWait; // when a wait for the disk last ended
    std::uint64_t m_reserved = 0;                     // the length Reserve announced
    bool m_allocationDecided = true; // nothing announced, or allocated (or not) already
};
