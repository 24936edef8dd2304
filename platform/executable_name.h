// The file name of a process's executable, read from the link /proc/<process>/exe.
#pragma once

#include <optional>
#include <string>

// The part after the last '/' of the link's target, without the " (deleted)" the system adds
// once the file has been removed or replaced. None when the link can't be read (another user's
// process, a kernel thread, a process that has ended). process: a process id, or "self".
std::optional<std::string> ExecutableFileName(const std::string &process);

// The part after the last '/' of a path; the whole path when it has none.
std::string FileNamePart(const std::string &path);

// The file name of this program's own executable.
std::string OwnExecutableName();
