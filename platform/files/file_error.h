// The error raised when a file can't be created, written, flushed or put in place.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

enum class FileErrorCause {
    NotFound,           // the file does not exist
    BadPath,            // a folder on the path does not exist, or the name is not valid
    AccessDenied,       // no right to write there, or a read-only file
    ReadOnlyFileSystem, // the file system is mounted read-only
    SharingViolation,   // the file is busy
    TooManyOpenFiles,
    DiskFull,
    TooLarge, // more than the file format can describe
    Other,
};

class FileError : public std::runtime_error {
public:
    // code is the system's error code (errno in the system category); path the file's full path.
    FileError(FileErrorCause cause, std::error_code code, std::string path);

    FileErrorCause cause() const noexcept { return m_cause; }
    std::error_code code() const noexcept { return m_code; }
    const std::string &path() const noexcept { return m_path; }

    // The cause sorted from a system error number.
    static FileErrorCause CauseOf(int errorNumber);
    // The cause in a few words of English, for what() and logs; the window's texts say it to the
    // user in the window's language (platform/forms/file_error_text.h).
    static const char *Describe(FileErrorCause cause);

private:
    FileErrorCause m_cause;
    std::error_code m_code;
    std::string m_path;
};
