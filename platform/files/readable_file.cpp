// Reading a held file back by offset.
#include "platform/files/readable_file.h"

#include "platform/files/file_error.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

std::size_t ReadableFile::ReadAt(std::uint64_t offset, void *data, std::size_t bytes) const {
    auto *next = static_cast<unsigned char *>(data);
    std::size_t got = 0;
    // pread may return less than asked before the end of the file, so each pass asks for the rest:
    // of 100 bytes, after 60 arrive, 40 are requested at offset + 60.
    while (got < bytes) {
        const ssize_t read = ::pread(Descriptor(), next + got, bytes - got, off_t(offset + got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            throw FileError(FileError::CauseOf(errno),
                            std::error_code(errno, std::system_category()), Path());
        // Zero means end of file; without this break the loop would never end.
        if (read == 0)
            break;
        got += std::size_t(read);
    }
    return got;
}
