/*
 * Turns alpha into Qt's 0.0 to 1.0 opacity (51 gives 0.2) and sets it on the handle's top-level
 * window.
 */
#include "platform/forms/window_translucency.h"

#include <QWidget>

void SetWindowTranslucency(WId handle, int alpha) {
    QWidget *window = QWidget::find(handle);
    if (window == nullptr)
        return;
    if (alpha < 0 || alpha > opaqueAlpha)
        alpha = opaqueAlpha;
    window->window()->setWindowOpacity(static_cast<double>(alpha) / opaqueAlpha);
}
