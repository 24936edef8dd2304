// The lock that keeps the machine awake, against a real login manager's interface:
// python3-dbusmock's logind template on a system bus of the test's own, which lists the inhibitors
// held.
#include "platform/session/sleep_inhibitor.h"
#include "tests/support/private_system_bus.h"

#include <QSignalSpy>
#include <QtTest>

#include <optional>

namespace {
const QString who = QStringLiteral("汀岚音频录音软件");
const QString why = QStringLiteral("正在录音");
const QString held = QStringLiteral("sleep:idle|汀岚音频录音软件|正在录音|block");
constexpr int patienceMs = 10000;
} // namespace

class TestSleepInhibitor : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { m_bus.reset(); }
    void heldUntilReleased();
    void askedTwiceHeldOnce();
    void releasedBeforeTheAnswerHoldsNothing();
    void heldAgainAfterARelease();
    void releasedWithTheObject();
    void noLoginManagerNothingFails();
    void noBusNothingFails();

private:
    std::optional<PrivateSystemBus> m_bus;
};

void TestSleepInhibitor::init() {
    m_bus.emplace();
    QVERIFY2(!m_bus->address().isEmpty(), qPrintable(m_bus->problem()));
    QCOMPARE(m_bus->inhibitors(), QStringList());
}

void TestSleepInhibitor::heldUntilReleased() {
    SleepInhibitor lock(m_bus->connection(), who, why);
    QVERIFY(!lock.isHeld());
    QSignalSpy answered(&lock, &SleepInhibitor::answered);
    lock.hold();
    QVERIFY(answered.wait(patienceMs));
    QVERIFY(lock.isHeld());
    QCOMPARE(m_bus->inhibitors(), QStringList{held});
    lock.release();
    QVERIFY(!lock.isHeld());
    // The manager learns of the closed descriptor in its own time.
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->inhibitors(), QStringList(), patienceMs);
}

void TestSleepInhibitor::askedTwiceHeldOnce() {
    SleepInhibitor lock(m_bus->connection(), who, why);
    QSignalSpy answered(&lock, &SleepInhibitor::answered);
    lock.hold();
    lock.hold(); // while the question is out
    QVERIFY(answered.wait(patienceMs));
    lock.hold(); // while held
    QTest::qWait(200);
    QCOMPARE(answered.count(), 1);
    QCOMPARE(m_bus->inhibitors(), QStringList{held});
}

// A pause that comes before the manager answers the record's question: the answer's lock is let go.
void TestSleepInhibitor::releasedBeforeTheAnswerHoldsNothing() {
    SleepInhibitor lock(m_bus->connection(), who, why);
    QSignalSpy answered(&lock, &SleepInhibitor::answered);
    lock.hold();
    lock.release();
    QVERIFY(answered.wait(patienceMs));
    QVERIFY(!lock.isHeld());
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->inhibitors(), QStringList(), patienceMs);
}

void TestSleepInhibitor::heldAgainAfterARelease() {
    SleepInhibitor lock(m_bus->connection(), who, why);
    QSignalSpy answered(&lock, &SleepInhibitor::answered);
    lock.hold();
    QVERIFY(answered.wait(patienceMs));
    lock.release();
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->inhibitors(), QStringList(), patienceMs);
    lock.hold();
    QVERIFY(answered.wait(patienceMs));
    QVERIFY(lock.isHeld());
    QCOMPARE(m_bus->inhibitors(), QStringList{held});
}

void TestSleepInhibitor::releasedWithTheObject() {
    {
        SleepInhibitor lock(m_bus->connection(), who, why);
        QSignalSpy answered(&lock, &SleepInhibitor::answered);
        lock.hold();
        QVERIFY(answered.wait(patienceMs));
        QCOMPARE(m_bus->inhibitors(), QStringList{held});
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->inhibitors(), QStringList(), patienceMs);
}

// A bus with no login manager on it: the question is refused, and nothing is held or told.
void TestSleepInhibitor::noLoginManagerNothingFails() {
    PrivateSystemBus bare(PrivateSystemBus::Manager::None);
    QVERIFY2(!bare.address().isEmpty(), qPrintable(bare.problem()));
    SleepInhibitor lock(bare.connection(), who, why);
    QSignalSpy answered(&lock, &SleepInhibitor::answered);
    lock.hold();
    QVERIFY(answered.wait(patienceMs));
    QVERIFY(!lock.isHeld());
    lock.release();
    QVERIFY(!lock.isHeld());
}

// No system bus at all (its socket missing): nothing is asked.
void TestSleepInhibitor::noBusNothingFails() {
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + QDir::current().filePath(QStringLiteral("no-such-bus")),
        QStringLiteral("no bus"));
    QVERIFY(!none.isConnected());
    SleepInhibitor lock(none, who, why);
    QSignalSpy answered(&lock, &SleepInhibitor::answered);
    lock.hold();
    QVERIFY(!answered.wait(200));
    QVERIFY(!lock.isHeld());
    lock.release();
}

QTEST_GUILESS_MAIN(TestSleepInhibitor)
#include "tst_sleep_inhibitor.moc"
