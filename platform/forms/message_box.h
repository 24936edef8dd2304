// A message box with no owner window, modal for the whole program. Once it has gone, the focus is
// back on the window that had it (platform/forms/focus_return.h).
#pragma once

#include <QString>
#include <QStringList>

// The buttons and icon of a message box.
enum MessageBoxCode : int {
    MessageOk = 0,             // one OK button and no icon
    MessageOkErrorIcon = 0x10, // one OK button and the error icon
};

inline constexpr int MessageBoxOkPressed = 1;

// Shows the box and returns once the user has dismissed it, however that was done. A code this
// program does not know shows as MessageOk. Window thread only.
int MessageBox(const QString &text, int code, const QString &title);

// The answer of a box that was closed (Esc, or its window's close button) with no button chosen.
inline constexpr int MessageBoxClosed = -1;

// Asks a question with a button for each choice, the first the default (Return), no owner window,
// modal for the whole program; with a text for `cancel`, a last button that answers as Esc does.
// The index of the button chosen, or MessageBoxClosed. Window thread only.
int MessageBoxChoice(const QString &text, const QString &title, const QStringList &choices,
                     const QString &cancel = {});
