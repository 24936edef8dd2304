// What a file error says to the user, in the window's language: its cause in a few words, and what
// the system's error number means for a file being saved, in a sentence.
#pragma once

#include "platform/files/file_error.h"

#include <QString>

// The cause in a few words, as the bracket of a message shows it.
QString FileErrorCauseText(FileErrorCause cause);
// What the system's error number means for a file being saved: a read-only file system, no
// permission, a full disk, ... Numbers a save does not meet get a general sentence; the number
// itself is shown beside it.
QString FileErrorReasonText(int errorNumber);
