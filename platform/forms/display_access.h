// Whether the window can be shown at all: the toolkit ends the program with an abort when it
// finds no display, so the start routine asks first and says what is missing instead.
#pragma once

#include <string>

// Chooses the toolkit's X11 platform, unless the user chose another, and tries the display it
// will use (DISPLAY, or the -display argument). Empty when the window can be shown; otherwise
// what the program needs, for the terminal. Call before the application object exists.
std::string DisplayProblem(int argc, char *argv[]);
