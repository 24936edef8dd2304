/*
 * Checks the process list and the executable names against processes whose answers are known
 * beforehand: the test itself and `sleep` children it starts. A child has to be alive while it's
 * looked at, so it's killed only once the list or the name has been taken, and the checks on the
 * result follow. The stat parser gets made-up lines instead, whole and broken.
 */
#include "platform/executable_name.h"
#include "platform/process_list.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {
// The result points into `list`, so the list must outlive it. Null when no record has that id.
const ProcessRecord *Find(const ProcessList &list, std::uint32_t pid) {
    for (const ProcessRecord &record : list) {
        if (record.processId == pid)
            return &record;
    }
    return nullptr;
}
} // namespace

class TestProcessList : public QObject {
    Q_OBJECT
private slots:
    void findsThisProcessUnderItsWholeName();
    void isInAscendingProcessIds();
    void nameOfADeletedExecutable();
    void ownExecutableName();
    void parseStat_data();
    void parseStat();
};

void TestProcessList::findsThisProcessUnderItsWholeName() {
    const ProcessList list = TakeProcessList();
    const ProcessRecord *self = Find(list, static_cast<std::uint32_t>(getpid()));
    QVERIFY(self != nullptr);
    // Longer than the 15 characters the kernel keeps as the command name.
    const std::string name = "tst_process_list";
    // Guards the test itself: the name has 16 characters, so one cut to 15 would fail the next
    // check.
    QVERIFY(name.size() > 15);
    QCOMPARE(self->exeFile, std::optional<std::string>(name));
    QCOMPARE(self->parentProcessId, static_cast<std::uint32_t>(getppid()));
    QVERIFY(self->threadCount >= 1);
    QCOMPARE(self->moduleId, 0u);
}

void TestProcessList::isInAscendingProcessIds() {
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(child.waitForStarted());
    const auto childId = static_cast<std::uint32_t>(child.processId());
    const ProcessList list = TakeProcessList();
    child.kill();
    child.waitForFinished();
    QVERIFY(list.size() >= 2);
    // Strictly ascending: an id listed twice fails too.
    for (std::size_t i = 1; i < list.size(); ++i)
        QVERIFY(list[i - 1].processId < list[i].processId);
    const ProcessRecord *sleeper = Find(list, childId);
    QVERIFY(sleeper != nullptr);
    QCOMPARE(sleeper->exeFile, std::optional<std::string>("sleep"));
    QCOMPARE(sleeper->parentProcessId, static_cast<std::uint32_t>(getpid()));
}

void TestProcessList::nameOfADeletedExecutable() {
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("a-sleeper-with-a-long-name"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
    QProcess child;
    child.start(copy, {QStringLiteral("30")});
    QVERIFY(child.waitForStarted());
    // The child runs on after its file is unlinked. On Linux its exe link then reads with "
    // (deleted)" at the end, which must not turn up in the name.
    QVERIFY(QFile::remove(copy));
    const auto name = ExecutableFileName(std::to_string(child.processId()));
    child.kill();
    child.waitForFinished();
    QCOMPARE(name, std::optional<std::string>("a-sleeper-with-a-long-name"));
    QCOMPARE(ExecutableFileName("no-such-process"), std::nullopt);
}

void TestProcessList::ownExecutableName() {
    QCOMPARE(OwnExecutableName(), std::string("tst_process_list"));
}

void TestProcessList::parseStat_data() {
    QTest::addColumn<QString>("stat");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<uint>("parent");
    QTest::addColumn<int>("priority");
    QTest::addColumn<uint>("threads");
    // Everything after the parent id. With the state as field 3, the 20 is field 18, the priority,
    // and the 3 is field 20, the thread count.
    const QString tail = " 1 1 0 -1 4194560 100 0 0 0 2 1 0 0 20 0 3 0 1234 1000 200";
    QTest::newRow("plain") << "42 (sleep) S 7" + tail << true << 7u << 20 << 3u;
    // The name ends at the last closing parenthesis. Ending it at the first would leave " c) R 9"
    // and shift every field after it.
    QTest::newRow("spaces and parentheses in the name")
        << "42 (a (b) c) R 9" + tail << true << 9u << 20 << 3u;
    QTest::newRow("no name") << "42 S 7" + tail << false << 0u << 0 << 0u;
    QTest::newRow("cut short") << "42 (sleep) S 7 1 1" << false << 0u << 0 << 0u;
    QTest::newRow("not a number") << "42 (sleep) S x" + tail << false << 0u << 0 << 0u;
}

void TestProcessList::parseStat() {
    QFETCH(QString, stat);
    QFETCH(bool, parsed);
    QFETCH(uint, parent);
    QFETCH(int, priority);
    QFETCH(uint, threads);
    ProcessRecord record;
    QCOMPARE(ParseProcessStat(stat.toStdString(), record), parsed);
    // A refused line promises nothing about the record, so its fields are compared only after a
    // success.
    if (!parsed)
        return;
    QCOMPARE(record.parentProcessId, parent);
    QCOMPARE(record.basePriority, priority);
    QCOMPARE(record.threadCount, threads);
}

QTEST_GUILESS_MAIN(TestProcessList)
#include "tst_process_list.moc"
