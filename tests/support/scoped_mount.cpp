/*
 * Each factory mounts first and builds the object only on success, so the destructor has a mount
 * to undo.
 */
#include "tests/support/scoped_mount.h"

#include <QFile>

#include <sched.h>
#include <sys/mount.h>

bool ScopedMount::PrivateMounts() {
    // A new namespace can inherit shared propagation; making the whole tree private keeps later
    // mounts from reaching the old one.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

std::unique_ptr<ScopedMount> ScopedMount::Tmpfs(const QString &folder, const char *size) {
    const QByteArray options = QByteArray("size=") + size;
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) !=
        0)
        return nullptr;
    return std::unique_ptr<ScopedMount>(new ScopedMount(folder));
}

std::unique_ptr<ScopedMount> ScopedMount::BindOverItself(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) != 0)
        return nullptr;
    return std::unique_ptr<ScopedMount>(new ScopedMount(path));
}

ScopedMount::ScopedMount(const QString &path)
    : m_path(QFile::encodeName(path)) {}

// Detaching lazily works even while files there are still open.
ScopedMount::~ScopedMount() {
    ::umount2(m_path.constData(), MNT_DETACH);
}

// MS_BIND limits the change to this mount; without it the whole filesystem turns read-only.
bool ScopedMount::MakeReadOnly(unsigned long bind) {
    return ::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_RDONLY | bind, nullptr) ==
           0;
}
