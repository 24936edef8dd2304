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
#include "platform/files/readable_file.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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
    // Flushes the folder's own entries to the disk, so that a name made in it lasts through a
    // power cut.
    void Sync() const;
    // Renames an entry within the folder, never over one that exists. False when it could not.
    bool Rename(const std::string &from, const std::string &to) const noexcept;
    // Removes the entry itself: a file or a symlink (never what it points at), or an empty
    // folder. False when it is still there.
    bool Remove(const std::string &name) const noexcept;

private:
    std::string m_path;
    int m_fd = -1;
};

// What the take's journal writes through: the file itself (JournalWriter), or in a test a fake
// that records the order of the steps. The writing calls come from one thread; what is written
// can be read back (ReadableFile) from any thread meanwhile.
class JournalOutput : public ReadableFile {
public:
    // Appends every piece, in order.
    virtual void Append(std::span<const OutputPiece> pieces) = 0;
    virtual void WriteAt(std::uint64_t offset, const void *data, std::size_t bytes) = 0;
    // Flushes the data written so far to the disk; it has reached it once this returns.
    virtual void SyncData() = 0;
    // Flushes the entries of the folder the file was made in, so that its name, made or removed,
    // outlasts a power cut.
    virtual void SyncFolder() = 0;
    // Removes the file's name from its folder; the file stays open and readable. False when the
    // name is still there.
    virtual bool Unlink() noexcept = 0;
    // Keeps the file open and locked until the process ends, so that no copy takes it for one
    // left behind while this one still runs.
    virtual void HoldUntilExit() noexcept = 0;
};

// A new file being written, locked while this process holds it, and open for reading too.
class JournalWriter : public JournalOutput {
public:
    // Creates name in the folder: new (an entry of that name, symlink or not, is refused), 0600,
    // locked.
    JournalWriter(const JournalFolder &folder, const std::string &name);
    // Closes the file, which releases its lock, unless it is held until the process ends.
    ~JournalWriter() override;
    JournalWriter(const JournalWriter &) = delete;
    JournalWriter &operator=(const JournalWriter &) = delete;

    void Append(std::span<const OutputPiece> pieces) override;
    void WriteAt(std::uint64_t offset, const void *data, std::size_t bytes) override;
    void SyncData() override;
    void SyncFolder() override;
    bool Unlink() noexcept override;
    void HoldUntilExit() noexcept override;

    int Descriptor() const noexcept override { return m_fd; }
    const std::string &Path() const noexcept override { return m_path; }

private:
    [[noreturn]] void Fail(int errorNumber) const;

    std::string m_path;
    std::string m_name;
    std::string m_folderPath;
    int m_fd = -1;
    int m_folderFd = -1; // a descriptor of its own: the file may outlive the JournalFolder
    std::atomic<bool> m_held{false};
};

// The bytes the file system holding an open file still gives an unprivileged writer; none when
// it does not tell.
std::optional<std::uint64_t> FreeBytesBeside(int fd) noexcept;

// A file of the folder opened for reading, with its lock.
class JournalReader : public ReadableFile {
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
    ~JournalReader() override;
    JournalReader(const JournalReader &) = delete;
    JournalReader &operator=(const JournalReader &) = delete;

    // The file's length when it was opened.
    std::uint64_t Size() const noexcept { return m_size; }
    // Modification time, seconds since the epoch.
    std::int64_t ModifiedAt() const noexcept { return m_modified; }
    int Descriptor() const noexcept override { return m_fd; }
    const std::string &Path() const noexcept override { return m_path; }

private:
    JournalReader(std::string path, int fd, std::uint64_t size, std::int64_t modified);

    std::string m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::int64_t m_modified = 0;
};
