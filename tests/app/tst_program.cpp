// The program as the user starts it: a real process on an X server, with and without a window
// manager, and on a command line without one; killed as a crash would end it.
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/private_display.h"
#include "tests/support/private_system_bus.h"
#include "tests/support/pulse_source.h"
#include "tests/support/x11_window.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <utility>

namespace {

const QString mainTitle = QStringLiteral("汀岚音频录音软件");
const QString duplicateTitle = QStringLiteral("重复提醒：");
const QString saveDialogTitle = QStringLiteral("另存为"); // the toolkit's own "Save As"
constexpr int windowWaitMs = 30000;
constexpr int exitWaitMs = 30000;
const QPoint saveButtonCentre(368 + 40, 298 + 10); // in the client area, from the form
const QPoint recordButtonCentre(8 + 40, 298 + 10);
const QRect chartArea(7 + 10, 50 + 10, 490 - 20, 190 - 20); // inside the frame that shows it
// The chart's middle row, where silence lies: row 94 of its 189, the chart 51 rows down.
constexpr int silenceRow = 51 + 94;
const QPoint channelsListCentre(220 + 50, 25 + 10);
const QPoint ratesListCentre(330 + 50, 25 + 10);
const QPoint pauseButtonCentre(98 + 40, 298 + 10);
const QPoint stopButtonCentre(278 + 40, 298 + 10);
const QPoint continueButtonCentre(188 + 40, 298 + 10);
const QString keptAwake = QStringLiteral("sleep:idle|汀岚音频录音软件|正在录音|block");
const QString leftTakeTitle = QStringLiteral("未保存的录音");
const QString closeQuestionTitle = leftTakeTitle; // the question before a take ends
const QString elapsedPrefix = QStringLiteral("已经录制时间(秒):");
constexpr int rate = 44100;
constexpr int frameBytes = 4;
constexpr qsizetype alsaSourceBytes = 16 << 20;

// Motif hints: the functions and decorations words, and their minimise and maximise bits.
constexpr int motifFunctions = 1;
constexpr int motifDecorations = 2;
constexpr long motifFunctionResize = 1L << 1;
constexpr long motifFunctionMinimise = 1L << 3;
constexpr long motifFunctionMaximise = 1L << 4;
constexpr long motifDecorationMinimise = 1L << 5;
constexpr long motifDecorationMaximise = 1L << 6;

QList<quintptr> WindowsOf(const QProcess &program, const QString &title) {
    return VisibleWindows(program.processId(), title);
}

// The program's window with that title once it is on screen; 0 when it did not come.
quintptr WaitForWindow(const QProcess &program, const QString &title) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < windowWaitMs && program.state() == QProcess::Running) {
        const QList<quintptr> windows = WindowsOf(program, title);
        if (!windows.isEmpty())
            return windows.first();
        QThread::msleep(50);
    }
    return 0;
}

QString Describe(const QProcess &program) {
    return QStringLiteral("state %1, exit code %2, duplicate boxes %3")
        .arg(program.state())
        .arg(program.exitCode())
        .arg(WindowsOf(program, duplicateTitle).size());
}

bool EndedWithZero(QProcess &program) {
    if (!program.waitForFinished(exitWaitMs))
        return false;
    return program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
}

// The question before the program ends a take, once it shows: the box with its title.
quintptr WaitForQuestion(const QProcess &program) {
    return WaitForWindow(program, closeQuestionTitle);
}

// Lets the take that the question is about go: 不保存, a Tab from the default 保存, as a user
// with the keyboard does.
bool AnswerNotToSave(quintptr question) {
    QThread::msleep(300); // the box takes the focus as it shows
    return SendKeyPress(question, "Tab") && SendKeyPress(question, "Return");
}

// Once the program has been asked to close: lets a take it asks about go, and waits for it to end.
bool EndedLettingTheTakeGo(QProcess &program) {
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(exitWaitMs)) {
        if (program.waitForFinished(50))
            return program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
        const QList<quintptr> asked = WindowsOf(program, closeQuestionTitle);
        if (!asked.isEmpty())
            return AnswerNotToSave(asked.first()) && EndedWithZero(program);
    }
    return false;
}

// The keyboard and the mouse as the user has them: through the X server's test extension, so a
// key goes to whichever window holds the focus, and only there.
bool Xdotool(const QStringList &arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

bool PressKey(const char *key) {
    return Xdotool({QStringLiteral("key"), QString::fromLatin1(key)});
}

bool ClickAt(QPoint screen) {
    return Xdotool({QStringLiteral("mousemove"), QString::number(screen.x()),
                    QString::number(screen.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// Out of every window's way: with no window manager a key would otherwise go to the window under
// the pointer, focused or not.
bool PointerAway() {
    return Xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
}

void Keys(const QStringList &keys) {
    QVERIFY(Xdotool(QStringList{"key", "--delay", "50"} + keys));
    QThread::msleep(500); // for the program to take them in
}

// The seconds the caption shows; -1 when it shows no time.
double CaptionSeconds(quintptr window) {
    const QString title = WindowTitle(window);
    if (!title.startsWith(elapsedPrefix))
        return -1;
    bool ok = false;
    const double seconds = title.mid(elapsedPrefix.size()).toDouble(&ok);
    return ok ? seconds : -1;
}

// Waits until the program shows exactly `count` windows: a drop-down's list is a window of its
// own, and keys typed before it is up, or a click while it is still up, go astray.
bool WaitForWindowCount(const QProcess &program, int count) {
    QElapsedTimer clock;
    clock.start();
    while (VisibleWindows(program.processId()).size() != count) {
        if (clock.hasExpired(windowWaitMs))
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Opens a drop-down with a click and walks its list with the keys, as a user does.
void PickFromList(const QProcess &program, quintptr window, QPoint list, const QStringList &keys) {
    QVERIFY(ClickAt(ScreenPosition(window) + list));
    QVERIFY2(WaitForWindowCount(program, 2), "the list did not open");
    Keys(keys);
    QVERIFY2(WaitForWindowCount(program, 1), "the list did not close");
}

enum class Source { Pulse, FilePlugin };
enum class Ending {
    KilledRecording,
    KilledThenListened,
    KilledPaused,
    KilledStopped,
    ClosedNotSaved,
    Saved
};

} // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void closingEndsWithZero_data();
    void closingEndsWithZero();
    void aSecondCopyShowsTheBoxAndEnds();
    void commandLine_data();
    void commandLine();
    void focusedWhenItOpens_data() { managers(); }
    void focusedWhenItOpens();
    void focusedAgainAfterTheSaveDialog_data() { managers(); }
    void focusedAgainAfterTheSaveDialog();
    void titleBarOffersNoMinimiseOrMaximise_data();
    void titleBarOffersNoMinimiseOrMaximise();
    void aSecondStartBringsTheWindowBack_data();
    void aSecondStartBringsTheWindowBack();
    void closingAsksAboutTheTake_data() { allManagers(); }
    void closingAsksAboutTheTake();
    void theFirstSaveGoesToTheMusicFolder_data() { allManagers(); }
    void theFirstSaveGoesToTheMusicFolder();
    void screenshotForTheSoftwareCentre();
    void aTakeLeftUnsavedIsOfferedAtTheNextStart_data();
    void aTakeLeftUnsavedIsOfferedAtTheNextStart();
    void keptAwakeOnlyWhileRecording();

private:
    // Types path into the program's save dialog once it shows, and waits for the file.
    void SaveThroughTheDialog(QProcess &program, const QString &path);
    void managers();
    void allManagers();
    // A display of the test's own, with openbox on it if asked for; DISPLAY points at it until
    // the test function ends.
    bool UsePrivateDisplay(bool withManager, const QString &manager = QStringLiteral("openbox"));
    QProcess *Launch(const QString &program, const QStringList &arguments = {});

    // Under the build folder: other runs on this machine may clear /tmp meanwhile.
    QTemporaryDir m_dir{QDir::current().filePath(QStringLiteral("program-XXXXXX"))};
    QString m_program;     // the program under a name no other copy on this machine has
    QString m_otherFolder; // the same program under the same name, elsewhere
    QList<QProcess *> m_running;
    QByteArray m_testState; // the test's own state folder, which no copy of the program shares
    int m_launches = 0;
    QByteArray m_runDisplay;
    std::unique_ptr<PrivateDisplay> m_display;
    std::unique_ptr<WindowManager> m_manager;
};

void TestProgram::initTestCase() {
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
    m_runDisplay = qgetenv("DISPLAY");
    m_testState = qgetenv("XDG_STATE_HOME");
    // A copy of its own, so that copies started by other test runs don't count as this one's.
    const QString name = QStringLiteral("tinglan-recorder-%1")
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    for (const QString &folder : {QStringLiteral("a"), QStringLiteral("b")}) {
        QVERIFY(QDir(m_dir.path()).mkdir(folder));
        const QString copy = m_dir.filePath(folder + u'/' + name);
        QVERIFY(QFile::copy(QStringLiteral(TINGLAN_RECORDER), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
        (folder == u"a" ? m_program : m_otherFolder) = copy;
    }
}

void TestProgram::cleanup() {
    for (QProcess *program : m_running) {
        if (program->state() != QProcess::NotRunning) {
            program->kill();
            program->waitForFinished();
        }
        delete program;
    }
    m_running.clear();
    m_manager.reset();
    m_display.reset();
    qputenv("DISPLAY", m_runDisplay);
}

void TestProgram::managers() {
    QTest::addColumn<bool>("withManager");
    QTest::newRow("no window manager") << false;
    QTest::newRow("openbox") << true;
}

bool TestProgram::UsePrivateDisplay(bool withManager, const QString &manager) {
    m_display = std::make_unique<PrivateDisplay>();
    if (m_display->name().isEmpty()) {
        qWarning("%s", qPrintable(m_display->problem()));
        return false;
    }
    qputenv("DISPLAY", m_display->name().toLocal8Bit());
    if (withManager) {
        m_manager = std::make_unique<WindowManager>(m_display->name(), manager);
        if (!m_manager->isReady())
            return false;
    }
    return RunningWindowManager(m_display->name()).isEmpty() != withManager;
}

QProcess *TestProgram::Launch(const QString &path, const QStringList &arguments) {
    auto *program = new QProcess;
    program->setProcessChannelMode(QProcess::ForwardedChannels);
    // The toolkit's texts must be Chinese whatever the user's own language is.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    // Unless the test chose one, a state folder for this copy alone: a take that one test leaves
    // unsaved (a take recorded and closed with Esc is kept) must not be offered to the next.
    if (qgetenv("XDG_STATE_HOME") == m_testState)
        environment.insert(QStringLiteral("XDG_STATE_HOME"),
                           m_dir.filePath(QStringLiteral("state-%1").arg(++m_launches)));
    program->setProcessEnvironment(environment);
    // Every copy starts as at its first run: no format or device kept by the one before.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/tinglan-recorder/tinglan-recorder.conf"));
    m_running << program;
    program->start(path, arguments);
    program->waitForStarted();
    return program;
}

void TestProgram::closingEndsWithZero_data() {
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("Esc") << true;
    QTest::newRow("the close button") << false;
}

void TestProgram::closingEndsWithZero() {
    QFETCH(bool, byEsc);
    QProcess *program = Launch(m_program);
    const quintptr window = WaitForWindow(*program, mainTitle);
    QVERIFY2(window != 0, qPrintable(Describe(*program)));
    if (byEsc)
        QVERIFY(SendKeyPress(window, "Escape"));
    else
        QVERIFY(RequestWindowClose(window));
    QVERIFY(EndedWithZero(*program));
}

void TestProgram::aSecondCopyShowsTheBoxAndEnds() {
    QProcess *first = Launch(m_program);
    const quintptr firstWindow = WaitForWindow(*first, mainTitle);
    QVERIFY2(firstWindow != 0, qPrintable(Describe(*first)));

    // From another folder: the guard goes by the file name alone.
    QProcess *second = Launch(m_otherFolder);
    const quintptr box = WaitForWindow(*second, duplicateTitle);
    QVERIFY(box != 0);
    QVERIFY(WindowsOf(*second, mainTitle).isEmpty()); // the guard runs before the window shows
    QVERIFY(second->state() == QProcess::Running);    // it waits for the user
    QVERIFY(SendKeyPress(box, "Return"));
    QVERIFY(EndedWithZero(*second));

    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(WindowsOf(*first, mainTitle), QList<quintptr>{firstWindow});
    QVERIFY(SendKeyPress(firstWindow, "Escape"));
    QVERIFY(EndedWithZero(*first));
}

void TestProgram::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display"); // "-" for none at all
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<QStringList>("absent"); // from both
    const QString none = QStringLiteral("-");
    const QString noDesktop = QStringLiteral("needs a graphical desktop");
    // The toolkit's own "Usage:" and "Options:", in Chinese with the user's locale English. It
    // promises nothing it does not print: no --help-all and its toolkit's options. It names every
    // type the save writes.
    QTest::newRow("--help without a display")
        << QStringList{"--help"} << none << 0
        << QStringList{"用法：",
                       "选项：",
                       "--version",
                       "-h",
                       "保存为 WAV、FLAC、Opus 或 MP3 文件",
                       "as a WAV, FLAC, Opus or MP3 file"}
        << QStringList{} << QStringList{"help-all", "-display", "-platform"};
    QTest::newRow("-h") << QStringList{"-h"} << none << 0 << QStringList{"用法："} << QStringList{}
                        << QStringList{};
    QTest::newRow("--version without a display")
        << QStringList{"--version"} << none << 0
        << QStringList{QStringLiteral("tinglan-recorder " TINGLAN_VERSION "\n")} << QStringList{}
        << QStringList{};
    // What it does not know is named, and --help pointed to.
    const QString seeHelp = QStringLiteral("可用的选项见 --help。");
    QTest::newRow("an option it does not know, with --help")
        << QStringList{"--bogus", "--help"} << none << 1 << QStringList{}
        << QStringList{"bogus", seeHelp} << QStringList{"用法："};
    QTest::newRow("an option it does not know, without a display")
        << QStringList{"--bogus"} << none << 1 << QStringList{} << QStringList{"bogus", seeHelp}
        << QStringList{noDesktop};
    QTest::newRow("--help-all, which it no longer offers")
        << QStringList{"--help-all"} << none << 1 << QStringList{}
        << QStringList{"help-all", seeHelp} << QStringList{noDesktop};
    QTest::newRow("an argument it does not take, without a display")
        << QStringList{"take.wav"} << none << 1 << QStringList{} << QStringList{"take.wav", seeHelp}
        << QStringList{noDesktop};
    QTest::newRow("no display") << QStringList{} << none << 1 << QStringList{}
                                << QStringList{noDesktop, "DISPLAY", "Xvfb"} << QStringList{};
    // The toolkit's options are taken: what is missing is the display.
    QTest::newRow("a toolkit option, without a display")
        << QStringList{"-style", "fusion"} << none << 1 << QStringList{}
        << QStringList{noDesktop, "DISPLAY"} << QStringList{"style"};
    QTest::newRow("a display that is not there")
        << QStringList{} << QStringLiteral(":4093") << 1 << QStringList{}
        << QStringList{noDesktop, ":4093"} << QStringList{};
    QTest::newRow("a display named on the command line that is not there")
        << QStringList{"-display", ":4094"} << none << 1 << QStringList{}
        << QStringList{noDesktop, ":4094"} << QStringList{"未知"};
    QTest::newRow("an argument it does not take, on a display")
        << QStringList{"take.wav"} << QString() << 1 << QStringList{} << QStringList{"take.wav"}
        << QStringList{};
}

void TestProgram::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QStringList, absent);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    if (display == u"-")
        environment.remove(QStringLiteral("DISPLAY"));
    else if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(environment);
    program.start(m_program, arguments);
    QVERIFY(program.waitForFinished(exitWaitMs));
    const QString stdOut = QString::fromUtf8(program.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(program.readAllStandardError());
    const QString both = QStringLiteral("stdout: %1\nstderr: %2").arg(stdOut, stdErr);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit); // no abort inside the toolkit
    QCOMPARE(program.exitCode(), exitCode);
    for (const QString &part : out)
        QVERIFY2(stdOut.contains(part), qPrintable(both));
    for (const QString &part : err)
        QVERIFY2(stdErr.contains(part), qPrintable(both));
    for (const QString &part : absent)
        QVERIFY2(!both.contains(part), qPrintable(both));
    QVERIFY2(!stdErr.contains(QStringLiteral("qt.qpa")), qPrintable(both));
}

void TestProgram::focusedWhenItOpens() {
    QFETCH(bool, withManager);
    QVERIFY(UsePrivateDisplay(withManager));
    QVERIFY(PointerAway());
    QProcess *program = Launch(m_program);
    const quintptr window = WaitForWindow(*program, mainTitle);
    QVERIFY2(window != 0, qPrintable(Describe(*program)));
    QTRY_VERIFY2(HasFocus(window), qPrintable(QString::number(FocusedWindow(), 16)));
    // Pressed as the user presses it: it goes where the focus is.
    QVERIFY(PressKey("Escape"));
    QVERIFY(EndedWithZero(*program));
}

void TestProgram::focusedAgainAfterTheSaveDialog() {
    QFETCH(bool, withManager);
    QVERIFY(UsePrivateDisplay(withManager));
    QProcess *program = Launch(m_program);
    const quintptr window = WaitForWindow(*program, mainTitle);
    QVERIFY2(window != 0, qPrintable(Describe(*program)));
    QTRY_VERIFY(HasFocus(window));
    // A take to save, if only an empty one: with none, 保存 says so instead of asking for a name.
    QVERIFY(ClickAt(ScreenPosition(window) + recordButtonCentre));
    QVERIFY(ClickAt(ScreenPosition(window) + stopButtonCentre));
    QTRY_VERIFY(WindowTitle(window).startsWith(QStringLiteral("已经录制时间(秒):")));
    QVERIFY(ClickAt(ScreenPosition(window) + saveButtonCentre));
    // In Chinese, with the user's own language English.
    const quintptr dialog = WaitForWindow(*program, saveDialogTitle);
    QVERIFY2(dialog != 0, qPrintable(Describe(*program)));
    QTRY_VERIFY(HasFocus(dialog));
    QVERIFY(PointerAway());
    QVERIFY(PressKey("Escape"));
    QTRY_VERIFY(WindowsOf(*program, saveDialogTitle).isEmpty());
    QTRY_VERIFY2(HasFocus(window), qPrintable(QString::number(FocusedWindow(), 16)));
    // The take may have had some sound before the stop: then closing asks.
    QVERIFY(PressKey("Escape"));
    QVERIFY(EndedLettingTheTakeGo(*program));
}

void TestProgram::titleBarOffersNoMinimiseOrMaximise_data() {
    QTest::addColumn<QString>("manager");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<QStringList>("refused");
    const QStringList closeAndMove{"_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MOVE"};
    const QStringList sizing{"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                             "_NET_WM_ACTION_RESIZE"};
    QTest::newRow("no window manager") << QString() << QStringList{} << QStringList{};
    // openbox keeps its minimise button whatever the hints say (a second start brings such a
    // window back), and draws a maximise button that the window's fixed size leaves doing
    // nothing: it offers neither maximising nor resizing.
    QTest::newRow("openbox") << QStringLiteral("openbox") << closeAndMove << sizing;
    // icewm does as the hints ask.
    QTest::newRow("icewm") << QStringLiteral("icewm") << closeAndMove
                           << (QStringList{"_NET_WM_ACTION_MINIMIZE"} << sizing);
}

void TestProgram::titleBarOffersNoMinimiseOrMaximise() {
    QFETCH(QString, manager);
    QFETCH(QStringList, allowed);
    QFETCH(QStringList, refused);
    QVERIFY(UsePrivateDisplay(!manager.isEmpty(), manager));
    QProcess *program = Launch(m_program);
    const quintptr window = WaitForWindow(*program, mainTitle);
    QVERIFY2(window != 0, qPrintable(Describe(*program)));
    // What the window asks of any window manager that honours the hints.
    const QList<long> hints = MotifHints(window);
    QVERIFY(hints.size() > motifDecorations);
    QCOMPARE(hints[motifFunctions] &
                 (motifFunctionMinimise | motifFunctionMaximise | motifFunctionResize),
             0);
    QCOMPARE(hints[motifDecorations] & (motifDecorationMinimise | motifDecorationMaximise), 0);
    QVERIFY(WindowStates(window).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
    // What the window manager offers the user.
    if (!manager.isEmpty())
        QTRY_VERIFY(!AllowedActions(window).isEmpty());
    const QStringList actions = AllowedActions(window);
    for (const QString &action : allowed)
        QVERIFY2(actions.contains(action), qPrintable(action + " not in " + actions.join(' ')));
    for (const QString &action : refused)
        QVERIFY2(!actions.contains(action), qPrintable(action + " in " + actions.join(' ')));
    QVERIFY(RequestWindowClose(window));
    QVERIFY(EndedWithZero(*program));
}

void TestProgram::aSecondStartBringsTheWindowBack_data() {
    QTest::addColumn<bool>("withManager");
    QTest::addColumn<bool>("minimised");
    QTest::newRow("no window manager, behind another window") << false << false;
    QTest::newRow("openbox, behind another window") << true << false;
    QTest::newRow("openbox, minimised") << true << true;
}

void TestProgram::aSecondStartBringsTheWindowBack() {
    QFETCH(bool, withManager);
    QFETCH(bool, minimised);
    QVERIFY(UsePrivateDisplay(withManager));
    QProcess *first = Launch(m_program);
    const quintptr window = WaitForWindow(*first, mainTitle);
    QVERIFY2(window != 0, qPrintable(Describe(*first)));
    QTRY_VERIFY(HasFocus(window));

    // Lost: under a window of another program that has the focus, or minimised.
    const DecoyWindow decoy;
    QTRY_VERIFY(HasFocus(decoy.id()));
    QVERIFY(!IsOnTop(window));
    if (minimised) {
        QVERIFY(Minimise(window));
        QTRY_VERIFY(IsIconic(window));
        QVERIFY(VisibleWindows(first->processId(), mainTitle).isEmpty());
    }
    QVERIFY(PointerAway());

    QProcess *second = Launch(m_otherFolder);
    const quintptr box = WaitForWindow(*second, duplicateTitle);
    QVERIFY2(box != 0, qPrintable(Describe(*second)));
    // Found beneath the message already, and the message has the keyboard.
    QTRY_COMPARE(WindowsOf(*first, mainTitle), QList<quintptr>{window});
    QVERIFY(!IsIconic(window));
    QTRY_VERIFY(IsOnTop(box));
    QTRY_VERIFY(HasFocus(box));
    QVERIFY(PressKey("Return"));
    QVERIFY(EndedWithZero(*second));

    QTRY_VERIFY2(HasFocus(window), qPrintable(QString::number(FocusedWindow(), 16)));
    QVERIFY(IsOnTop(window));
    QVERIFY(PressKey("Escape"));
    QVERIFY(EndedWithZero(*first));
}

void TestProgram::allManagers() {
    QTest::addColumn<QString>("manager");
    QTest::newRow("no window manager") << QString();
    QTest::newRow("openbox") << QStringLiteral("openbox");
    QTest::newRow("icewm") << QStringLiteral("icewm");
}

// Esc during a take asks first; Esc on the question leaves the take recording, the caption going
// on. The title bar's close button asks again, and 不保存 ends the program with the take's journal
// gone.
void TestProgram::closingAsksAboutTheTake() {
    QFETCH(QString, manager);
    if (!PulseSource::Available())
        QSKIP("needs the test run's sound server for a take in real time: no take was recorded "
              "and no question asked");
    QVERIFY(UsePrivateDisplay(!manager.isEmpty(), manager));
    QTemporaryDir state(QDir::current().filePath(QStringLiteral("state-XXXXXX")));
    const QByteArray stateBefore = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const auto restoreState = qScopeGuard([&] { qputenv("XDG_STATE_HOME", stateBefore); });
    const QString journals = state.filePath(QStringLiteral("tinglan-recorder"));
    QProcess *program = Launch(m_program);
    const quintptr window = WaitForWindow(*program, mainTitle);
    QVERIFY2(window != 0, qPrintable(Describe(*program)));
    QThread::msleep(1000); // the start-up's look and the first paint
    QVERIFY(ClickAt(ScreenPosition(window) + recordButtonCentre));
    QVERIFY(PointerAway());
    QTRY_VERIFY_WITH_TIMEOUT(CaptionSeconds(window) >= 0.5, windowWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(Listing(journals).size() == 1, windowWaitMs);

    QVERIFY(SendKeyPress(window, "Escape"));
    quintptr question = WaitForQuestion(*program);
    QVERIFY2(question != 0, "Esc did not ask about the take");
    QVERIFY(VisibleWindows(program->processId()).contains(window));
    if (!manager.isEmpty())
        QTRY_VERIFY(HasFocus(question));
    QThread::msleep(300);
    QVERIFY(SendKeyPress(question, "Escape"));
    QTRY_VERIFY(WindowsOf(*program, closeQuestionTitle).isEmpty());
    QCOMPARE(program->state(), QProcess::Running);
    const double asked = CaptionSeconds(window);
    QTRY_VERIFY_WITH_TIMEOUT(CaptionSeconds(window) >= asked + 0.5, windowWaitMs);

    QVERIFY(RequestWindowClose(window));
    question = WaitForQuestion(*program);
    QVERIFY2(question != 0, "the close button did not ask about the take");
    QVERIFY(AnswerNotToSave(question));
    QVERIFY(EndedWithZero(*program));
    QCOMPARE(Listing(journals), QStringList{});
}

// The save dialog of a run's first save opens in the music folder that the desktop's user folders
// name, offering a name made from the take's start: Enter alone saves the take there. Once saved,
// Esc closes at once.
void TestProgram::theFirstSaveGoesToTheMusicFolder() {
    QFETCH(QString, manager);
    QVERIFY(UsePrivateDisplay(!manager.isEmpty(), manager));
    const QByteArray known = KnownBytes(alsaSourceBytes);
    AlsaFileSource alsa(known);
    QTemporaryDir config(QDir::current().filePath(QStringLiteral("config-XXXXXX")));
    const QString music = config.filePath(QStringLiteral("音乐"));
    QVERIFY(QDir().mkpath(music));
    QVERIFY(WriteFile(config.filePath(QStringLiteral("user-dirs.dirs")),
                      "XDG_MUSIC_DIR=\"" + QFile::encodeName(music) + "\"\n"));
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QProcess *program = Launch(m_program);
    qputenv("XDG_CONFIG_HOME", configBefore);
    const quintptr window = WaitForWindow(*program, mainTitle);
    QVERIFY2(window != 0, qPrintable(Describe(*program)));
    QThread::msleep(1000); // the start-up's look and the first paint
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-999);
    QVERIFY(ClickAt(ScreenPosition(window) + recordButtonCentre));
    const QDateTime after = QDateTime::currentDateTime().addMSecs(999);
    QTRY_VERIFY_WITH_TIMEOUT(CaptionSeconds(window) > 0, windowWaitMs);
    QVERIFY(ClickAt(ScreenPosition(window) + stopButtonCentre));
    QVERIFY(ClickAt(ScreenPosition(window) + saveButtonCentre));
    const quintptr dialog = WaitForWindow(*program, saveDialogTitle);
    QVERIFY2(dialog != 0, "the save dialog did not open");
    QVERIFY(PointerAway());
    QThread::msleep(500); // its name field takes the focus as it shows
    QVERIFY(SendKeyPress(dialog, "Return"));
    // Written beside its name first, then put in place.
    QTRY_VERIFY_WITH_TIMEOUT(Listing(music).size() == 1 && !Listing(music).first().startsWith(u'.'),
                             windowWaitMs);
    const QString name = Listing(music).first();
    const QDateTime at =
        QDateTime::fromString(name, QStringLiteral("'录音 'yyyy-MM-dd HH-mm-ss'.wav'"));
    QVERIFY2(at.isValid() && before.secsTo(at) >= 0 && at.secsTo(after) >= 0, qPrintable(name));
    QTRY_VERIFY_WITH_TIMEOUT(WindowsOf(*program, saveDialogTitle).isEmpty(), windowWaitMs);
    const WavFile wav = ReadWav(music + u'/' + name);
    QVERIFY(wav.valid);
    QVERIFY(!wav.data.isEmpty());
    QVERIFY(AgreesWithSource(wav.data, known));
    QVERIFY(SendKeyPress(window, "Escape"));
    QVERIFY(EndedWithZero(*program));
}

// The picture that the software centre's entry shows: the real window under a window manager,
// recording a 440 Hz tone, in the build folder as screenshots/main-window.png. The waveform is
// drawn around the chart's middle row: the tone's line runs both above and below it.
void TestProgram::screenshotForTheSoftwareCentre() {
    if (!PulseSource::Available())
        QSKIP("the picture is taken while recording from the test run's PulseAudio");
    QVERIFY(UsePrivateDisplay(true));
    PulseSource::Playback tone(PulseSource::ToneWav(44100, 30.0, 440.0));
    QVERIFY(tone.waitStarted());
    QProcess *program = Launch(m_program);
    const quintptr window = WaitForWindow(*program, mainTitle);
    QVERIFY2(window != 0, qPrintable(Describe(*program)));
    QVERIFY(ClickAt(ScreenPosition(window) + recordButtonCentre));
    QVERIFY(PointerAway());
    // The line's pixels in the chart's shown part more than a few rows above the middle row, and
    // below it.
    struct Swing {
        int above = 0;
        int below = 0;
    };
    const auto swingOf = [window](const QImage &shot) {
        const QPoint client = ScreenPosition(window) - FrameGeometry(window).topLeft();
        const QRect chart = chartArea.translated(client);
        const int middle = silenceRow + client.y();
        constexpr int margin = 10;
        Swing swing;
        for (int y = chart.top(); y <= chart.bottom(); ++y) {
            for (int x = chart.left(); x <= chart.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.green() > 128 && c.red() < 100 && c.blue() < 100) {
                    swing.above += y < middle - margin ? 1 : 0;
                    swing.below += y > middle + margin ? 1 : 0;
                }
            }
        }
        return swing;
    };
    // Once the caption counts a second or more and the waveform shows the tone, about 82 of its
    // waves across the chart, half of full scale on either side of silence.
    QImage shot;
    Swing swing;
    QTRY_VERIFY_WITH_TIMEOUT(WindowTitle(window).startsWith(QStringLiteral("已经录制时间(秒):")) &&
                                 WindowTitle(window).section(u':', 1).toDouble() >= 1.0 &&
                                 !(shot = ScreenShot(window)).isNull() &&
                                 (swing = swingOf(shot)).above > chartArea.width() &&
                                 swing.below > chartArea.width(),
                             20000);
    qInfo("the tone's line: %d pixels above the middle row, %d below", swing.above, swing.below);
    QVERIFY(QDir::current().mkpath(QStringLiteral("screenshots")));
    const QString path = QDir::current().filePath(QStringLiteral("screenshots/main-window.png"));
    QVERIFY(shot.save(path));
    qInfo("screenshot: %s", qPrintable(path));
    // The outer size, frame included, is the form's.
    QCOMPARE(shot.size(), QSize(550, 355));
    QVERIFY(PressKey("Escape"));
    QVERIFY(WaitForQuestion(*program) != 0);
    QVERIFY(EndedLettingTheTakeGo(*program));
}

void TestProgram::SaveThroughTheDialog(QProcess &program, const QString &path) {
    const quintptr dialog = WaitForWindow(program, saveDialogTitle);
    QVERIFY2(dialog != 0, "the save dialog did not open");
    QThread::msleep(500); // its name field takes the focus as it shows
    QVERIFY(Xdotool({"type", "--delay", "20", path}));
    Keys({"Return"});
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(path) && !waited.hasExpired(windowWaitMs))
        QThread::msleep(50);
    QVERIFY2(QFileInfo::exists(path), qPrintable(path));
}

void TestProgram::aTakeLeftUnsavedIsOfferedAtTheNextStart_data() {
    QTest::addColumn<Source>("source");
    QTest::addColumn<Ending>("ending");
    QTest::newRow("real time, killed while recording") << Source::Pulse << Ending::KilledRecording;
    QTest::newRow("real time, killed while recording, listened to first")
        << Source::Pulse << Ending::KilledThenListened;
    QTest::newRow("real time, killed while paused") << Source::Pulse << Ending::KilledPaused;
    QTest::newRow("real time, killed after stop") << Source::Pulse << Ending::KilledStopped;
    QTest::newRow("real time, closed with Esc, 不保存") << Source::Pulse << Ending::ClosedNotSaved;
    QTest::newRow("real time, saved, then closed") << Source::Pulse << Ending::Saved;
    QTest::newRow("file plugin, killed while paused") << Source::FilePlugin << Ending::KilledPaused;
    QTest::newRow("file plugin, killed after stop") << Source::FilePlugin << Ending::KilledStopped;
}

// Killed (kill -9) at any point of a take: the next start offers it, and what is saved then is
// the take up to at most a second before the end, its samples exactly the first of the take.
// The file plugin is unpaced, so a second of its take is no measure; it is killed only once the
// take has stopped growing. A take saved, or let go when closing asked about it, is not offered.
void TestProgram::aTakeLeftUnsavedIsOfferedAtTheNextStart() {
    QFETCH(Source, source);
    QFETCH(Ending, ending);
    if (source == Source::Pulse && !PulseSource::Available())
        QSKIP("needs the test run's PulseAudio daemon (tests/run_suite.sh): no real-time take "
              "was killed");
    // A display of its own: the clicks and keys come through the server's input, which another
    // test's popup or dialog could hold on the shared one.
    QVERIFY(UsePrivateDisplay(false));
    QTemporaryDir state(QDir::current().filePath(QStringLiteral("state-XXXXXX")));
    const QByteArray stateBefore = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const auto restoreState = qScopeGuard([&] { qputenv("XDG_STATE_HOME", stateBefore); });
    const QString journals = state.filePath(QStringLiteral("tinglan-recorder"));
    const QByteArray known = KnownBytes(alsaSourceBytes);
    std::optional<AlsaFileSource> alsa;
    std::optional<PulseSource::Playback> playback;
    if (source == Source::FilePlugin) {
        alsa.emplace(known);
    } else {
        playback.emplace(PulseSource::FrameCountingWav(rate, 40));
        QVERIFY(playback->waitStarted());
    }

    QProcess *first = Launch(m_program);
    const quintptr window = WaitForWindow(*first, mainTitle);
    QVERIFY2(window != 0, qPrintable(Describe(*first)));
    QThread::msleep(1000); // the start-up's look and the first paint
    if (source == Source::Pulse) {
        // 立体声双声道 and 44100Hz, the frame-counting source's own format.
        PickFromList(*first, window, channelsListCentre, {"Down", "Return"});
        PickFromList(*first, window, ratesListCentre, {"Down", "Down", "Down", "Return"});
    }
    QVERIFY(ClickAt(ScreenPosition(window) + recordButtonCentre));
    QElapsedTimer counting;
    counting.start();
    while (CaptionSeconds(window) <= 0 && !counting.hasExpired(windowWaitMs))
        QThread::msleep(20);
    QVERIFY2(CaptionSeconds(window) > 0,
             qPrintable("the caption never counted: " + WindowTitle(window)));
    if (source == Source::Pulse)
        QThread::msleep(3000);
    const bool killedRecording =
        ending == Ending::KilledRecording || ending == Ending::KilledThenListened;
    if (ending == Ending::KilledPaused)
        QVERIFY(ClickAt(ScreenPosition(window) + pauseButtonCentre));
    else if (!killedRecording)
        QVERIFY(ClickAt(ScreenPosition(window) + stopButtonCentre));
    if (!killedRecording)
        QThread::msleep(1500);
    // The caption's last tick came at most a tenth of a second before the end.
    const double caption = CaptionSeconds(window);
    QVERIFY2(caption > 0, qPrintable(WindowTitle(window)));
    const QString saved = QDir(state.path()).filePath(QStringLiteral("saved.wav"));
    if (ending == Ending::Saved) {
        QVERIFY(ClickAt(ScreenPosition(window) + saveButtonCentre));
        SaveThroughTheDialog(*first, saved);
    }
    if (ending == Ending::Saved) {
        QVERIFY(SendKeyPress(window, "Escape"));
        QVERIFY(EndedWithZero(*first));
    } else if (ending == Ending::ClosedNotSaved) {
        QVERIFY(SendKeyPress(window, "Escape"));
        const quintptr question = WaitForQuestion(*first);
        QVERIFY2(question != 0, "closing did not ask about the take");
        QVERIFY(AnswerNotToSave(question));
        QVERIFY(EndedWithZero(*first));
    } else {
        first->kill();
        QVERIFY(first->waitForFinished(exitWaitMs));
    }

    QProcess *second = Launch(m_program);
    const quintptr again = WaitForWindow(*second, mainTitle);
    QVERIFY2(again != 0, qPrintable(Describe(*second)));
    if (ending == Ending::Saved || ending == Ending::ClosedNotSaved) {
        QThread::msleep(1500);
        QVERIFY(WindowsOf(*second, leftTakeTitle).isEmpty());
        QCOMPARE(Listing(journals), QStringList{});
        QCOMPARE(ReadWav(saved).valid, ending == Ending::Saved);
        QVERIFY(SendKeyPress(again, "Escape"));
        QVERIFY(EndedWithZero(*second));
        return;
    }
    const quintptr box = WaitForWindow(*second, leftTakeTitle);
    QVERIFY2(box != 0, "no offer at the next start");
    QThread::msleep(300);
    const QString recovered = QDir(state.path()).filePath(QStringLiteral("recovered.wav"));
    if (ending == Ending::KilledThenListened) {
        // 先试听, the third button: the take comes back into the window, and plays to the
        // server's sink (its stream listed there under the program's name); then 保存.
        Keys({"Tab", "Tab", "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(WindowsOf(*second, leftTakeTitle).isEmpty(), windowWaitMs);
        QThread::msleep(300);
        Keys({"ctrl+l"});
        bool playing = false;
        for (int i = 0; i < 100 && !playing; ++i) {
            QProcess list;
            list.start(QStringLiteral("pactl"),
                       {QStringLiteral("list"), QStringLiteral("sink-inputs")});
            list.waitForFinished(3000);
            playing = QString::fromUtf8(list.readAllStandardOutput()).contains(mainTitle);
            if (!playing)
                QThread::msleep(50);
        }
        QVERIFY2(playing, "试听 played nothing");
        QThread::msleep(1000);
        QVERIFY(ClickAt(ScreenPosition(again) + saveButtonCentre));
    } else {
        QVERIFY(SendKeyPress(box, "Return")); // 保存, the default
    }
    SaveThroughTheDialog(*second, recovered);
    QTRY_COMPARE_WITH_TIMEOUT(Listing(journals), QStringList{}, windowWaitMs);
    QVERIFY(SendKeyPress(again, "Escape"));
    QVERIFY(EndedWithZero(*second));

    const WavFile wav = ReadWav(recovered);
    QVERIFY(wav.valid);
    const int blockAlign = source == Source::Pulse ? frameBytes : 2;
    QCOMPARE(int(wav.blockAlign), blockAlign);
    const double seconds = double(wav.data.size()) / blockAlign / wav.samplesPerSec;
    qInfo("saved %.2f s; the caption showed %.2f s", seconds, caption);
    QVERIFY2(seconds >= caption - 1.0,
             qPrintable(QStringLiteral("%1 s saved of %2 s").arg(seconds).arg(caption)));
    if (source == Source::FilePlugin) {
        QVERIFY(AgreesWithSource(wav.data, known));
        return;
    }
    QCOMPARE(int(wav.samplesPerSec), rate);
    const auto *samples = reinterpret_cast<const std::int16_t *>(wav.data.constData());
    const auto frames = std::size_t(wav.data.size() / frameBytes);
    std::size_t sound = 0;
    while (sound < frames && samples[2 * sound] == 0 && samples[2 * sound + 1] == 0)
        ++sound;
    QVERIFY(frames - sound > std::size_t(rate));
    QCOMPARE(PulseSource::CountBreaks(samples + 2 * sound, frames - sound, playback->witnessed()),
             0);
}

// The login manager's lock, on a system bus of the test's own whose login manager is
// python3-dbusmock's: held while the take records, gone while it is paused or stopped, and gone
// when the program is killed, its descriptor closed by the kernel.
void TestProgram::keptAwakeOnlyWhileRecording() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's PulseAudio daemon (tests/run_suite.sh): nothing was recorded");
    QVERIFY(UsePrivateDisplay(false));
    PrivateSystemBus bus;
    QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.problem()));
    const QByteArray busBefore = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().toLocal8Bit());
    const auto restoreBus = qScopeGuard([&] { qputenv("DBUS_SYSTEM_BUS_ADDRESS", busBefore); });
    QProcess *program = Launch(m_program);
    const quintptr window = WaitForWindow(*program, mainTitle);
    QVERIFY2(window != 0, qPrintable(Describe(*program)));
    QThread::msleep(1000); // the start-up's look and the first paint
    QCOMPARE(bus.inhibitors(), QStringList());
    const QStringList none;
    const QStringList one{keptAwake};
    const std::pair<QPoint, const QStringList &> steps[] = {
        {recordButtonCentre, one},
        {pauseButtonCentre, none},
        {continueButtonCentre, one},
    };
    for (const auto &[button, held] : steps) {
        QVERIFY(ClickAt(ScreenPosition(window) + button));
        QTRY_COMPARE_WITH_TIMEOUT(bus.inhibitors(), held, windowWaitMs);
    }
    // Stopped once it has sound, so that the take held is one a new take asks about.
    QTRY_VERIFY_WITH_TIMEOUT(CaptionSeconds(window) > 0, windowWaitMs);
    QVERIFY(ClickAt(ScreenPosition(window) + stopButtonCentre));
    QTRY_COMPARE_WITH_TIMEOUT(bus.inhibitors(), none, windowWaitMs);
    // A new take over the stopped one, once it is let go: held again while it records, and not
    // while the question waits.
    QVERIFY(ClickAt(ScreenPosition(window) + recordButtonCentre));
    const quintptr question = WaitForQuestion(*program);
    QVERIFY2(question != 0, "录音 did not ask about the take held");
    QCOMPARE(bus.inhibitors(), none);
    QVERIFY(AnswerNotToSave(question));
    QTRY_COMPARE_WITH_TIMEOUT(bus.inhibitors(), one, windowWaitMs);
    ::kill(pid_t(program->processId()), SIGKILL);
    QVERIFY(program->waitForFinished(exitWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(bus.inhibitors(), none, windowWaitMs);
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
