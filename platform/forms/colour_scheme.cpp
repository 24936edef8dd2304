/*
 * Turns a scheme number into five colours, and those into one style sheet set on the whole
 * application. The number counts from 1 and the table from 0, so both public functions check the
 * range before the table is read. A number outside the range yields no colours and leaves the
 * application without a sheet.
 */
#include "platform/forms/colour_scheme.h"

#include <QApplication>

namespace {

// Scheme 1 blue, scheme 2 olive green, scheme 3 silver.
const ColourScheme schemes[] = {
    {{122, 150, 223}, {250, 252, 255}, {214, 226, 247}, {235, 242, 255}, {184, 203, 238}},
    {{164, 185, 127}, {252, 253, 247}, {226, 234, 208}, {244, 248, 234}, {203, 216, 178}},
    {{146, 146, 164}, {253, 253, 255}, {224, 224, 232}, {244, 244, 250}, {198, 198, 210}},
};

QString Rgb(const QColor &colour) {
    return QStringLiteral("rgb(%1, %2, %3)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue());
}

// An application style sheet reaches every widget, those that exist and those made later.
QString StyleSheet(const ColourScheme &c) {
    // The five-argument arg() fills every place in one pass, so %1 puts the frame colour into
    // several rules. A focused drop-down's border grows from 1px to 2px while its side padding
    // shrinks from 2px to 1px: both add up to 3px, so its text does not shift sideways.
    return QStringLiteral(
               "QFrame[frameShape=\"1\"] { border: 1px solid %1; }\n"
               "QPushButton { border: 1px solid %1; border-radius: 3px; padding: 0px 4px;"
               " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 %2, stop: 1 %3); "
               "}\n"
               "QPushButton:hover { background: %4; }\n"
               "QPushButton:pressed { background: %5; }\n"
               "QComboBox { border: 1px solid %1; border-radius: 2px; padding: 0px 2px; }\n"
               // The keyboard's place shows on every control, in the desktop's selection colour.
               "QPushButton:focus { border: 2px solid palette(highlight); }\n"
               "QComboBox:focus { border: 2px solid palette(highlight); padding: 0px 1px; }\n")
        .arg(Rgb(c.frame), Rgb(c.light), Rgb(c.face), Rgb(c.hover), Rgb(c.pushed));
}

} // namespace

ColourScheme ColourSchemeColours(int scheme) {
    // The colours returned here are default-constructed, hence invalid QColors, which a caller can
    // tell with isValid().
    if (scheme < firstColourScheme || scheme > lastColourScheme)
        return {};
    return schemes[scheme - firstColourScheme];
}

void ApplyColourScheme(int scheme) {
    qApp->setStyleSheet(QString());
    if (scheme >= firstColourScheme && scheme <= lastColourScheme)
        qApp->setStyleSheet(StyleSheet(ColourSchemeColours(scheme)));
}
