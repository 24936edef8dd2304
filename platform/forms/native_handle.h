// The platform window handle of a window.
#pragma once

#include <QWidget>

// Makes the window's platform window when it has none yet; window thread only.
WId NativeHandle(QWidget &window);
