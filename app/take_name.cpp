/*
 * Writes the moment's local time into a fixed name pattern.
 */
#include "app/take_name.h"

namespace {
const QString takeNameFormat = QStringLiteral("录音 %1.wav");
// Takes begun within the same second share a name.
const QString startedAtFormat = QStringLiteral("yyyy-MM-dd HH-mm-ss");
} // namespace

QString TakeFileName(const QDateTime &startedAt) {
    return takeNameFormat.arg(startedAt.toLocalTime().toString(startedAtFormat));
}
