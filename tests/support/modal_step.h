// Drives a modal window the way a user would: the step runs from inside the window's own event
// loop once it is on screen.
#pragma once

#include <QWidget>

#include <functional>

// Runs step(window) as soon as a modal window other than `notThis` is the active modal one.
void OnNextModal(std::function<void(QWidget *)> step, QWidget *notThis = nullptr);
