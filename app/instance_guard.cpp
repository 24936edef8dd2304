/*
 * Matches process records by executable name, both to count the running copies and to list the ids
 * of the others.
 */
#include "app/instance_guard.h"

namespace {
bool IsCopy(const ProcessRecord &record, const std::string &ownName) {
    return record.exeFile.value_or(std::string()) == ownName;
}
} // namespace

int CountCopies(const ProcessList &processes, const std::string &ownName) {
    int copies = 0;
    for (std::size_t i = 1; i < processes.size(); ++i) {
        if (IsCopy(processes[i], ownName))
            ++copies;
    }
    return copies;
}

bool AnotherCopyRuns(const ProcessList &processes, const std::string &ownName) {
    return CountCopies(processes, ownName) >= copiesOfAnotherRun;
}

std::vector<std::uint32_t> OtherCopies(const ProcessList &processes, const std::string &ownName,
                                       std::uint32_t ownId) {
    std::vector<std::uint32_t> others;
    // Starts at 1 as CountCopies does, so that both look at the same records; a list of none or
    // one gives an empty result.
    for (std::size_t i = 1; i < processes.size(); ++i) {
        if (IsCopy(processes[i], ownName) && processes[i].processId != ownId)
            others.push_back(processes[i].processId);
    }
    return others;
}
