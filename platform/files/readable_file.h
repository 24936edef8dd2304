// A file this process reads back while it holds it: its descriptor stays open for as long as the
// object lives. Reads go by offset (pread), which moves nothing that another thread relies on,
// so any thread may read while another writes the file. Failures are FileError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ReadableFile {
public:
    virtual ~ReadableFile() = default;

    // Open for reading for the object's whole life.
    virtual int Descriptor() const noexcept = 0;
    virtual const std::string &Path() const noexcept = 0;

    // Reads up to bytes from offset; fewer only at the end of the file.
    std::size_t ReadAt(std::uint64_t offset, void *data, std::size_t bytes) const;
};
