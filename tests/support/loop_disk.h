// A small ext4 image mounted on a loop device for one test, and what a power cut would leave of
// it: the image file holds what the loop device has been given, which is what the disk holds,
// while what the file system has not yet written out is in memory above it. A copy of the image
// taken mid-take is the disk at a power cut; e2fsck replays its journal and checks it, and
// debugfs reads a file out of it without mounting it. The disk can also be frozen for a while, as
// a disk that hangs.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class LoopDisk {
public:
    // Makes an image of sizeMiB in folder and mounts it at folder/mount, with options (commit=60
    // and the like). Mounted() says whether it could.
    LoopDisk(const QString &folder, int sizeMiB, const QString &options = QString());
    ~LoopDisk();
    LoopDisk(const LoopDisk &) = delete;
    LoopDisk &operator=(const LoopDisk &) = delete;

    bool Mounted() const { return m_mounted; }
    // Why it is not mounted.
    const QString &Error() const { return m_error; }
    QString MountPoint() const { return m_mountPoint; }
    QString Image() const { return m_image; }

    // The disk as it is now, copied to path.
    bool CopyTo(const QString &path) const;
    // The copy's journal replayed, as a mount after a power cut does, then the whole file
    // system checked: empty when it is clean, else what e2fsck said.
    static QString Check(const QString &copy);
    // The file at pathInside (from the file system's root) as the copy holds it; null when it
    // holds none.
    static QByteArray Read(const QString &copy, const QString &pathInside);
    // Whether the copy holds an entry at pathInside.
    static bool Holds(const QString &copy, const QString &pathInside);

private:
    QString m_image;
    QString m_mountPoint;
    QString m_error;
    bool m_mounted = false;
};

// A mounted file system frozen (FIFREEZE) until Thaw, or until patience runs out: a thread of its
// own thaws it then, even when the test itself is held up meanwhile, so that a failure can never
// leave the disk frozen.
class FrozenDisk {
public:
    FrozenDisk(const QString &mountPoint, std::chrono::milliseconds patience);
    ~FrozenDisk();
    FrozenDisk(const FrozenDisk &) = delete;
    FrozenDisk &operator=(const FrozenDisk &) = delete;
    bool Frozen() const { return m_frozen; }
    void Thaw();

private:
    int m_fd;
    bool m_frozen = false;
    std::mutex m_lock;
    std::condition_variable m_thawNow;
    bool m_thawed = false; // guarded by m_lock
    std::thread m_thaw;
};
