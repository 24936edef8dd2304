// A form drop-down list: a fixed list of items without text entry, each carrying a 32-bit item
// value beside its text. Item selected is QComboBox::activated, raised only by the user's pick
// (also of the item already selected), never by setCurrentSelection.
#pragma once

#include <QComboBox>
#include <QStringList>

class ComboBox : public QComboBox {
    Q_OBJECT
    // The item values in list order, as the form stores them (decimal numbers).
    Q_PROPERTY(QStringList itemValues READ itemValues WRITE setItemValues)
    Q_PROPERTY(int currentSelection READ currentSelection WRITE setCurrentSelection)
public:
    explicit ComboBox(QWidget *parent = nullptr);

    // The 0-based index of the selected item, -1 when none.
    int currentSelection() const { return currentIndex(); }
    // Selects that item: above the last index selects the last item, below -1 counts as -1.
    void setCurrentSelection(int index);

    int itemCount() const { return count(); }
    // The value stored with the item at index; -1 for an index outside the list.
    int itemValue(int index) const;

    QStringList itemValues() const;
    // Gives the first items these values; an entry that is not a number gives 0.
    void setItemValues(const QStringList &values);
};
