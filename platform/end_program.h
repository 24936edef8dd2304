// Ends the program at once with an exit code.
#pragma once

// Flushes the output streams and ends the process through the C++ exit steps (handlers
// registered with atexit, static objects). Objects on the stack are not destroyed, so call it
// only while nothing unsaved is held. Does not return.
[[noreturn]] void EndProgram(int exitCode);
