// What the window asks of the window manager's title bar: a close button and its menu, and
// nothing to minimise, maximise or resize with.
#pragma once

#include <QWidget>

// Writes the window's Motif hints: move and close, a border, a title and the window menu. The
// toolkit's own hints also ask for resizing, which a window of fixed size can't do. Call after
// the platform window exists and before it is first shown; does nothing off X11. Window thread
// only.
void AskForCloseButtonOnly(QWidget &window);
