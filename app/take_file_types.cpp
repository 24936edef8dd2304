/*
 * Turns the type table's UTF-8 words into filter and message strings, keeping the table's order in
 * lists.
 */
#include "app/take_file_types.h"

#include <QStringList>

namespace {
QString PatternOf(const TakeFileTypeWords &words) {
    return QStringLiteral("*.") + QString::fromUtf8(words.ending);
}
} // namespace

QString SaveDialogFilter() {
    QStringList entries;
    for (const TakeFileTypeWords &words : takeFileTypes)
        entries << QString::fromUtf8(words.description) << PatternOf(words);
    // One bar both joins a description to its pattern and parts the types, so no table word may
    // contain it.
    return entries.join(u'|');
}

QString FirstSavePattern() {
    return PatternOf(takeFileTypes.front());
}

QString TypeNameOf(TakeFileType type) {
    return QString::fromUtf8(WordsOf(type).name);
}

QString TypeNamesListed(const QString &comma, const QString &lastJoin) {
    QString listed;
    for (std::size_t i = 0; i < takeFileTypes.size(); ++i) {
        // With three names, i = 1 takes comma and i = 2 lastJoin; a lone name takes neither.
        if (i > 0)
            listed += i + 1 == takeFileTypes.size() ? lastJoin : comma;
        listed += QString::fromUtf8(takeFileTypes[i].name);
    }
    return listed;
}
