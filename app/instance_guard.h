// The single-instance rule: is another copy of this program running?
#pragma once

#include "platform/process_list.h"

#include <cstdint>
#include <string>
#include <vector>

// This many processes under the program's own executable name, itself included, mean that
// another copy runs.
inline constexpr int copiesOfAnotherRun = 2;

// The processes from the second record on whose executable file name equals ownName, byte for
// byte; the first record is never looked at, and a record without a name equals only "".
int CountCopies(const ProcessList &processes, const std::string &ownName);

bool AnotherCopyRuns(const ProcessList &processes, const std::string &ownName);

// The process ids of the records that CountCopies counts, but for ownId: the copies whose window
// a second start brings to the front.
std::vector<std::uint32_t> OtherCopies(const ProcessList &processes, const std::string &ownName,
                                       std::uint32_t ownId);
