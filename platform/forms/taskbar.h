// Keeps a window's button off the desktop's taskbar.
#pragma once

#include <QWidget>

// Asks the window manager to leave the window off the taskbar (and the pager). Call it after the
// platform window exists and before it is first shown; does nothing off X11. Window thread only.
void KeepOffTaskbar(QWidget &window);
