// The program's theme: a colour scheme for the frames and standard controls of every window,
// those open now and those made later.
#pragma once

#include <QColor>

struct ColourScheme {
    QColor frame;  // lines around frames, buttons and drop-downs
    QColor light;  // top of a button's face
    QColor face;   // bottom of a button's face
    QColor hover;  // a button's face under the mouse
    QColor pushed; // a button's face while it is held down
};

inline constexpr int firstColourScheme = 1;
inline constexpr int lastColourScheme = 3;

// The colours of scheme 1, 2 or 3.
ColourScheme ColourSchemeColours(int scheme);

// Removes the theme applied before, then applies scheme 1, 2 or 3; any other number only removes
// it. Window thread only.
void ApplyColourScheme(int scheme);
