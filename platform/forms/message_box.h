// A message box with no owner window, modal for the whole program. Once it has gone, the focus is
// back on the window that had it (platform/forms/focus_return.h).
#pragma once

#include <QString>

// The buttons and icon of a message box.
enum MessageBoxCode : int {
    MessageOk = 0,             // one OK button and no icon
    MessageOkErrorIcon = 0x10, // one OK button and the error icon
};

inline constexpr int MessageBoxOkPressed = 1;

// Shows the box and returns once the user has dismissed it, however that was done. A code this
// program does not know shows as MessageOk. Window thread only.
int MessageBox(const QString &text, int code, const QString &title);
