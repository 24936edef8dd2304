/*
 * Fills a ComboBox with four sample rates and checks its selection and the number behind each
 * entry. A selection outside the list is brought into range, while a value asked for outside it is
 * -1. Each row builds its own list, so none depends on another.
 */
#include "platform/forms/combo_box.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// The sample-rate list of the window.
void FillRates(ComboBox &list) {
    list.addItems({"8000Hz", "11025Hz", "22050Hz", "44100Hz"});
    // Given as text in the order of the labels; itemValue returns them as numbers, "44100" as
    // 44100.
    list.setItemValues({"8000", "11025", "22050", "44100"});
    list.setCurrentSelection(-1);
}
} // namespace

class TestComboBox : public QObject {
    Q_OBJECT
private slots:
    void selection_data();
    void selection();
    void selectionOfAnEmptyList();
    void itemValue_data();
    void itemValue();
};

void TestComboBox::selection_data() {
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("selected");
    QTest::newRow("below -1") << -7 << -1;
    QTest::newRow("-1: none") << -1 << -1;
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("last") << 3 << 3;
    QTest::newRow("one past the last") << 4 << 3;
    QTest::newRow("far past the last") << 1000 << 3;
}

void TestComboBox::selection() {
    QFETCH(int, written);
    QFETCH(int, selected);
    ComboBox list;
    FillRates(list);
    // No row expects 1, so each has to move the selection to pass.
    list.setCurrentSelection(1);
    // QComboBox emits activated when a user picks an entry; a selection set by the program must
    // not look like one.
    QSignalSpy picked(&list, &QComboBox::activated);
    list.setCurrentSelection(written);
    QCOMPARE(list.currentSelection(), selected);
    QCOMPARE(list.currentIndex(), selected);
    QCOMPARE(picked.count(), 0);
}

void TestComboBox::selectionOfAnEmptyList() {
    ComboBox list;
    list.setCurrentSelection(2);
    // With no entries there is no last one to fall back to, so 2 ends as -1.
    QCOMPARE(list.currentSelection(), -1);
    QCOMPARE(list.itemValue(0), -1);
}

void TestComboBox::itemValue_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::newRow("below 0") << -1 << -1;
    QTest::newRow("first") << 0 << 8000;
    QTest::newRow("last") << 3 << 44100;
    QTest::newRow("at the count") << 4 << -1;
}

void TestComboBox::itemValue() {
    QFETCH(int, index);
    QFETCH(int, value);
    ComboBox list;
    FillRates(list);
    QCOMPARE(list.itemCount(), 4);
    QCOMPARE(list.itemValue(index), value);
}

QTEST_MAIN(TestComboBox)
#include "tst_combo_box.moc"
