/*
 * Keeps each item's number in the item's own data under one role, so reading and writing by index
 * share a single store.
 */
#include "platform/forms/combo_box.h"

#include <algorithm>

namespace {
constexpr int noItem = -1;
constexpr int valueRole = Qt::UserRole;
} // namespace

ComboBox::ComboBox(QWidget *parent)
    : QComboBox(parent) {
    setEditable(false);
}

void ComboBox::setCurrentSelection(int index) {
    // With no items even the clamped index is -1.
    setCurrentIndex(std::clamp(index, noItem, count() - 1));
}

int ComboBox::itemValue(int index) const {
    if (index < 0 || index >= count())
        return noItem;
    // An item never given a value has an invalid QVariant here, which toInt() turns into 0, not
    // -1.
    return itemData(index, valueRole).toInt();
}

QStringList ComboBox::itemValues() const {
    QStringList values;
    for (int i = 0; i < count(); ++i)
        values << QString::number(itemValue(i));
    return values;
}

void ComboBox::setItemValues(const QStringList &values) {
    // The shorter list decides: surplus values are ignored, and items beyond them keep what they
    // had.
    const int n = std::min<int>(count(), values.size());
    for (int i = 0; i < n; ++i)
        setItemData(i, values[i].toInt(), valueRole);
}
