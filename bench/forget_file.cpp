/*
 * Evicts the file's cached pages, unlinks it, then flushes all pending writes.
 */
#include "bench/forget_file.h"

#include <fcntl.h>
#include <unistd.h>

void Forget(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open skips just the eviction.
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    ::unlink(path.c_str());
    ::sync();
}
