// What a file error says to the user, in the window's language.
#include "platform/forms/file_error_text.h"

#include <cerrno>

// There is no default label, so a compiler's switch warning can point out a cause added to the
// enumeration without a text here. Other shares the final return with any value outside the
// enumerators.
QString FileErrorCauseText(FileErrorCause cause) {
    switch (cause) {
    case FileErrorCause::NotFound:
        return QStringLiteral("找不到文件");
    case FileErrorCause::BadPath:
        return QStringLiteral("路径无效");
    case FileErrorCause::AccessDenied:
        return QStringLiteral("拒绝访问");
    case FileErrorCause::ReadOnlyFileSystem:
        return QStringLiteral("只读文件系统");
    case FileErrorCause::SharingViolation:
        return QStringLiteral("文件正被占用");
    case FileErrorCause::TooManyOpenFiles:
        return QStringLiteral("打开的文件太多");
    case FileErrorCause::DiskFull:
        return QStringLiteral("磁盘已满");
    case FileErrorCause::TooLarge:
        return QStringLiteral("文件太大");
    case FileErrorCause::Other:
        break;
    }
    return QStringLiteral("其他错误");
}

// The sentences fit a save, so they can differ from the general cause: ENOENT speaks of a missing
// folder, since saving creates the file itself, while NotFound above speaks of the file.
// HandlerErrorText shows this sentence first and the short cause in brackets after the path.
QString FileErrorReasonText(int errorNumber) {
    switch (errorNumber) {
    case EROFS:
        return QStringLiteral("文件所在的文件系统是只读的，不能写入。");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有写入这个文件或文件夹的权限。");
    case ENOSPC:
        return QStringLiteral("磁盘已满，没有空间存放这个文件。");
    // Kept apart from ENOSPC because a user's quota can run out while the disk still has room.
    case EDQUOT:
        return QStringLiteral("已用完您在这个磁盘上的配额。");
    case EFBIG:
        return QStringLiteral("文件太大，超出了文件格式或文件系统允许的大小。");
    case ENAMETOOLONG:
        return QStringLiteral("文件名或路径太长。");
    case EISDIR:
        return QStringLiteral("这个名字是一个文件夹，不是文件。");
    case ENOTDIR:
        return QStringLiteral("路径中有一部分是文件，而不是文件夹。");
    case ENOENT:
        return QStringLiteral("文件夹不存在。");
    case ELOOP:
        return QStringLiteral("路径中的符号链接太多，或者链接成了环。");
    case EINVAL:
        return QStringLiteral("文件名无效。");
    case EEXIST:
        return QStringLiteral("同名的文件已经存在。");
    case ETXTBSY:
        return QStringLiteral("文件正被当作程序运行，不能写入。");
    case EBUSY:
        return QStringLiteral("文件或设备正忙。");
    // EMFILE is this process's limit and ENFILE the whole system's; the user is told the same for
    // both.
    case EMFILE:
    case ENFILE:
        return QStringLiteral("同时打开的文件太多。");
    case EIO:
        return QStringLiteral("读写磁盘时发生硬件错误。");
    case EXDEV:
        return QStringLiteral("不能跨文件系统移动文件。");
    case ENXIO:
    case ENODEV:
        return QStringLiteral("文件所在的设备不存在或未连接。");
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case ETIMEDOUT:
        return QStringLiteral("文件所在的网络磁盘无法访问。");
    case EINTR:
        return QStringLiteral("操作被中断。");
    case ENOMEM:
        return QStringLiteral("内存不足。");
    // EWOULDBLOCK has the same value on Linux, so giving it a label of its own would be a
    // duplicate case and not compile.
    case EAGAIN:
        return QStringLiteral("资源暂时不可用，请稍后再试。");
    case EOVERFLOW:
        return QStringLiteral("文件太大，无法处理。");
    // Catches every number without a label, 0 included, so the result is never an empty string.
    default:
        return QStringLiteral("操作系统报告了一个错误。");
    }
}
