// The file error: what went wrong, the system's code and the file it happened to.
#include "platform/file_error.h"

#include <cerrno>
#include <utility>

namespace {

// Puts the path first and the system's own wording last in brackets, so a full disk reads as path,
// 磁盘已满, then the text for ENOSPC.
std::string MessageOf(FileErrorCause cause, const std::error_code &code, const std::string &path) {
    return path + ": " + FileError::Describe(cause) + " (" + code.message() + ")";
}

} // namespace

// The base class is initialised before the members, so MessageOf reads path while it is still
// whole; only then is it moved into m_path.
FileError::FileError(FileErrorCause cause, std::error_code code, std::string path)
    : std::runtime_error(MessageOf(cause, code, path))
    , m_cause(cause)
    , m_code(code)
    , m_path(std::move(path)) {}

// Sorts an errno value into the few causes a user can act on. Numbers not listed, 0 among them,
// become Other.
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
    // A read-only file system counts as denied access here.
    case EROFS:
        return FileErrorCause::AccessDenied;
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
        return "找不到文件";
    case FileErrorCause::BadPath:
        return "路径无效";
    case FileErrorCause::AccessDenied:
        return "拒绝访问";
    case FileErrorCause::SharingViolation:
        return "文件正被占用";
    case FileErrorCause::TooManyOpenFiles:
        return "打开的文件太多";
    case FileErrorCause::DiskFull:
        return "磁盘已满";
    case FileErrorCause::TooLarge:
        return "文件太大";
    case FileErrorCause::Other:
        // Other leaves the switch for the general text below, which also serves a value outside
        // the enumeration, so the result is never null.
        break;
    }
    return "其他错误";
}
