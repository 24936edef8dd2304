// The focus goes back to the window that had it when one of the program's dialogs or message
// boxes closes. Without this it stays wherever the window manager puts it, and with no window
// manager nowhere at all: Esc and the keyboard would reach nothing until the user clicked.
#pragma once

#include <QWidget>

// From now on, each dialog or message box of the program (the toolkit's own questions included)
// notes, as it is shown, the window that has the focus, or else the program's first window on
// screen that is not a dialog; when it is hidden that window gets the focus back if it is still
// shown. Installing it again does nothing. Window thread only, once the application exists.
void ReturnFocusAfterDialogs();

// Raises the window and gives it the keyboard focus, asking the window manager where one runs.
void TakeFocus(QWidget &window);
