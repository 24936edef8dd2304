// Files that keep a take on disk while it is recorded, in a folder of the user's own.
//
// The folder is made 0700 and each file 0600, since they hold the user's sound. A file is always
// created new and reached relative to the folder, so a symlink or a file planted at its name is
// never followed or overwritten. Its writer locks it for as long as its process holds it: a file
// whose lock can be had was left by a process that is no longer running. Failures are FileError,
// carrying the cause, errno and the path. One thread at a time per object.
#pragma once

#include "platform/files/file_error.h"
#include "platform/files/file_output.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The program's folder for what it keeps between runs: $XDG_STATE_HOME/<program>, else
// $HOME/.local/state/<program>. Empty when neither is set to an absolute path.
std::string StateFolder(const std::string &program);

class JournalFolder {
public:
    // Opens the folder at path. With create, it and any folder missing above it are made first
    // (0700). The folder itself must not be a symlink and must belong to this user; a mode that
    // lets anyone else in is narrowed to 0700.
    JournalFolder(const std::string &path, bool create);
    ~JournalFolder();
    JournalFolder(const JournalFolder &) = delete;
    JournalFolder &operator=(const JournalFolder &) = delete;

    int Descriptor() const noexcept { return m_fd; }
    const std::string &Path() const noexcept { return m_path; }
    std::string PathOf(const std::string &name) const { return m_path + "/" + name; }

    // The names of the folder's entries.
    std::vector<std::string> Names() const;
    // Removes the entry itself: a file or a symlink (never what it points at), or an empty
    // folder. False when it is still there.
    bool Remove(const std::string &name) const noexcept;

private:
    std::string m_path;
    int m_fd = -1;
};

// A new file being written, locked while this process holds it.
class JournalWriter {
public:
    // Creates name in the folder: new (an entry of that name, symlink or not, is refused), 0600,
    // locked.
    JournalWriter(const JournalFolder &folder, const std::string &name);
    // Closes the file, which releases its lock.
    ~JournalWriter();
    JournalWriter(const JournalWriter &) = delete;
    JournalWriter &operator=(const JournalWriter &) = delete;

    // Appends every piece, in order.
    void Append(std::span<const OutputPiece> pieces);
    void WriteAt(std::uint64_t offset, const void *data, std::size_t bytes);
    // Flushes the data written so far to the disk.
    void SyncData();
    // Keeps the file open and locked until the process ends, so that no copy takes it for one
    // left behind while this one still runs.
    void HoldUntilExit() noexcept;

    const std::string &Path() const noexcept { return m_path; }

private:
    [[noreturn]] void Fail(int errorNumber) const;

    std::string m_path;
    int m_fd = -1;
};

// A file of the folder opened for reading, with its lock.
class JournalReader {
public:
    enum class Status {
        Opened,
        InUse,      // a running process holds its lock
        NotAFile,   // a symlink, a folder, a device or a pipe
        Unreadable, // gone meanwhile, or refused
    };
    // Opens name without following a symlink and without waiting for anything, and takes its
    // lock. Null, with the reason in status, when it is not a file free to read.
    static std::unique_ptr<JournalReader> Open(const JournalFolder &folder, const std::string &name,
                                               Status &status);
    ~JournalReader();
    JournalReader(const JournalReader &) = delete;
    JournalReader &operator=(const JournalReader &) = delete;

    // The file's length when it was opened.
    std::uint64_t Size() const noexcept { return m_size; }
    // Modification time, seconds since the epoch.
    std::int64_t ModifiedAt() const noexcept { return m_modified; }
    // Reads up to bytes from offset; fewer only at the end of the file.
    std::size_t ReadAt(std::uint64_t offset, void *data, std::size_t bytes) const;
    const std::string &Path() const noexcept { return m_path; }

private:
    JournalReader(std::string path, int fd, std::uint64_t size, std::int64_t modified);

    std::string m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::int64_t m_modified = 0;
};
