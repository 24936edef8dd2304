/*
 * Finds a program's file name by following its exe link under /proc, removing the mark of a
 * deleted file and cutting the folders off.
 */
#include "platform/executable_name.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {
constexpr std::string_view deletedMark = " (deleted)";
}

std::string FileNamePart(const std::string &path) {
    const auto slash = path.rfind('/');
    // A path that ends in '/' gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> ExecutableFileName(const std::string &process) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink("/proc/" + process + "/exe", error);
    if (error || target.empty())
        return std::nullopt;
    // The mark goes before the path is cut: "/opt/app (deleted)" becomes "/opt/app", then "app".
    if (target.ends_with(deletedMark))
        target.resize(target.size() - deletedMark.size());
    std::string name = FileNamePart(target);
    if (name.empty())
        return std::nullopt;
    return name;
}

std::string OwnExecutableName() {
    // Without /proc, the name the program was started under is the next best.
    return ExecutableFileName("self").value_or(FileNamePart(program_invocation_name));
}
