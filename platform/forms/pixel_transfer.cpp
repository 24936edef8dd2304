#include "platform/forms/pixel_transfer.h"

#include <QByteArray>
#include <QtGlobal>

namespace {
// The toolkit's own switch for its X11 backing store.
constexpr char noSharedMemory[] = "QT_XCB_NO_MITSHM";
} // namespace

void SendPixelsOverConnection() {
    if (!qEnvironmentVariableIsSet(noSharedMemory))
        qputenv(noSharedMemory, QByteArrayLiteral("1"));
}
