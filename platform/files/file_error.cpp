// The file error: what went wrong, the system's code and the file it happened to.
#include "platform/files/file_error.h"

#include <cerrno>
#include <utility>

namespace {

// Joins path, cause and system text: "a.wav: disk full (No space left on device)" for ENOSPC where
// the system's messages are English.
std::string MessageOf(FileErrorCause cause, const std::error_code &code, const std::string &path) {
    return path + ": " + FileError::Describe(cause) + " (" + code.message() + ")";
}

} // namespace

// The message is built first, since a base class is initialised before the members. Moving path
// earlier would leave the message without its file name.
FileError::FileError(FileErrorCause cause, std::error_code code, std::string path)
    : std::runtime_error(MessageOf(cause, code, path))
    , m_cause(cause)
    , m_code(code)
    , m_path(std::move(path)) {}

// Takes a plain errno value, so read errno before another call can change it. Several numbers
// share a cause, and one not listed gives Other.
FileErrorCause FileError::CauseOf(int errorNumber) {
    switch (errorNumber) {
    case ENOENT:
        return FileErrorCause::NotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
        return FileErrorCause::BadPath;
    case EACCES:
    case EPERM:
        return FileErrorCause::AccessDenied;
    // Kept apart from AccessDenied, because changing the file's permissions does not help on a
    // file system mounted read-only.
    case EROFS:
        return FileErrorCause::ReadOnlyFileSystem;
    case EBUSY:
    case ETXTBSY:
        return FileErrorCause::SharingViolation;
    case EMFILE:
    case ENFILE:
        return FileErrorCause::TooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
        return FileErrorCause::DiskFull;
    case EFBIG:
        return FileErrorCause::TooLarge;
    default:
        return FileErrorCause::Other;
    }
}

const char *FileError::Describe(FileErrorCause cause) {
    switch (cause) {
    case FileErrorCause::NotFound:
        return "not found";
    case FileErrorCause::BadPath:
        return "bad path";
    case FileErrorCause::AccessDenied:
        return "access denied";
    case FileErrorCause::ReadOnlyFileSystem:
        return "read-only file system";
    case FileErrorCause::SharingViolation:
        return "in use";
    case FileErrorCause::TooManyOpenFiles:
        return "too many open files";
    case FileErrorCause::DiskFull:
        return "disk full";
    case FileErrorCause::TooLarge:
        return "too large";
    case FileErrorCause::Other:
        break;
    }
    // Reached by Other and by a value outside the enumeration, so the caller gets a text in each
    // case.
    return "file error";
}
