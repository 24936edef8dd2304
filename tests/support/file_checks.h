// What a test of saving looks at: the bytes of a file and every entry of a folder.
#pragma once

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
