#include "app/instance_guard.h"

int CountCopies(const ProcessList &processes, const std::string &ownName) {
    int copies = 0;
    for (std::size_t i = 1; i < processes.size(); ++i) {
        if (processes[i].exeFile.value_or(std::string()) == ownName)
            ++copies;
    }
    return copies;
}

bool AnotherCopyRuns(const ProcessList &processes, const std::string &ownName) {
    return CountCopies(processes, ownName) >= copiesOfAnotherRun;
}
