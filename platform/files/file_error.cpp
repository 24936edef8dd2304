// The file error: what went wrong, the system's code and the file it happened to.
#include "platform/files/file_error.h"

#include <cerrno>
#include <utility>

namespace {

std::string MessageOf(FileErrorCause cause, const std::error_code &code, const std::string &path) {
    return path + ": " + FileError::Describe(cause) + " (" + code.message() + ")";
}

} // namespace

FileError::FileError(FileErrorCause cause, std::error_code code, std::string path)
    : std::runtime_error(MessageOf(cause, code, path))
    , m_cause(cause)
    , m_code(code)
    , m_path(std::move(path)) {}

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
        break;
    }
    return "其他错误";
}

const char *FileError::Reason(int errorNumber) {
    switch (errorNumber) {
    case EROFS:
        return "文件所在的文件系统是只读的，不能写入。";
    case EACCES:
    case EPERM:
        return "没有写入这个文件或文件夹的权限。";
    case ENOSPC:
        return "磁盘已满，没有空间存放这个文件。";
    case EDQUOT:
        return "已用完您在这个磁盘上的配额。";
    case EFBIG:
        return "文件太大，超出了文件格式或文件系统允许的大小。";
    case ENAMETOOLONG:
        return "文件名或路径太长。";
    case EISDIR:
        return "这个名字是一个文件夹，不是文件。";
    case ENOTDIR:
        return "路径中有一部分是文件，而不是文件夹。";
    case ENOENT:
        return "文件夹不存在。";
    case ELOOP:
        return "路径中的符号链接太多，或者链接成了环。";
    case EINVAL:
        return "文件名无效。";
    case EEXIST:
        return "同名的文件已经存在。";
    case ETXTBSY:
        return "文件正被当作程序运行，不能写入。";
    case EBUSY:
        return "文件或设备正忙。";
    case EMFILE:
    case ENFILE:
        return "同时打开的文件太多。";
    case EIO:
        return "读写磁盘时发生硬件错误。";
    case EXDEV:
        return "不能跨文件系统移动文件。";
    case ENXIO:
    case ENODEV:
        return "文件所在的设备不存在或未连接。";
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case ETIMEDOUT:
        return "文件所在的网络磁盘无法访问。";
    case EINTR:
        return "操作被中断。";
    case ENOMEM:
        return "内存不足。";
    case EAGAIN:
        return "资源暂时不可用，请稍后再试。";
    case EOVERFLOW:
        return "文件太大，无法处理。";
    default:
        return "操作系统报告了一个错误。";
    }
}
