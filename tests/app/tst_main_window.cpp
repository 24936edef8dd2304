/*
 * Checks the main window's form, look and behaviour from outside, against values written into
 * tables here: place, text and items of the controls, the position text, window flags and size,
 * closing, focus and colours. The tests that need a window build a new one, and most of those that
 * look at focus, X properties or closing show it through ShowAndWait first. Building the window
 * does not run its start-up; a test that wants the start-up's effects emits created() itself, and
 * the others see the bare form. The helpers at the top turn a control into comparable text or
 * count the pixels and glyphs drawn for it.
 */
#include "app/main_window.h"

#include "platform/forms/colour_scheme.h"

#include "tests/support/x11_window.h"

#include <QGlyphRun>
#include <QScreen>
#include <QSignalSpy>
#include <QTextLayout>
#include <QtTest>

namespace {

// Gives a null string for kinds that have no text; it compares equal to the "" in the tables, so
// rows for sliders, frames and drop-downs need no special case.
QString TextOf(const QWidget *widget) {
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    return {};
}

// Joins each entry's text and value as "单声道=1", so that one string comparison checks both, along
// with the order of the entries. Widgets other than a ComboBox give an empty list.
QStringList ItemsOf(const QWidget *widget) {
    QStringList items;
    if (const auto *list = qobject_cast<const ComboBox *>(widget)) {
        for (int i = 0; i < list->itemCount(); ++i)
            items << list->itemText(i) + u'=' + QString::number(list->itemValue(i));
    }
    return items;
}

// True when every character of text is drawn from a real glyph of some font.
bool HasEveryGlyph(const QString &text, const QFont &font) {
    // A layout has glyphs only once a line has been laid out. The line is given no width, so it
    // takes the whole text and nothing is wrapped away from the count.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (quint32 index : run.glyphIndexes()) {
            // Index 0 is a font's "missing glyph" box. It can turn up in any run, since characters
            // the font lacks are looked up in fallback fonts, each with a run of its own.
            if (index == 0)
                return false;
            ++glyphs;
        }
    }
    // Catches characters that yielded no glyph at all. The size counts UTF-16 units, so a ligature
    // or a surrogate pair would fall short here; empty text passes with 0 >= 0.
    return glyphs >= text.size();
}

// Pixels in the rectangle that differ clearly from the background colour.
int InkIn(const QImage &image, const QRect &area, QColor background) {
    // The bounds are inclusive, as QRect's bottom() and right() name the last row and column. The
    // three channel differences are added up: a grey 32 darker in each gives exactly 96 and is not
    // counted, one 33 darker gives 99 and is.
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green()) +
                    qAbs(c.blue() - background.blue()) >
                96)
                ++ink;
        }
    }
    return ink;
}

// A failed QVERIFY returns from this helper only: the test is marked as failed, but the caller
// goes on with its next line.
void ShowAndWait(QWidget &window) {
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the test of
// the same name, which then runs once per row.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // Called by Qt Test after each test and each data row, failed ones too. The scheme is set
    // without naming a window, so the one a start-up chose must be put back: startUpGivesTheLook
    // needs a window that does not yet have scheme 2's colours.
    void cleanup() { ApplyColourScheme(0); }
    void controls_data();
    void controls();
    void formMembersCarryTheControlNames();
    void positionText_data();
    void positionText();
    void componentsWithoutAFace();
    void look();
    void closing_data();
    void closing();
    void enterKeepsTheFocus_data();
    void enterKeepsTheFocus();
    void screenshotShowsTheTexts();
    void startUpGivesTheLook();
};

// The row's tag doubles as the control's object name, by which controls() finds it. Places are
// relative to the parent named in the row, and "窗口" is the object name of the window itself.
void TestMainWindow::controls_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    const QString window = QStringLiteral("窗口");
    QTest::newRow("透明标签4") << "QLabel" << window << QRect(10, 1, 65, 24) << "录音设备："
                               << QStringList{};
    QTest::newRow("透明标签1") << "QLabel" << window << QRect(220, 1, 65, 24) << "线路数："
                               << QStringList{};
    QTest::newRow("透明标签2") << "QLabel" << window << QRect(330, 1, 65, 24) << "采样率："
                               << QStringList{};
    QTest::newRow("透明标签3") << "QLabel" << window << QRect(440, 1, 65, 24) << "采样大小："
                               << QStringList{};
    QTest::newRow("组合框1") << "ComboBox" << window << QRect(220, 25, 100, 20) << ""
                             << QStringList{"单声道=1", "立体声双声道=2"};
    QTest::newRow("组合框2") << "ComboBox" << window << QRect(330, 25, 100, 20) << ""
                             << QStringList{"8000Hz=8000", "11025Hz=11025", "22050Hz=22050",
                                            "44100Hz=44100", "48000Hz=48000"};
    QTest::newRow("组合框3") << "ComboBox" << window << QRect(440, 25, 100, 20) << ""
                             << QStringList{"8位=8", "16位=16"};
    // Filled from the server's devices once the window has started.
    QTest::newRow("组合框4") << "ComboBox" << window << QRect(10, 25, 200, 20) << ""
                             << QStringList{};
    QTest::newRow("外形框1") << "QFrame" << window << QRect(7, 50, 490, 190) << "" << QStringList{};
    // Wider than its frame on both sides: 46 pixels past the left edge, and -46 + 554 = 508 is 18
    // past the frame's width of 490. It starts at y = 1 and ends at 190, the frame's height,
    // leaving only the frame's top line uncovered.
    QTest::newRow("曲线图控件1") << "LineChart"
                                 << "外形框1" << QRect(-46, 1, 554, 189) << "" << QStringList{};
    QTest::newRow("电平表") << "LevelMeter" << window << QRect(503, 50, 40, 190) << ""
                            << QStringList{};
    QTest::newRow("位置滑块") << "QSlider" << window << QRect(7, 246, 400, 20) << ""
                              << QStringList{};
    QTest::newRow("位置标签") << "QLabel" << window << QRect(413, 246, 130, 20) << "00:00 / 00:00"
                              << QStringList{};
    QTest::newRow("试听按钮") << "QPushButton" << window << QRect(458, 298, 80, 20) << "试听"
                              << QStringList{};
    QTest::newRow("保存位置标签") << "QLabel" << window << QRect(7, 270, 536, 20) << ""
                                  << QStringList{};
    // The six buttons stand in one row, 90 pixels from one left edge to the next: 8, 98, 188, 278,
    // 368 and, for 试听按钮, 458.
    QTest::newRow("录音按钮") << "QPushButton" << window << QRect(8, 298, 80, 20) << "录音"
                              << QStringList{};
    QTest::newRow("暂停按钮") << "QPushButton" << window << QRect(98, 298, 80, 20) << "暂停"
                              << QStringList{};
    QTest::newRow("继续按钮") << "QPushButton" << window << QRect(188, 298, 80, 20) << "继续"
                              << QStringList{};
    QTest::newRow("停止按钮") << "QPushButton" << window << QRect(278, 298, 80, 20) << "停止"
                              << QStringList{};
    QTest::newRow("保存按钮") << "QPushButton" << window << QRect(368, 298, 80, 20) << "保存"
                              << QStringList{};
}

void TestMainWindow::controls() {
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    MainWindow window;
    // The search goes through all levels, so it also finds the chart, which lies inside the frame
    // and not directly in the window.
    const auto *control = window.findChild<QWidget *>(QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY(control != nullptr);
    // Compares the exact class name, where a qobject_cast would also accept a derived class.
    QCOMPARE(control->metaObject()->className(), kind);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), place);
    QCOMPARE(TextOf(control), text);
    QCOMPARE(ItemsOf(control), items);
    if (const auto *list = qobject_cast<const ComboBox *>(control)) {
        QCOMPARE(list->currentSelection(), -1); // the start-up selects the recorder's format
        QVERIFY(!list->isEditable());
    }
    // The kind must be asked for as well: QLabel derives from QFrame, so the cast succeeds for
    // labels too, and they have no box.
    if (const auto *frame = qobject_cast<const QFrame *>(control); frame && kind == "QFrame")
        QCOMPARE(frame->frameShape(), QFrame::Box);
}

// Every control is addressed by its name in the form: each name finds exactly the form's member of
// that name, and the window holds no other named control.
void TestMainWindow::formMembersCarryTheControlNames() {
    MainWindow window;
    const Ui::MainWindow &ui = window.form();
    const QList<std::pair<const char *, const QObject *>> controls = {
        {"透明标签1", ui.透明标签1},       {"透明标签2", ui.透明标签2},
        {"透明标签3", ui.透明标签3},       {"透明标签4", ui.透明标签4},
        {"组合框4", ui.组合框4},           {"组合框1", ui.组合框1},
        {"组合框2", ui.组合框2},           {"组合框3", ui.组合框3},
        {"外形框1", ui.外形框1},           {"曲线图控件1", ui.曲线图控件1},
        {"录音按钮", ui.录音按钮},         {"暂停按钮", ui.暂停按钮},
        {"继续按钮", ui.继续按钮},         {"停止按钮", ui.停止按钮},
        {"保存按钮", ui.保存按钮},         {"保存位置标签", ui.保存位置标签},
        {"位置滑块", ui.位置滑块},         {"位置标签", ui.位置标签},
        {"试听按钮", ui.试听按钮},         {"录音控件", ui.录音控件},
        {"录音音波控件", ui.录音音波控件}, {"时间时钟", ui.时间时钟},
        {"通用对话框", ui.通用对话框},     {"电平表", ui.电平表},
    };
    QStringList expected;
    for (const auto &[name, member] : controls) {
        // Searching for QObject instead of QWidget takes in the members that are not widgets.
        // Exactly one match rules out two objects sharing a name.
        const QList<QObject *> found = window.findChildren<QObject *>(QString::fromUtf8(name));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.front(), member);
        expected << QString::fromUtf8(name);
    }
    // The toolkit's own parts of a widget carry names of their own, all beginning "qt_".
    QStringList named;
    for (const QObject *child : window.findChildren<QObject *>()) {
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(u"qt_"))
            named << child->objectName();
    }
    // Children come in the order they were created, the table in its own, so both are sorted. A
    // named control absent from the table makes the lists differ.
    named.sort();
    expected.sort();
    QCOMPARE(named, expected);
}

void TestMainWindow::positionText_data() {
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << qint64(0) << qint64(0) << "00:00 / 00:00";
    QTest::newRow("whole seconds, cut") << qint64(1999) << qint64(2999) << "00:01 / 00:02";
    // The length is 3599999 ms, one short of an hour, and so the longest that is still shown
    // without hours.
    QTest::newRow("minutes") << qint64(61000) << qint64(59 * 60000 + 59999) << "01:01 / 59:59";
    // The length alone decides the form: a position of five seconds gets its hours because the
    // length has reached 3600000 ms.
    QTest::newRow("an hour: both with hours")
        << qint64(5000) << qint64(3600000) << "0:00:05 / 1:00:00";
    // Hours are not wrapped into days: 86400000 ms reads 24:00:00.
    QTest::newRow("a day") << qint64(23 * 3600000 + 61000) << qint64(24 * 3600000)
                           << "23:01:01 / 24:00:00";
}

void TestMainWindow::positionText() {
    QFETCH(qint64, position);
    QFETCH(qint64, length);
    QFETCH(QString, text);
    QCOMPARE(PositionText(position, length), text);
}

void TestMainWindow::componentsWithoutAFace() {
    MainWindow window;
    ShowAndWait(window);
    const Ui::MainWindow &ui = window.form();
    for (const QWidget *component :
         {static_cast<QWidget *>(ui.录音控件), static_cast<QWidget *>(ui.录音音波控件)}) {
        QCOMPARE(component->parentWidget(), &window);
        // These two are widgets with a geometry like the rest, so what keeps them unseen is lying
        // wholly outside the window's area.
        QVERIFY2(!window.rect().intersects(component->geometry()),
                 qPrintable(component->objectName()));
    }
    QCOMPARE(ui.时间时钟->period(), 0);
    // Descriptions and patterns alternate between the bars, making four pairs; the default
    // extension is the first pair's pattern.
    QCOMPARE(ui.通用对话框->filter(),
             "声音文件 WAV|*.wav|FLAC 无损压缩|*.flac|Opus|*.opus|MP3|*.mp3");
    QCOMPARE(ui.通用对话框->defaultExt(), "*.wav");
    QCOMPARE(ui.通用对话框->fileName(), "");
}

void TestMainWindow::look() {
    MainWindow window;
    QCOMPARE(window.windowTitle(), "汀岚音频录音软件");
    const Qt::WindowFlags flags = window.windowFlags();
    QCOMPARE(window.windowType(), Qt::Window); // off the taskbar by its state, below
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(window.testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(window.windowIcon().availableSizes().contains(QSize(32, 32)));

    ShowAndWait(window);
    // Read from the X server, so it can be asked only once the window has been shown there.
    QVERIFY(WindowStates(window.winId()).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
    // No window manager runs here: the client area is the whole window.
    QCOMPARE(window.frameGeometry().size(), QSize(550, 355));
    // Equal limits are what makes the size fixed.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    // Centred, halves toward zero: the test screen's 1280 x 1024 gives 365, 358.5.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // On a 1280 x 1024 screen this is 730 / 2 = 365 and 669 / 2 = 334, the integer division
    // dropping the half.
    QCOMPARE(window.frameGeometry().topLeft(),
             QPoint((screen.width() - 550) / 2, (screen.height() - 355) / 2));
    // The button-face background, where no control lies.
    const QImage face = window.grab().toImage();
    // The lowest controls, the buttons, end at y = 318, so row 340 of the 355 is bare window.
    QCOMPARE(face.pixelColor(340, 340), window.palette().color(QPalette::Button));
}

// An empty focus stands for the window itself. Esc is tried on different kinds of control because
// the focused one gets the key first and could keep it.
void TestMainWindow::closing_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("Esc on a drop-down") << "组合框1" << true;
    QTest::newRow("Esc on a button") << "录音按钮" << true;
    QTest::newRow("Esc on the window") << "" << true;
    QTest::newRow("the window manager's close") << "" << false;
}

void TestMainWindow::closing() {
    QFETCH(QString, focus);
    QFETCH(bool, byEsc);
    MainWindow window;
    ShowAndWait(window);
    QWidget *target = focus.isEmpty() ? &window : window.findChild<QWidget *>(focus);
    target->setFocus();
    QSignalSpy query(&window, &MainWindow::closeQuery);
    if (byEsc)
        QTest::keyClick(target, Qt::Key_Escape);
    else
        QVERIFY(RequestWindowClose(window.winId()));
    // The request travels through the X server and is answered later, so the result is polled for
    // instead of checked at once.
    QTRY_VERIFY(!window.isVisible());
    // Leaves time for a second query to arrive; without the wait, a close that asks twice could
    // still be counted as one.
    QTest::qWait(50);
    QCOMPARE(query.count(), 1);
}

// Qt reports the main Enter key and the keypad's as two different keys, so each has a row. They
// are held as int, the column's type, and cast back when pressed.
void TestMainWindow::enterKeepsTheFocus_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::newRow("Enter on a drop-down") << "组合框2" << int(Qt::Key_Return);
    QTest::newRow("keypad Enter on a drop-down") << "组合框3" << int(Qt::Key_Enter);
}

void TestMainWindow::enterKeepsTheFocus() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    MainWindow window;
    ShowAndWait(window);
    // The window's own focus widget: other tests on the same X server may take the activation.
    QWidget *target = window.findChild<QWidget *>(focus);
    target->setFocus();
    QCOMPARE(window.focusWidget(), target);
    QSignalSpy query(&window, &MainWindow::closeQuery);
    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(window.focusWidget(), target);
    QVERIFY(window.isVisible());
    // The window being visible shows only that it did not close; the count shows that closing was
    // not even asked for.
    QCOMPARE(query.count(), 0);
}

void TestMainWindow::screenshotShowsTheTexts() {
    MainWindow window;
    // Runs the start-up before the window is shown, so the picture has the colours and lists a
    // user would see.
    emit window.created();
    ShowAndWait(window);
    const QImage shot = window.grab().toImage();
    // Written to the directory the test runs in, replacing the picture of an earlier run.
    const QString path = QDir::current().filePath(QStringLiteral("main_window.png"));
    QVERIFY(shot.save(path));
    qInfo("screenshot: %s", qPrintable(path));

    const QColor face = window.palette().color(QPalette::Button);
    const Ui::MainWindow &ui = window.form();
    for (const QWidget *control : std::initializer_list<const QWidget *>{
             ui.透明标签1, ui.透明标签2, ui.透明标签3, ui.录音按钮, ui.暂停按钮, ui.继续按钮,
             ui.停止按钮, ui.保存按钮}) {
        QVERIFY2(HasEveryGlyph(TextOf(control), control->font()), qPrintable(TextOf(control)));
        // A few pixels' worth of strokes per character at the least.
        const int ink = InkIn(shot, control->geometry().adjusted(3, 3, -3, -3), face);
        // A two-character text such as 录音 needs at least 20 pixels, the four of 线路数： at least 40.
        QVERIFY2(ink >= 10 * TextOf(control).size(),
                 qPrintable(control->objectName() + ": " + QString::number(ink)));
    }
}

void TestMainWindow::startUpGivesTheLook() {
    MainWindow window;
    // Taken before the start-up, for the comparison at the end; grab() draws the widget without
    // its being shown.
    const QImage before = window.form().外形框1->grab().toImage();
    emit window.created();
    // internalWinId() only reports the native window, whereas winId() would create one and so make
    // this check pass by itself.
    QVERIFY(window.internalWinId() != 0);
    // 220 / 255 is about 0.863; the result may be off by less than one step of 1/255, which
    // absorbs rounding.
    QVERIFY2(qAbs(window.windowOpacity() - 220.0 / 255) < 1.0 / 255,
             qPrintable(QString::number(window.windowOpacity())));
    ShowAndWait(window);
    QVERIFY(window.isVisible()); // the guard found no other copy
    // The chart covers the frame but for its top line, drawn in scheme 2's frame colour.
    const QImage frame = window.form().外形框1->grab().toImage();
    QCOMPARE(frame.pixelColor(frame.width() / 2, 0), QColor(164, 185, 127));
    // Shows that the start-up brought the colour: a frame that had it from the beginning would
    // pass the check above as well.
    QVERIFY(before.pixelColor(before.width() / 2, 0) != QColor(164, 185, 127));
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
