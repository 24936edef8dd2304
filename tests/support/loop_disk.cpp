/*
 * LoopDisk works through the system's own tools, each started and waited for by Run. The
 * constructor formats an image and mounts it, CopyTo snapshots it, and Check, Read and Holds look
 * at such a copy. Check replays the journal into the copy itself, so a Read or Holds after it sees
 * the replayed state. FrozenDisk stands apart: its thread and Thaw share m_thawed under m_lock.
 */
#include "tests/support/loop_disk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int commandPatienceMs = 60000;

// The program's exit code, or -1 when it did not run to its end; its output in output.
int Run(const QString &program, const QStringList &arguments, QString *output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ended =
        process.waitForFinished(commandPatienceMs) && process.exitStatus() == QProcess::NormalExit;
    // Set on success too, so a filled m_error does not by itself mean failure; Mounted() decides.
    if (output != nullptr)
        *output = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
    return ended ? process.exitCode() : -1;
}

} // namespace

LoopDisk::LoopDisk(const QString &folder, int sizeMiB, const QString &options)
    : m_image(folder + QStringLiteral("/disk.img"))
    , m_mountPoint(folder + QStringLiteral("/mount")) {
    QFile image(m_image);
    // Widened before the shift, so that 2048 MiB and more do not overflow an int; 64 gives
    // 67108864 bytes.
    if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(sizeMiB) << 20)) {
        m_error = image.errorString();
        return;
    }
    image.close();
    if (Run(QStringLiteral("mkfs.ext4"), {"-q", "-F", m_image}, &m_error) != 0 ||
        !QDir().mkpath(m_mountPoint))
        return;
    // "commit=60" becomes "loop,commit=60".
    const QString mountOptions = options.isEmpty() ? QStringLiteral("loop") : "loop," + options;
    m_mounted =
        Run(QStringLiteral("mount"), {"-o", mountOptions, m_image, m_mountPoint}, &m_error) == 0;
}

LoopDisk::~LoopDisk() {
    // Lazy, so the mount point is detached even while something still holds a file open there.
    if (m_mounted)
        Run(QStringLiteral("umount"), {"-l", m_mountPoint});
}

bool LoopDisk::CopyTo(const QString &path) const {
    // QFile::copy refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(path);
    return QFile::copy(m_image, path);
}

QString LoopDisk::Check(const QString &copy) {
    QString said;
    // 0: nothing to replay; 1: the journal replayed, which is what a mount would do.
    if (const int replayed =
            Run(QStringLiteral("e2fsck"), {"-E", "journal_only", "-y", copy}, &said);
        replayed != 0 && replayed != 1)
        return said;
    // -f checks even a file system marked clean, and -n changes nothing, so errors are reported,
    // not repaired.
    if (Run(QStringLiteral("e2fsck"), {"-f", "-n", copy}, &said) != 0)
        return said;
    return QString();
}

QByteArray LoopDisk::Read(const QString &copy, const QString &pathInside) {
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("read"));
    if (Run(QStringLiteral("debugfs"), {"-R", "dump " + pathInside + " " + file, copy}) != 0)
        return QByteArray();
    QFile read(file);
    if (!read.open(QIODevice::ReadOnly))
        return QByteArray();
    return read.readAll();
}

bool LoopDisk::Holds(const QString &copy, const QString &pathInside) {
    QString said;
    Run(QStringLiteral("debugfs"), {"-R", "stat " + pathInside, copy}, &said);
    // Judged by the text printed, not by the exit code.
    return said.contains(QStringLiteral("Inode:"));
}

FrozenDisk::FrozenDisk(const QString &mountPoint, std::chrono::milliseconds patience)
    : m_fd(::open(QFile::encodeName(mountPoint).constData(), O_RDONLY | O_DIRECTORY)) {
    m_frozen = m_fd >= 0 && ::ioctl(m_fd, FIFREEZE, 0) == 0;
    if (m_frozen)
        m_thaw = std::thread([this, patience] {
            std::unique_lock lock(m_lock);
            // The predicate makes a Thaw that came before this wait count, and keeps a spurious
            // wake-up from thawing early.
            m_thawNow.wait_for(lock, patience, [this] { return m_thawed; });
            ::ioctl(m_fd, FITHAW, 0);
        });
}

// Returns only after the thread has made its thaw call. A second call finds nothing to join, and
// Frozen() stays true, as it tells whether the freeze took.
void FrozenDisk::Thaw() {
    {
        std::lock_guard lock(m_lock);
        m_thawed = true;
    }
    m_thawNow.notify_all();
    if (m_thaw.joinable())
        m_thaw.join();
}

FrozenDisk::~FrozenDisk() {
    // Joins the thread before the descriptor it uses is closed.
    Thaw();
    if (m_fd >= 0)
        ::close(m_fd);
}
