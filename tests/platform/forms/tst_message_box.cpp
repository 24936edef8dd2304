/*
 * Opens boxes with MessageBox and checks their contents, the value returned and where the keyboard
 * focus goes afterwards. The call blocks until the box is answered, so each test arms OnNextModal
 * first and looks at the open box inside that step, which must also dismiss it. Results that
 * outlast the box are carried out in captured locals and checked once the call has returned.
 */
#include "platform/forms/message_box.h"

#include "platform/forms/focus_return.h"
#include "platform/forms/toolkit_texts.h"

#include "tests/support/modal_step.h"
#include "tests/support/private_display.h"
#include "tests/support/x11_window.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>

class TestMessageBox : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void showsAndReturnsWhenDismissed_data();
    void showsAndReturnsWhenDismissed();
    void speaksChinese();
    void theFocusComesBack();
};

void TestMessageBox::initTestCase() {
    // As the start routine does, whatever the locale the test runs in.
    QVERIFY(LoadToolkitTexts(QLocale(QLocale::Chinese, QLocale::China)));
}

void TestMessageBox::showsAndReturnsWhenDismissed_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("0: OK, no icon, clicked") << 0 << int(QMessageBox::NoIcon) << false;
    QTest::newRow("0: OK, no icon, Esc") << 0 << int(QMessageBox::NoIcon) << true;
    QTest::newRow("error icon") << int(MessageOkErrorIcon) << int(QMessageBox::Critical) << false;
    // An unknown code must still give a usable box with the plain look and the ordinary OK result.
    QTest::newRow("an unknown code is 0") << 0x7777 << int(QMessageBox::NoIcon) << false;
}

void TestMessageBox::showsAndReturnsWhenDismissed() {
    QFETCH(int, code);
    QFETCH(int, icon);
    QFETCH(bool, byEsc);
    QWidget window; // an open window of the program must not become the box's owner
    window.show();
    // Stays false if no box opened, in which case none of the checks in the step would have run.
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
        // Without a parent there is no window for the box to be modal to, so it has to block the
        // whole application.
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        QCOMPARE(box->parentWidget(), nullptr);
        // QMessageBox lets Esc press the only button of a box, so both ways out must return
        // MessageBoxOkPressed.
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

void TestMessageBox::speaksChinese() {
    QString button;
    OnNextModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box != nullptr);
        // Read while the box is open; the comparison waits until the call has returned.
        button = box->buttons().first()->text();
        const QString path = QDir::current().filePath(QStringLiteral("message_box.png"));
        QVERIFY(box->grab().save(path));
        qInfo("screenshot: %s", qPrintable(path));
        box->buttons().first()->click();
    });
    MessageBox(
        QStringLiteral("文件错误：文件所在的文件系统是只读的，不能写入。\n/media/录音/第一次.wav"
                       "\n（只读文件系统，错误代码 30）"),
        MessageOkErrorIcon, QStringLiteral("错误"));
    // This label is Qt's own, not an argument of the call, so it depends on the texts loaded in
    // initTestCase.
    QCOMPARE(button, QStringLiteral("确定"));
}

// The program's window has the focus, a box comes and is answered: the keyboard is the window's
// again, whether or not a window manager would have given it back. Run once with no window
// manager and once under openbox (TINGLAN_TEST_WM).
void TestMessageBox::theFocusComesBack() {
    qInfo("window manager: %s",
          qPrintable(RunningWindowManager(QString::fromLocal8Bit(qgetenv("DISPLAY")))));
    QWidget window;
    window.setWindowTitle(QStringLiteral("窗口"));
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TakeFocus(window);
    // The window must hold the focus before the box opens, or the last check could not tell a
    // focus given back from one that arrived late. X11 moves the focus asynchronously, hence the
    // retries.
    QTRY_VERIFY(HasFocus(window.winId()));
    bool boxHadFocus = false;
    OnNextModal([&](QWidget *modal) {
        // On a timeout this leaves the step at once, so boxHadFocus becomes true only if the box
        // really took the focus from the window.
        QTRY_VERIFY(HasFocus(modal->winId()));
        boxHadFocus = true;
        QTest::keyClick(modal, Qt::Key_Return);
    });
    MessageBox(QStringLiteral("内存不足"), MessageOkErrorIcon, QStringLiteral("内存不足"));
    QVERIFY(boxHadFocus);
    // If the focus ends up elsewhere, the message names the window that holds it, in hexadecimal
    // as X11 tools print ids.
    QTRY_VERIFY2(HasFocus(window.winId()), qPrintable(QString::number(FocusedWindow(), 16)));
}

// Under the window manager that TINGLAN_TEST_WM names, if any.
int main(int argc, char *argv[]) {
    // QApplication connects to the display when it is constructed, so it is created inside the
    // callback, once the private display is there, and is gone again before the callback ends.
    return OnAPrivateDisplay(qEnvironmentVariable("TINGLAN_TEST_WM"), [&] {
        QApplication application(argc, argv);
        TestMessageBox test;
        return QTest::qExec(&test, argc, argv);
    });
}
#include "tst_message_box.moc"
