#include "platform/forms/message_box.h"

#include "tests/support/modal_step.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>

class TestMessageBox : public QObject {
    Q_OBJECT
private slots:
    void showsAndReturnsWhenDismissed_data();
    void showsAndReturnsWhenDismissed();
};

void TestMessageBox::showsAndReturnsWhenDismissed_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("0: OK, no icon, clicked") << 0 << int(QMessageBox::NoIcon) << false;
    QTest::newRow("0: OK, no icon, Esc") << 0 << int(QMessageBox::NoIcon) << true;
    QTest::newRow("error icon") << int(MessageOkErrorIcon) << int(QMessageBox::Critical) << false;
    QTest::newRow("an unknown code is 0") << 0x7777 << int(QMessageBox::NoIcon) << false;
}

void TestMessageBox::showsAndReturnsWhenDismissed() {
    QFETCH(int, code);
    QFETCH(int, icon);
    QFETCH(bool, byEsc);
    QWidget window; // an open window of the program must not become the box's owner
    window.show();
    bool seen = false;
    OnNextModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box != nullptr);
        seen = true;
        QCOMPARE(box->text(), "您已启动了汀岚音频录音软件，不需要重复运行~！");
        QCOMPARE(box->windowTitle(), "重复提醒：");
        QCOMPARE(int(box->icon()), icon);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->standardButton(box->buttons().first()), QMessageBox::Ok);
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        QCOMPARE(box->parentWidget(), nullptr);
        if (byEsc)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->buttons().first()->click();
    });
    const int result = MessageBox(QStringLiteral("您已启动了汀岚音频录音软件，不需要重复运行~！"),
                                  code, QStringLiteral("重复提醒："));
    QVERIFY(seen);
    QCOMPARE(result, MessageBoxOkPressed);
}

QTEST_MAIN(TestMessageBox)
#include "tst_message_box.moc"
