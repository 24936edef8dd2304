// What a test of saving looks at: the bytes of a file and every entry of a folder.
#pragma once

#include "platform/files/readable_file.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

// The file's bytes; empty when it can't be read.
QByteArray ReadAll(const QString &path);
bool WriteFile(const QString &path, const QByteArray &bytes);
// Every entry, hidden ones included, so that a stray temporary file shows.
QStringList Listing(const QString &folder);
// The path as the system takes it.
std::string Native(const QString &path);
// The permission bits of what is at path, not following a symlink; 0 when nothing is there.
unsigned ModeOf(const QString &path);

// A file held open for reading, as the take's journal is; the descriptor is -1 when it can't be.
class HeldFile : public ReadableFile {
public:
    explicit HeldFile(const QString &path);
    ~HeldFile() override;
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;
    int Descriptor() const noexcept override { return m_fd; }
    const std::string &Path() const noexcept override { return m_path; }

private:
    std::string m_path;
    int m_fd;
};
