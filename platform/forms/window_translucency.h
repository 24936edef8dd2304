// Makes a whole window translucent with a constant opacity.
#pragma once

#include <qwindowdefs.h>

inline constexpr int opaqueAlpha = 255;

// alpha: 0 (invisible) to 255 (opaque); a value outside that range counts as 255. A handle that
// names no window of this program does nothing. Window thread only.
void SetWindowTranslucency(WId handle, int alpha);
