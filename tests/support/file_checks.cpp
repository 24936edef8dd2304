/*
 * Small wrappers over Qt and POSIX file calls that report failure through their return value or a
 * negative descriptor.
 */
#include "tests/support/file_checks.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QByteArray ReadAll(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList Listing(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

std::string Native(const QString &path) {
    return QFile::encodeName(path).toStdString();
}

unsigned ModeOf(const QString &path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    // Drops the file type but keeps setuid, setgid and sticky: 0100644 gives 0644.
    return status.st_mode & 07777;
}

// m_path must stay declared before m_fd, because members initialise in declaration order and
// open() reads it.
HeldFile::HeldFile(const QString &path)
    : m_path(Native(path))
    , m_fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC)) {}

HeldFile::~HeldFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}
