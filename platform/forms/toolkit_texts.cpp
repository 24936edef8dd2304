#include "platform/forms/toolkit_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {
// The toolkit's translations of its base module: widgets, dialogs, the command line parser.
const QString toolkitCatalogue = QStringLiteral("qtbase");
} // namespace

bool LoadToolkitTexts(const QLocale &language) {
    QLocale::setDefault(language);
    // Owned by the application, which keeps it for as long as the program runs.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(language, toolkitCatalogue, QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
