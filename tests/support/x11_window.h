// What a window manager and a user see of the windows on the test run's X server.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <QPoint>
#include <QRect>

// The mapped client windows of process pid whose title is exactly title: children of the root
// window, or inside the frames of a window manager.
QList<quintptr> VisibleWindows(qint64 pid, const QString &title);
// Every mapped client window of process pid, whatever its title.
QList<quintptr> VisibleWindows(qint64 pid);

// The names in the window's _NET_WM_STATE (what it asks of the window manager, and what one that
// runs says of it).
QStringList WindowStates(quintptr window);

// The names in the window's _NET_WM_ALLOWED_ACTIONS: what the window manager lets the user do
// with it (minimise, maximise, resize, close, ...). Empty where no window manager runs.
QStringList AllowedActions(quintptr window);

// The window's _MOTIF_WM_HINTS (flags, functions, decorations, ...): the buttons and functions
// it asks the window manager for. Empty when it has none.
QList<long> MotifHints(quintptr window);

// True while the window manager keeps the window minimised (WM_STATE IconicState).
bool IsIconic(quintptr window);

// Asks the window manager to minimise the window, as its minimise button does.
bool Minimise(quintptr window);

// The window that holds the keyboard focus: 0 for none, 1 for "the one under the pointer".
quintptr FocusedWindow();

// True when the keyboard focus is on the window or inside it.
bool HasFocus(quintptr window);

// True when no mapped window that overlaps the window is stacked above it (above its frame, if
// it has one).
bool IsOnTop(quintptr window);

// Where the window's top-left corner lies on the screen.
QPoint ScreenPosition(quintptr window);

// The window's frame on the screen: its window manager's frame, or the window itself.
QRect FrameGeometry(quintptr window);

// The window's title (_NET_WM_NAME).
QString WindowTitle(quintptr window);

// The window as the screen shows it, with its window manager's frame if it has one; null when it
// can't be read.
QImage ScreenShot(quintptr window);

// The colour of a pixel of the window as it stands on screen; invalid when it can't be read.
QColor WindowPixel(quintptr window, int x, int y);

// Sends the window a key press (a key named as X names it: "Escape", "Return"), straight to it
// whichever window holds the focus. False when the display can't be opened.
bool SendKeyPress(quintptr window, const char *key);

// A mapped window of the test's own, from another client: it takes the focus and covers the
// whole screen until destroyed.
class DecoyWindow {
public:
    DecoyWindow();
    ~DecoyWindow();
    DecoyWindow(const DecoyWindow &) = delete;
    DecoyWindow &operator=(const DecoyWindow &) = delete;

    quintptr id() const { return m_window; }
    // Gives it the focus again (with no window manager, straight from the X server).
    void takeFocus();

private:
    void *m_display = nullptr;
    quintptr m_window = 0;
};

// Sends the window the close request that a window manager's close button sends
// (WM_PROTOCOLS / WM_DELETE_WINDOW). False when the display can't be opened.
bool RequestWindowClose(quintptr window);
