// The program on a command line: its usage and its version, which need neither a window nor a
// display, and a refusal of what it does not take.
#pragma once

#include <QCoreApplication>

#include <optional>

// True when the arguments ask for the usage or the version.
bool AsksForUsageOrVersion(int argc, char *argv[]);

// Reads the application's arguments and prints the usage, the version, or what is wrong with
// them. The exit code when the program ends there; nothing when the window should open.
std::optional<int> AnswerCommandLine(const QCoreApplication &application);
