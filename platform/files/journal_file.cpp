// The private folder and files that keep a take on disk while it is recorded.
#include "platform/files/journal_file.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;
constexpr mode_t othersBits = 0077;

[[noreturn]] void Throw(int errorNumber, const std::string &path) {
    throw FileError(FileError::CauseOf(errorNumber),
                    std::error_code(errorNumber, std::system_category()), path);
}

bool IsAbsolute(const char *path) {
    return path != nullptr && path[0] == '/';
}

// Makes every missing folder of path, each 0700, as the folders for a user's state are made.
void MakeFolders(const std::string &path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), privateFolderMode) != 0 && errno != EEXIST)
            Throw(errno, prefix);
        if (slash == std::string::npos)
            return;
    }
}

// fsync, retried when a signal cuts it short: 0, or the errno it failed with.
int SyncDescriptor(int fd) {
    int synced;
    do
        synced = ::fsync(fd);
    while (synced != 0 && errno == EINTR);
    return synced == 0 ? 0 : errno;
}

// Descriptors of files this process keeps locked until it ends.
std::mutex heldLock;
std::vector<int> &Held() {
    static auto *held = new std::vector<int>; // never destroyed: it lives as long as the files
    return *held;
}

} // namespace

std::string StateFolder(const std::string &program) {
    if (const char *state = std::getenv("XDG_STATE_HOME"); IsAbsolute(state))
        return std::string(state) + "/" + program;
    if (const char *home = std::getenv("HOME"); IsAbsolute(home))
        return std::string(home) + "/.local/state/" + program;
    return {};
}

JournalFolder::JournalFolder(const std::string &path, bool create)
    : m_path(path) {
    while (m_path.size() > 1 && m_path.back() == '/')
        m_path.pop_back();
    if (!IsAbsolute(m_path.c_str()))
        Throw(EINVAL, m_path);
    if (create)
        MakeFolders(m_path);
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        Throw(errno == ELOOP ? ENOTDIR : errno, m_path);
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        const int error = errno;
        ::close(m_fd);
        Throw(error, m_path);
    }
    if (status.st_uid != ::geteuid()) {
        ::close(m_fd);
        Throw(EACCES, m_path);
    }
    if ((status.st_mode & othersBits) != 0 && ::fchmod(m_fd, privateFolderMode) != 0) {
        const int error = errno;
        ::close(m_fd);
        Throw(error, m_path);
    }
}

JournalFolder::~JournalFolder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::vector<std::string> JournalFolder::Names() const {
    std::vector<std::string> names;
    // A descriptor of its own: closedir closes it, and reading moves its offset.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        Throw(errno, m_path);
    DIR *folder = ::fdopendir(fd);
    if (folder == nullptr) {
        const int error = errno;
        ::close(fd);
        Throw(error, m_path);
    }
    while (const dirent *entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(folder);
    return names;
}

void JournalFolder::Sync() const {
    if (const int error = SyncDescriptor(m_fd))
        Throw(error, m_path);
}

bool JournalFolder::Rename(const std::string &from, const std::string &to) const noexcept {
    // linkat then unlinkat, since renameat would replace an entry of the new name.
    if (::linkat(m_fd, from.c_str(), m_fd, to.c_str(), 0) != 0)
        return false;
    return ::unlinkat(m_fd, from.c_str(), 0) == 0;
}

bool JournalFolder::Remove(const std::string &name) const noexcept {
    struct stat status {};
    if (::fstatat(m_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    const int flags = S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0;
    return ::unlinkat(m_fd, name.c_str(), flags) == 0 || errno == ENOENT;
}

JournalWriter::JournalWriter(const JournalFolder &folder, const std::string &name)
    : m_path(folder.PathOf(name))
    , m_name(name)
    , m_folderPath(folder.Path()) {
    m_folderFd = ::fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (m_folderFd < 0)
        Throw(errno, m_folderPath);
    m_fd = ::openat(folder.Descriptor(), name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, privateFileMode);
    if (m_fd < 0) {
        const int error = errno;
        ::close(m_folderFd);
        Fail(error);
    }
    // New and ours alone, so the lock is free; it is what tells other copies we are alive.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(m_fd);
        ::unlinkat(folder.Descriptor(), name.c_str(), 0);
        ::close(m_folderFd);
        m_fd = -1;
        Fail(error);
    }
}

JournalWriter::~JournalWriter() {
    if (m_fd >= 0 && !m_held.load())
        ::close(m_fd);
    ::close(m_folderFd);
}

void JournalWriter::Append(std::span<const OutputPiece> pieces) {
    if (const int error = WritePieces(m_fd, pieces))
        Fail(error);
}

void JournalWriter::WriteAt(std::uint64_t offset, const void *data, std::size_t bytes) {
    if (const int error = WriteAllAt(m_fd, offset, data, bytes))
        Fail(error);
}

void JournalWriter::SyncData() {
    int synced;
    do
        synced = ::fdatasync(m_fd);
    while (synced != 0 && errno == EINTR);
    if (synced != 0)
        Fail(errno);
}

void JournalWriter::SyncFolder() {
    if (const int error = SyncDescriptor(m_folderFd))
        Throw(error, m_folderPath);
}

bool JournalWriter::Unlink() noexcept {
    return ::unlinkat(m_folderFd, m_name.c_str(), 0) == 0 || errno == ENOENT;
}

// The descriptor itself stays as it is: readers on other threads may be using it.
void JournalWriter::HoldUntilExit() noexcept {
    if (m_fd < 0 || m_held.exchange(true))
        return;
    try {
        std::lock_guard lock(heldLock);
        Held().push_back(m_fd);
    } catch (...) {
        // No memory to note it in: the descriptor is simply never closed, which holds it all
        // the same.
    }
}

std::optional<std::uint64_t> FreeBytesBeside(int fd) noexcept {
    struct statvfs status {};
    if (::fstatvfs(fd, &status) != 0)
        return std::nullopt;
    return std::uint64_t(status.f_bavail) * std::uint64_t(status.f_frsize);
}

void JournalWriter::Fail(int errorNumber) const {
    Throw(errorNumber, m_path);
}

std::unique_ptr<JournalReader> JournalReader::Open(const JournalFolder &folder,
                                                   const std::string &name, Status &status) {
    // Non-blocking, so that a pipe planted under the name can't hold the start-up.
    const int fd = ::openat(folder.Descriptor(), name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        status = errno == ELOOP ? Status::NotAFile : Status::Unreadable;
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        status = Status::NotAFile;
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        status = error == EWOULDBLOCK ? Status::InUse : Status::Unreadable;
        return nullptr;
    }
    status = Status::Opened;
    return std::unique_ptr<JournalReader>(new JournalReader(
        folder.PathOf(name), fd, std::uint64_t(info.st_size), std::int64_t(info.st_mtim.tv_sec)));
}

JournalReader::JournalReader(std::string path, int fd, std::uint64_t size, std::int64_t modified)
    : m_path(std::move(path))
    , m_fd(fd)
    , m_size(size)
    , m_modified(modified) {}

JournalReader::~JournalReader() {
    ::close(m_fd);
}
