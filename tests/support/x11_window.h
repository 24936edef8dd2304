// What a window manager and a user see of the windows on the test run's X server.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

// The mapped top-level windows of process pid whose title is exactly title.
QList<quintptr> VisibleWindows(qint64 pid, const QString &title);

// The names in the window's _NET_WM_STATE (what it asks of the window manager).
QStringList WindowStates(quintptr window);

// The colour of a pixel of the window as it stands on screen; invalid when it can't be read.
QColor WindowPixel(quintptr window, int x, int y);

// Sends the window a key press (a key named as X names it: "Escape", "Return"), straight to it
// whichever window holds the focus. False when the display can't be opened.
bool SendKeyPress(quintptr window, const char *key);

// Sends the window the close request that a window manager's close button sends
// (WM_PROTOCOLS / WM_DELETE_WINDOW). False when the display can't be opened.
bool RequestWindowClose(quintptr window);
