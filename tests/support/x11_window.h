// What a window manager does to a window on the test run's X server: ask it to close.
#pragma once

#include <QtGlobal>

// Sends the window the close request that a window manager's close button sends
// (WM_PROTOCOLS / WM_DELETE_WINDOW). False when the display can't be opened.
bool RequestWindowClose(quintptr window);
