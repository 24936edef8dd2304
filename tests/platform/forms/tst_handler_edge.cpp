/*
 * Sends throwing handlers through RunHandler and AtHandlerEdge and checks that what escapes ends
 * up in a message box while the program carries on. The box is modal and blocks the handler's
 * call, so a test that expects one first arms ReadAndDismissNextBox and only then runs the
 * handler. The armed step copies the text and title and clicks OK, which lets the blocked call
 * return to the test, where the copies are compared.
 */
#include "platform/files/file_error.h"
#include "platform/forms/file_error_text.h"
#include "platform/forms/handler_edge.h"

#include "tests/support/modal_step.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <cerrno>
#include <new>
#include <stdexcept>

namespace {

// The text of the next message box, which it then dismisses.
void ReadAndDismissNextBox(QString *text, QString *title) {
    // The step runs only once a box is open, after this function has returned, so both strings
    // must live until the handler's call has come back.
    OnNextModal([text, title](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box != nullptr);
        *text = box->text();
        *title = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
}

} // namespace

class TestHandlerEdge : public QObject {
    Q_OBJECT
private slots:
    void showsWhatEscaped_data();
    void showsWhatEscaped();
    void aClickWhoseHandlerThrowsLeavesTheProgramGoing();
    void aHandlerThatReturnsShowsNothing();
};

void TestHandlerEdge::showsWhatEscaped_data() {
    QTest::addColumn<std::function<void()>>("handler");
    QTest::addColumn<QStringList>("shown");
    const std::string path = "/录音/没有的文件夹/take.wav";
    QTest::newRow("file error") << std::function<void()>([path] {
        // The error number must appear as digits beside the texts and the path: ENOSPC is 28 on
        // Linux, so the box has to contain "28" there.
        throw FileError(FileErrorCause::DiskFull, std::error_code(ENOSPC, std::system_category()),
                        path);
    })
                                << QStringList{FileErrorCauseText(FileErrorCause::DiskFull),
                                               QStringLiteral("磁盘已满"), QString::number(ENOSPC),
                                               QString::fromStdString(path)};
    // std::bad_alloc is itself a std::exception, so its own text appears only if it is told apart
    // from the general case.
    QTest::newRow("out of memory")
        << std::function<void()>([] { throw std::bad_alloc(); }) << QStringList{"内存不足"};
    QTest::newRow("another standard error")
        << std::function<void()>([] { throw std::length_error("too long a list"); })
        << QStringList{"too long a list"};
    // An int has no what() and no standard base class, so only a catch-all can turn it into a
    // text.
    QTest::newRow("anything else")
        << std::function<void()>([] { throw 42; }) << QStringList{"未知错误"};
}

void TestHandlerEdge::showsWhatEscaped() {
    QFETCH(std::function<void()>, handler);
    QFETCH(QStringList, shown);
    QString text, title;
    ReadAndDismissNextBox(&text, &title);
    RunHandler(handler);
    QCOMPARE(title, handlerErrorTitle);
    for (const QString &part : shown)
        QVERIFY2(text.contains(part), qPrintable(text + " lacks " + part));
}

void TestHandlerEdge::aClickWhoseHandlerThrowsLeavesTheProgramGoing() {
    struct Saver {
        int saves = 0;
        void save() {
            ++saves;
            throw FileError(FileErrorCause::AccessDenied,
                            std::error_code(EACCES, std::system_category()), "/readonly/a.wav");
        }
    } saver;
    QPushButton button(QStringLiteral("保存"));
    // saver is declared before button and so destroyed after it; the connection keeps a pointer to
    // saver.
    QObject::connect(&button, &QPushButton::clicked, &button, AtHandlerEdge(&saver, &Saver::save));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));

    // The second click shows that the connection outlives an exception: saves must go 1, then 2.
    // Each round arms a new step, since one step answers one box.
    for (int click = 1; click <= 2; ++click) {
        QString text, title;
        ReadAndDismissNextBox(&text, &title);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(saver.saves, click);
        QVERIFY2(text.contains(QStringLiteral("/readonly/a.wav")), qPrintable(text));
    }
    QVERIFY(button.isVisible());
}

void TestHandlerEdge::aHandlerThatReturnsShowsNothing() {
    int runs = 0;
    RunHandler([&runs] { ++runs; });
    QCOMPARE(runs, 1);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

QTEST_MAIN(TestHandlerEdge)
#include "tst_handler_edge.moc"
