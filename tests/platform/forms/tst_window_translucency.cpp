/*
 * Checks that SetWindowTranslucency turns an alpha of 0 to 255 into a widget's opacity of alpha /
 * 255, takes a value outside that range as 255, and leaves the window alone when the handle isn't
 * its own. The opacity is read twice, from the widget before it's shown and from its native window
 * afterwards.
 */
#include "platform/forms/native_handle.h"
#include "platform/forms/window_translucency.h"

#include <QtTest>

class TestWindowTranslucency : public QObject {
    Q_OBJECT
private slots:
    void alpha_data();
    void alpha();
    void anUnknownHandleDoesNothing();
};

void TestWindowTranslucency::alpha_data() {
    QTest::addColumn<int>("alpha");
    QTest::addColumn<double>("opacity");
    QTest::newRow("the window's 220") << 220 << 220.0 / 255;
    QTest::newRow("0: invisible") << 0 << 0.0;
    QTest::newRow("255: opaque") << 255 << 1.0;
    QTest::newRow("below 0 counts as 255") << -1 << 1.0;
    QTest::newRow("above 255 counts as 255") << 256 << 1.0;
}

void TestWindowTranslucency::alpha() {
    QFETCH(int, alpha);
    QFETCH(double, opacity);
    QWidget window;
    // Differs from every expected opacity, so a call that did nothing would fail each row.
    window.setWindowOpacity(0.5);
    SetWindowTranslucency(NativeHandle(window), alpha);
    // The toolkit keeps the opacity at 8 bits.
    QVERIFY2(qAbs(window.windowOpacity() - opacity) < 1.0 / 255,
             qPrintable(QString::number(window.windowOpacity())));
    window.show();
    // With alpha 0 the wait may time out: an invisible window needn't be reported as exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&window) || alpha == 0);
    QVERIFY(qAbs(window.windowHandle()->opacity() - opacity) < 1.0 / 255);
}

void TestWindowTranslucency::anUnknownHandleDoesNothing() {
    QWidget window;
    const WId handle = NativeHandle(window);
    window.setWindowOpacity(0.5);
    const double before = window.windowOpacity();
    SetWindowTranslucency(handle + 0x100000, 10);
    SetWindowTranslucency(0, 10);
    QCOMPARE(window.windowOpacity(), before);
}

QTEST_MAIN(TestWindowTranslucency)
#include "tst_window_translucency.moc"
