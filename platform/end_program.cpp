/*
 * Flushes the open output streams, then leaves through std::exit.
 */
#include "platform/end_program.h"

#include <cstdio>
#include <cstdlib>

void EndProgram(int exitCode) {
    std::fflush(nullptr);
    std::exit(exitCode);
}
