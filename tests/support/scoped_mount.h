// A mount made for one test case and undone when it ends: a small tmpfs, or a file bound over
// itself. Call PrivateMounts() first, so that a crashed case leaves nothing mounted behind it.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class ScopedMount {
public:
    // Gives this process mounts of its own, which vanish with it. False when it may not.
    static bool PrivateMounts();
    // nullptr when this process may not mount.
    static std::unique_ptr<ScopedMount> Tmpfs(const QString &folder, const char *size);
    static std::unique_ptr<ScopedMount> BindOverItself(const QString &path);
    ~ScopedMount();
    ScopedMount(const ScopedMount &) = delete;
    ScopedMount &operator=(const ScopedMount &) = delete;

    // bind: MS_BIND for a mount made by BindOverItself.
    bool MakeReadOnly(unsigned long bind = 0);

private:
    explicit ScopedMount(const QString &path);
    QByteArray m_path;
};
