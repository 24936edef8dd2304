#include "platform/forms/pixel_transport.h"

#include <cstdlib>

void SendPixelsOverTheConnection() {
    // The toolkit reads the variable once, when it connects to the display.
    ::setenv("QT_XCB_NO_MITSHM", "1", 0);
}
