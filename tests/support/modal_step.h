// Drives a modal window the way a user would: the step runs from inside the window's own event
// loop once it is on screen; and in a save dialog, the list of types walked with the keys.
#pragma once

#include <QWidget>

#include <functional>

// Runs step(window) as soon as a modal window other than `notThis` is the active modal one.
void OnNextModal(std::function<void(QWidget *)> step, QWidget *notThis = nullptr);

// In a save dialog, chooses the type of the filter's entry (0: the first) with the keys, as a
// user walks its closed list, then gives the name field the focus again.
void ChooseFileType(QWidget *dialog, int entry);
