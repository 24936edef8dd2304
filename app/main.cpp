// The start routine: the toolkit, the main window and its message loop.
#include "app/command_line.h"
#include "app/main_window.h"

#include "platform/forms/display_access.h"
#include "platform/forms/pixel_transport.h"
#include "platform/forms/toolkit_texts.h"

#include <QApplication>

#include <cstdio>
#include <string>

namespace {

constexpr int exitNoDisplay = 1;
// The window speaks Chinese, and so do the toolkit's own dialogs, whatever the user's locale.
const QLocale windowLanguage(QLocale::Chinese, QLocale::China);

void NameTheProgram() {
    QCoreApplication::setApplicationName(QStringLiteral("tinglan-recorder"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TINGLAN_VERSION));
    LoadToolkitTexts(windowLanguage);
}

} // namespace

int main(int argc, char *argv[]) {
    // The usage, the version and a refusal need no display, and come before any word about one.
    if (AnsweredWithoutAWindow(argc, argv)) {
        QCoreApplication app(argc, argv);
        NameTheProgram();
        return AnswerCommandLine(app).value_or(0);
    }
    if (const std::string problem = DisplayProblem(argc, argv); !problem.empty()) {
        std::fputs(problem.c_str(), stderr);
        return exitNoDisplay;
    }
    SendPixelsOverTheConnection();
    QApplication app(argc, argv);
    NameTheProgram();
    if (const std::optional<int> answered = AnswerCommandLine(app))
        return *answered;
    QGuiApplication::setDesktopFileName(QStringLiteral("tinglan-recorder"));
    MainWindow window;
    emit window.created();
    window.show();
    app.exec();
    return 0;
}
