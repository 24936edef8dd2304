// The program on a command line: its usage and its version, which need neither a window nor a
// display, and a refusal of what it does not take. The toolkit's own options (-display, -style,
// -platform, ...) are taken and left to the toolkit.
#pragma once

#include <QCoreApplication>

#include <optional>

// True when the arguments are answered on the command line alone: they ask for the usage or the
// version, or hold something the program does not take. Needs no application object.
bool AnsweredWithoutAWindow(int argc, char *argv[]);

// Reads the application's arguments and prints the usage, the version, or what is wrong with
// them. The exit code when the program ends there; nothing when the window should open.
std::optional<int> AnswerCommandLine(const QCoreApplication &application);
