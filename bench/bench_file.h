// A source file of a bench's take, held open by path as a journal's file is.
#pragma once

#include "platform/files/readable_file.h"

#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

class BenchFile : public ReadableFile {
public:
    explicit BenchFile(std::string path)
        : m_path(std::move(path))
        , m_fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~BenchFile() override { ::close(m_fd); }
    BenchFile(const BenchFile &) = delete;
    BenchFile &operator=(const BenchFile &) = delete;
    int Descriptor() const noexcept override { return m_fd; }
    const std::string &Path() const noexcept override { return m_path; }

private:
    std::string m_path;
    int m_fd;
};
