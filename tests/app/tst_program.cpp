// The program as the user starts it: a real process on the test run's X server.
#include "tests/support/x11_window.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString mainTitle = QStringLiteral("汀岚音频录音软件");
const QString duplicateTitle = QStringLiteral("重复提醒：");
constexpr int windowWaitMs = 30000;
constexpr int exitWaitMs = 30000;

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

} // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void closingEndsWithZero_data();
    void closingEndsWithZero();
    void aSecondCopyShowsTheBoxAndEnds();

private:
    QProcess *Launch(const QString &program);

    // Under the build folder: other runs on this machine may clear /tmp meanwhile.
    QTemporaryDir m_dir{QDir::current().filePath(QStringLiteral("program-XXXXXX"))};
    QString m_program;     // the program under a name no other copy on this machine has
    QString m_otherFolder; // the same program under the same name, elsewhere
    QList<QProcess *> m_running;
};

void TestProgram::initTestCase() {
    QVERIFY(qEnvironmentVariableIsSet("DISPLAY"));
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
}

QProcess *TestProgram::Launch(const QString &path) {
    auto *program = new QProcess;
    program->setProcessChannelMode(QProcess::ForwardedChannels);
    m_running << program;
    program->start(path, {});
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

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
