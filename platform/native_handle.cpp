/*
 * Asking for the id makes Qt create the native window if none exists yet.
 */
#include "platform/native_handle.h"

WId NativeHandle(QWidget &window) {
    return window.winId();
}
