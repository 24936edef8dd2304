// The running processes, read from /proc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ProcessRecord {
    std::uint32_t processId = 0;
    // The file name of the executable, whole (never the 15-character command name); none when
    // it can't be had.
    std::optional<std::string> exeFile;
    std::uint32_t moduleId = 0; // the system has no such thing: always 0
    std::uint32_t parentProcessId = 0;
    std::int32_t basePriority = 0; // the kernel's priority (20 + nice for ordinary processes)
    std::uint32_t threadCount = 0;
};

using ProcessList = std::vector<ProcessRecord>;

// Every process in ascending process id. A process that ends while the list is read is left
// out; an unreadable /proc gives an empty list.
ProcessList TakeProcessList();

// This process's own id, as the list gives it.
std::uint32_t OwnProcessId();

// Fills parent, priority and thread count from the text of /proc/<pid>/stat. False when the
// text is not of that form.
bool ParseProcessStat(const std::string &stat, ProcessRecord &record);
