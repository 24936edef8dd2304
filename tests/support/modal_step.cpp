/*
 * Works by timers on the application object, which also fire inside the nested event loop of a
 * blocking dialog; OnNextModal must therefore be called before the dialog is opened.
 */
#include "tests/support/modal_step.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>

namespace {
constexpr int pollMs = 10;
}

void OnNextModal(std::function<void(QWidget *)> step, QWidget *notThis) {
    QTimer::singleShot(pollMs, qApp, [step = std::move(step), notThis]() mutable {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == notThis || !modal->isVisible()) {
            // Each timer fires once, so the wait goes on by handing the step to a new one.
            OnNextModal(std::move(step), notThis);
            return;
        }
        step(modal);
        // A failed check inside the step must not leave the window waiting for a user.
        if (QTest::currentTestFailed() && modal->isVisible())
            modal->close();
    });
}

void ChooseFileType(QWidget *dialog, int entry) {
    auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types != nullptr);
    types->setFocus();
    // Home first, so that the count of Down presses does not depend on the type chosen before.
    QTest::keyClick(types, Qt::Key_Home);
    for (int i = 0; i < entry; ++i)
        QTest::keyClick(types, Qt::Key_Down);
    QCOMPARE(types->currentIndex(), entry);
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setFocus();
}
