// A take's sound saved from the window: as the type its file's ending names, on a thread of its
// own, with the progress dialog over the window when the save takes a while. Window thread only.
#pragma once

#include "capture/take_sound.h"

#include <QString>

class QWidget;

// True once the file is in place; false when the user cancelled it, and then no file is left
// and what the path held is as it was. A file that can't be written is a FileError, as SaveTake
// raises it.
bool SaveWithProgress(QWidget *window, const CTakeSound &sound, const QString &path);
