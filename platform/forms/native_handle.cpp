/*
 * Relies on winId(), which, unlike internalWinId(), creates a missing platform window.
 */
#include "platform/forms/native_handle.h"

WId NativeHandle(QWidget &window) {
    return window.winId();
}
