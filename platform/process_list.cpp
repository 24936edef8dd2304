#include "platform/process_list.h"

#include "platform/executable_name.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

namespace {

// Fields of /proc/<pid>/stat after the command name in parentheses, counted from the state (3).
constexpr int stateField = 3;
constexpr int parentField = 4;
constexpr int priorityField = 18;
constexpr int threadsField = 20;

std::optional<std::uint32_t> ProcessIdOf(const std::string &entry) {
    std::uint32_t pid = 0;
    const char *end = entry.data() + entry.size();
    const auto [last, error] = std::from_chars(entry.data(), end, pid);
    if (error != std::errc() || last != end || entry.empty())
        return std::nullopt;
    return pid;
}

bool ReadWhole(const std::filesystem::path &path, std::string &text) {
    std::ifstream file(path);
    if (!file)
        return false;
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

} // namespace

bool ParseProcessStat(const std::string &stat, ProcessRecord &record) {
    // The command name may hold spaces and parentheses itself: the fields start after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream words(stat.substr(close + 1));
    const std::vector<std::string> fields{std::istream_iterator<std::string>(words),
                                          std::istream_iterator<std::string>()};
    const auto number = [&fields](int field, std::int64_t &value) {
        const auto at = static_cast<std::size_t>(field - stateField);
        if (at >= fields.size())
            return false;
        const std::string &text = fields[at];
        const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && last == text.data() + text.size();
    };
    std::int64_t parent = 0, priority = 0, threads = 0;
    if (!number(parentField, parent) || !number(priorityField, priority) ||
        !number(threadsField, threads) || parent < 0 || threads < 0)
        return false;
    record.parentProcessId = static_cast<std::uint32_t>(parent);
    record.basePriority = static_cast<std::int32_t>(priority);
    record.threadCount = static_cast<std::uint32_t>(threads);
    return true;
}

ProcessList TakeProcessList() {
    ProcessList list;
    std::error_code error;
    std::filesystem::directory_iterator proc("/proc", error);
    if (error)
        return list;
    for (const auto &entry : proc) {
        const std::string name = entry.path().filename().string();
        const auto pid = ProcessIdOf(name);
        if (!pid)
            continue;
        ProcessRecord record;
        record.processId = *pid;
        std::string stat;
        if (!ReadWhole(entry.path() / "stat", stat) || !ParseProcessStat(stat, record))
            continue; // ended meanwhile
        record.exeFile = ExecutableFileName(name);
        list.push_back(std::move(record));
    }
    std::sort(list.begin(), list.end(), [](const ProcessRecord &a, const ProcessRecord &b) {
        return a.processId < b.processId;
    });
    return list;
}
