#include "app/command_line.h"

#include <QCommandLineParser>

#include <cstdio>
#include <string_view>

namespace {

constexpr int exitAnswered = 0;
constexpr int exitRefused = 1;
const QString description = QStringLiteral(
    "汀岚音频录音软件：从默认输入设备录音，暂停、继续、停止，保存为 WAV 文件。\n"
    "Tinglan Recorder: records from the default input and saves the take as a WAV file.");

void Print(std::FILE *stream, const QString &text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

bool AsksForUsageOrVersion(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-h" || argument == "--help" || argument == "-?" ||
            argument == "--help-all" || argument == "-v" || argument == "--version")
            return true;
    }
    return false;
}

std::optional<int> AnswerCommandLine(const QCoreApplication &application) {
    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(application.arguments())) {
        Print(stderr, parser.errorText() + u'\n');
        return exitRefused;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        Print(stdout, parser.helpText());
        return exitAnswered;
    }
    if (parser.isSet(version)) {
        Print(stdout, QCoreApplication::applicationName() + u' ' +
                          QCoreApplication::applicationVersion() + u'\n');
        return exitAnswered;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Print(stderr,
              QStringLiteral("未知参数：%1\n").arg(parser.positionalArguments().join(u' ')));
        return exitRefused;
    }
    return std::nullopt;
}
