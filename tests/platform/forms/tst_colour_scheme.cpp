/*
 * Applies colour schemes to the whole application, then draws real widgets and compares single
 * pixels with the expected colours. The scheme is state shared by all widgets, so cleanup() goes
 * back to 0 after each test and each data row. Without that, a later test would start out themed.
 * The unthemed colour is measured when needed, as it depends on the style in use.
 */
#include "platform/forms/colour_scheme.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <QtTest>

namespace {

// The colour of a box frame's top line as drawn on screen.
QColor FrameLineColour(QFrame &frame) {
    // A plain box with a line one pixel wide has no light and dark sides, so its edge is a single
    // colour that can be compared exactly.
    frame.setFrameShape(QFrame::Box);
    frame.setFrameShadow(QFrame::Plain);
    frame.setLineWidth(1);
    frame.resize(60, 30);
    // Column 30 is the middle of the 60, clear of the corners, and row 0 is the frame's line.
    return frame.grab().toImage().pixelColor(30, 0);
}

QColor UnthemedFrameColour() {
    ApplyColourScheme(0);
    QFrame frame;
    return FrameLineColour(frame);
}

} // namespace

class TestColourScheme : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { ApplyColourScheme(0); }
    void frameColour_data();
    void frameColour();
    void reachesWindowsThatExistAndLaterOnes();
    void anotherNumberOnlyRemovesTheTheme_data();
    void anotherNumberOnlyRemovesTheTheme();
    void theFocusShows_data();
    void theFocusShows();
};

void TestColourScheme::frameColour_data() {
    QTest::addColumn<int>("scheme");
    QTest::addColumn<QColor>("frame");
    QTest::newRow("1") << 1 << QColor(122, 150, 223);
    QTest::newRow("2") << 2 << QColor(164, 185, 127);
    QTest::newRow("3") << 3 << QColor(146, 146, 164);
}

void TestColourScheme::frameColour() {
    QFETCH(int, scheme);
    QFETCH(QColor, frame);
    // The table of colours is checked first, then the drawn widgets, so a wrong value can be told
    // from a theme that is not applied.
    QCOMPARE(ColourSchemeColours(scheme).frame, frame);
    ApplyColourScheme(scheme);
    QFrame box;
    QCOMPARE(FrameLineColour(box), frame);
    QPushButton button(QStringLiteral("录音"));
    button.resize(50, 20);
    QCOMPARE(button.grab().toImage().pixelColor(25, 0), frame);
}

void TestColourScheme::reachesWindowsThatExistAndLaterOnes() {
    const QColor green(164, 185, 127);
    QFrame before;
    ApplyColourScheme(1);
    // Applied over scheme 1 without a reset: the later scheme has to replace the earlier one
    // entirely, for the frame made before as for the one made after.
    ApplyColourScheme(2);
    QFrame after;
    QCOMPARE(FrameLineColour(before), green);
    QCOMPARE(FrameLineColour(after), green);
}

void TestColourScheme::anotherNumberOnlyRemovesTheTheme_data() {
    QTest::addColumn<int>("scheme");
    QTest::newRow("0") << 0;
    QTest::newRow("4") << 4;
    QTest::newRow("-2") << -2;
}

void TestColourScheme::anotherNumberOnlyRemovesTheTheme() {
    QFETCH(int, scheme);
    const QColor plain = UnthemedFrameColour();
    // If the plain colour were scheme 2's green, the comparison at the end would pass even with
    // the theme left in place.
    QVERIFY(plain != QColor(164, 185, 127));
    QFrame frame;
    ApplyColourScheme(2);
    ApplyColourScheme(scheme);
    QCOMPARE(FrameLineColour(frame), plain);
}

void TestColourScheme::theFocusShows_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a button") << "button";
    QTest::newRow("a drop-down list") << "list";
}

// The control with the keyboard's focus is framed in the selection colour, all round; the others
// in the scheme's frame colour.
void TestColourScheme::theFocusShows() {
    QFETCH(QString, kind);
    ApplyColourScheme(2);
    QWidget window;
    QWidget *control = nullptr;
    if (kind == u"button") {
        control = new QPushButton(QStringLiteral("录音"), &window);
    } else {
        auto *list = new QComboBox(&window);
        list->addItems({QStringLiteral("单声道"), QStringLiteral("立体声双声道")});
        control = list;
    }
    control->setGeometry(10, 10, 100, 20);
    auto *other = new QPushButton(QStringLiteral("停止"), &window);
    other->setGeometry(10, 40, 100, 20);
    window.resize(120, 70);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Only a widget in the active window gets the keyboard focus, so the window has to be exposed
    // and activated before setFocus can take effect.
    QApplication::setActiveWindow(&window);
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    // Taken while the other button has the focus, so the two pictures of the control differ in
    // focus alone.
    const QImage unfocused = control->grab().toImage();
    control->setFocus();
    QTRY_VERIFY(control->hasFocus());
    const QImage focused = control->grab().toImage();
    const QColor selection = control->palette().color(QPalette::Highlight);
    const QColor frame = ColourSchemeColours(2).frame;
    QVERIFY(selection != frame);
    // The control is 100 by 20, so its last column is 99 and its last row 19. The points are the
    // middles of the four sides, and {50, 1} asks for a second row at the top: the focus frame is
    // thicker than one pixel.
    const QPoint edges[] = {{50, 0}, {50, 19}, {0, 10}, {99, 10}, {50, 1}};
    for (const QPoint at : edges) {
        QCOMPARE(focused.pixelColor(at), selection);
        QVERIFY(unfocused.pixelColor(at) != selection);
    }
    QCOMPARE(unfocused.pixelColor(50, 0), frame);
}

QTEST_MAIN(TestColourScheme)
#include "tst_colour_scheme.moc"
