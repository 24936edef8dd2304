/*
 * Builds the process list by walking /proc and parsing the stat file of each entry whose name is a
 * number. TakeProcessList reads that text whole, has ParseProcessStat fill in the numbers, then
 * adds the executable's name and sorts by id. Processes come and go during the walk, so the list
 * isn't a snapshot of a single instant.
 */
#include "platform/process_list.h"

#include <unistd.h>

#include "platform/executable_name.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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
    // The whole name must be a number that fits 32 bits: "123" passes, while "self" and "12a" are
    // other entries of /proc.
    if (error != std::errc() || last != end || entry.empty())
        return std::nullopt;
    return pid;
}

// A /proc file tells no size: it is read until the end comes.
bool ReadWhole(const std::filesystem::path &path, std::string &text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A signal came before any byte was read; nothing is lost by reading again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::close(fd);
            // Zero is the end of the file. A negative result is a failure, as when the process
            // ends between open and read, and text may then hold only part of the file.
            return got == 0;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

// The words of text, split at white space.
std::vector<std::string_view> Words(std::string_view text) {
    // The words are views into text's storage, so the caller must keep that alive while using
    // them.
    constexpr std::string_view space = " \t\n";
    std::vector<std::string_view> words;
    for (std::size_t at = text.find_first_not_of(space); at != std::string_view::npos;) {
        const std::size_t end = text.find_first_of(space, at);
        // When the last word runs to the end of text, end is npos, and substr cuts the oversized
        // length to what is left.
        words.push_back(text.substr(at, end - at));
        at = end == std::string_view::npos ? end : text.find_first_not_of(space, end);
    }
    return words;
}

} // namespace

bool ParseProcessStat(const std::string &stat, ProcessRecord &record) {
    // The command name may hold spaces and parentheses itself: the fields start after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    const std::vector<std::string_view> fields = Words(std::string_view(stat).substr(close + 1));
    const auto number = [&fields](int field, std::int64_t &value) {
        // The state, field 3, is index 0, so the priority, field 18, is fields[15].
        const auto at = static_cast<std::size_t>(field - stateField);
        if (at >= fields.size())
            return false;
        const std::string_view text = fields[at];
        const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() && last == text.data() + text.size();
    };
    std::int64_t parent = 0, priority = 0, threads = 0;
    // All three numbers are parsed before record is touched, so a false return leaves it
    // unchanged. Only the priority may be negative, as it is for real-time processes.
    if (!number(parentField, parent) || !number(priorityField, priority) ||
        !number(threadsField, threads) || parent < 0 || threads < 0)
        return false;
    record.parentProcessId = static_cast<std::uint32_t>(parent);
    record.basePriority = static_cast<std::int32_t>(priority);
    record.threadCount = static_cast<std::uint32_t>(threads);
    return true;
}

std::uint32_t OwnProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

ProcessList TakeProcessList() {
    ProcessList list;
    std::error_code error;
    // With the error code, a /proc that can't be opened is reported here instead of thrown.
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
    // Directory iteration has no specified order, so the ascending ids come from this sort.
    std::sort(list.begin(), list.end(), [](const ProcessRecord &a, const ProcessRecord &b) {
        return a.processId < b.processId;
    });
    return list;
}
