// Which boot of the machine this is: the kernel's random id of the running boot, which changes at
// every start of the system, so that a file stamped with it tells whether the machine has been
// restarted (or lost its power) since it was written.
#pragma once

#include <string>

// The 32 lowercase hex digits of the running boot's id; empty when the system does not tell it.
std::string BootId();
