// The words the window says of saving a take, wherever it asks about one: the box about a take
// left unsaved at the last run and the box about the take held when the window closes.
#pragma once

#include <QString>

// The choice that saves, and the name of the command itself.
inline const QString saveWord = QStringLiteral("保存");
inline const QString unsavedTakeTitle = QStringLiteral("未保存的录音");
