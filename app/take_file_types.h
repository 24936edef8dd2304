// The types a take is saved as, in the words of the window and the command line, all made from
// the one table of take_file.h.
#pragma once

#include "capture/take_file.h"

#include <QString>

// The save dialog's list of types: "description|*.ending" for each, in the table's order.
QString SaveDialogFilter();
// The ending of the type the dialog offers first, as its pattern: "*.wav".
QString FirstSavePattern();
// The name a save tells: "WAV", "FLAC", "Opus".
QString TypeNameOf(TakeFileType type);
// Every type's name in a sentence: the names joined by comma, the last one by lastJoin
// ("WAV、FLAC 或 Opus" with "、" and " 或 ").
QString TypeNamesListed(const QString &comma, const QString &lastJoin);
