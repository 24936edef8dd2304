// The ring of undelivered notices: oldest first, also when it grows while its contents wrap round.
#include "platform/wave_in/notice_queue.h"

#include <QtTest>

class TestNoticeQueue : public QObject {
    Q_OBJECT

private slots:
    void growingWhileWrappedKeepsTheOrder();
};

void TestNoticeQueue::growingWhileWrappedKeepsTheOrder() {
    NoticeQueue queue;
    queue.Reserve(3);
    std::uint32_t next = 0;
    std::uint32_t expected = 0;
    // Two in, one out, twice: the contents now run from the ring's last slot round to its first.
    for (int round = 0; round < 2; ++round) {
        queue.Push({next++, nullptr});
        queue.Push({next++, nullptr});
        QCOMPARE(queue.Pop().message, expected++);
    }
    QCOMPARE(queue.Size(), std::size_t{2});
    queue.Reserve(5);
    for (int i = 0; i < 3; ++i)
        queue.Push({next++, nullptr});
    while (!queue.Empty())
        QCOMPARE(queue.Pop().message, expected++);
    QCOMPARE(expected, next);
}

QTEST_APPLESS_MAIN(TestNoticeQueue)
#include "tst_notice_queue.moc"
