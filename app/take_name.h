// The name the save dialog offers for a take: 录音 and the moment it was begun, which sorts takes
// by time and which every file system takes (no colons).
#pragma once

#include <QDateTime>
#include <QString>

// "录音 2026-12-21 20-15-03.wav", in the local time of the moment.
QString TakeFileName(const QDateTime &startedAt);
