// The toolkit's own texts (the buttons of a message box, the save dialog's labels, the question
// before a file is replaced) in the window's language instead of the user's.
#pragma once

#include <QLocale>

// Installs the toolkit's translations for language and makes it the default locale, so that
// dates and numbers in the dialogs follow it too. False, with the toolkit's English left in place,
// when no translation for it is installed. Call once, after the application object exists and
// before any window is made; window thread only.
bool LoadToolkitTexts(const QLocale &language);
