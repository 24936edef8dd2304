// The main window of a copy of the program that is already running, found on the X server and
// brought to the front: what a user who starts the program again is looking for.
#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

// Marks the window as the program's main window, for a later copy to find (WM_WINDOW_ROLE).
// Call once its platform window exists; does nothing off X11. Window thread only.
void MarkAsMainWindow(QWidget &window);

// Brings the marked main windows of these processes, on this display and from this machine, to
// the front: restored if minimised, raised and given the keyboard focus. A window manager that
// runs is asked as a taskbar would ask it; without one the X server is told directly. The number
// of windows brought; 0 when none was found or there is no display. Any thread; needs no
// application object.
int BringMainWindowsToFront(const std::vector<std::uint32_t> &processIds);
