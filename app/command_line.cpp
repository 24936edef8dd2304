/*
 * Checks the arguments in two passes over one set of options. AnsweredWithoutAWindow parses the
 * raw argv before any application object exists and prints nothing; main uses its answer to choose
 * between a plain QCoreApplication and the full QApplication. AnswerCommandLine then parses the
 * application's own list, prints, and gives the exit code. Both must agree on what counts as
 * answered: a case known only to the second would be reached only after a display had been asked
 * for.
 */
#include "app/command_line.h"

#include "app/take_file_types.h"

#include <QCommandLineParser>

#include <cstdio>

namespace {

constexpr int exitAnswered = 0;
constexpr int exitRefused = 1;
// Names every type the save writes.
QString Description() {
    return QStringLiteral(
               "汀岚音频录音软件：从默认输入设备录音，暂停、继续、停止，保存为 %1 文件。\n"
               "Tinglan Recorder: records from the default input and saves the take as "
               "a %2 file.")
        .arg(TypeNamesListed(QStringLiteral("、"), QStringLiteral(" 或 ")),
             TypeNamesListed(QStringLiteral(", "), QStringLiteral(" or ")));
}
const QString seeHelp = QStringLiteral("可用的选项见 --help。\nSee --help for the options.\n");

// The options of the toolkit's application, which it reads and takes away itself once it has a
// display: taken here so that they are not refused, and not told in the usage.
struct ToolkitOption {
    const char *name;
    // Whether the next argument belongs to the option: if this were false for display, the ":0" of
    // "-display :0" would be left over as a positional argument and refused.
    bool takesValue;
};
constexpr ToolkitOption toolkitOptions[] = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"session", true},       {"display", true},
    {"geometry", true},      {"name", true},
    {"title", true},         {"visual", true},
    {"style", true},         {"stylesheet", true},
    {"reverse", false},      {"widgetcount", false},
    {"nograb", false},       {"dograb", false},
    {"sync", false},         {"testability", false},
};

void Print(std::FILE *stream, const QString &text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// The program's own options, and the toolkit's; the toolkit's are single-dash words.
struct Options {
    QCommandLineParser parser;
    // The text is looked up while Options is being built, so the toolkit's texts must be loaded
    // before the Options whose usage is printed.
    QCommandLineOption help{
        {QStringLiteral("h"), QStringLiteral("help")},
        // The toolkit's own words for its own help option, in its Chinese.
        QCoreApplication::translate("QCommandLineParser", "Displays help on commandline options.")};
    QCommandLineOption version{
        {QStringLiteral("v"), QStringLiteral("version")},
        QCoreApplication::translate("QCommandLineParser", "Displays version information.")};

    Options() {
        parser.setApplicationDescription(Description());
        // Reads "-style" as the one name style; the default mode would split it into the short
        // options s, t, y, l and e.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOption(help);
        parser.addOption(version);
        for (const ToolkitOption &toolkit : toolkitOptions) {
            QCommandLineOption option(QString::fromLatin1(toolkit.name));
            if (toolkit.takesValue)
                option.setValueName(QStringLiteral("value"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
    }
};

} // namespace

bool AnsweredWithoutAWindow(int argc, char *argv[]) {
    QStringList arguments;
    // argv[0] goes in too: the parser takes the first entry for the program's name and skips it.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    return !options.parser.parse(arguments) || options.parser.isSet(options.help) ||
           options.parser.isSet(options.version) || !options.parser.positionalArguments().isEmpty();
}

std::optional<int> AnswerCommandLine(const QCoreApplication &application) {
    Options options;
    QCommandLineParser &parser = options.parser;
    if (!parser.parse(application.arguments())) {
        Print(stderr, parser.errorText() + u'\n' + seeHelp);
        return exitRefused;
    }
    // Comes before the version and the stray words, so "--help foo" prints the usage and exits
    // with 0, while an unknown option beside --help has already been refused above.
    if (parser.isSet(options.help)) {
        Print(stdout, parser.helpText());
        return exitAnswered;
    }
    if (parser.isSet(options.version)) {
        Print(stdout, QCoreApplication::applicationName() + u' ' +
                          QCoreApplication::applicationVersion() + u'\n');
        return exitAnswered;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Print(stderr,
              QStringLiteral("未知参数：%1\n").arg(parser.positionalArguments().join(u' ')) +
                  seeHelp);
        return exitRefused;
    }
    return std::nullopt;
}
