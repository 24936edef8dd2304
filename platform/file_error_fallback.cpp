// Stands in for the file error's own definitions until they are part of the tree: the build
// drops this file as soon as platform/file_error.cpp exists.
#include "platform/file_error.h"

FileError::FileError(FileErrorCause cause, std::error_code code, std::string path)
    : std::runtime_error(Describe(cause))
    , m_cause(cause)
    , m_code(code)
    , m_path(std::move(path)) {}

const char *FileError::Describe(FileErrorCause cause) {
    switch (cause) {
    case FileErrorCause::NotFound:
        return "文件不存在";
    case FileErrorCause::BadPath:
        return "文件夹不存在或文件名无效";
    case FileErrorCause::AccessDenied:
        return "没有写入权限";
    case FileErrorCause::SharingViolation:
        return "文件正被占用";
    case FileErrorCause::TooManyOpenFiles:
        return "打开的文件过多";
    case FileErrorCause::DiskFull:
        return "磁盘空间不足";
    case FileErrorCause::TooLarge:
        return "文件过大";
    case FileErrorCause::Other:
        break;
    }
    return "文件无法写入";
}
