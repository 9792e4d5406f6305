/*
 * Turns the font names Qt lists into the choices of a font box and picks the one it starts on.
 * Names lose their foundry tag first, and the generic check, the duplicate check and the search
 * for a default all work on that bare name.
 */
#include "core/stamp/font_list.h"

#include <algorithm>

#include <QSet>

namespace tessoral {

QString fontFamilyName(const QString& listedName) {
    if (!listedName.endsWith(QLatin1Char(']')))
        return listedName;
    const qsizetype open = listedName.lastIndexOf(QLatin1String(" ["));
    // "Nimbus Sans [urw]" has its " [" at 11, so the first 11 characters remain; a name with
    // nothing before the bracket stays whole.
    return open > 0 ? listedName.left(open).trimmed() : listedName;
}

bool isGenericFontFamily(const QString& family) {
    // fontconfig's generic names, in its own spelling and in Qt's.
    static const QStringList generic{
        QStringLiteral("Sans Serif"), QStringLiteral("Sans-Serif"), QStringLiteral("Sans"),
        QStringLiteral("Serif"),      QStringLiteral("Monospace"),  QStringLiteral("Mono"),
        QStringLiteral("System-UI"),  QStringLiteral("Cursive"),    QStringLiteral("Fantasy"),
        QStringLiteral("Emoji"),      QStringLiteral("Math"),       QStringLiteral("Fangsong"),
    };
    return generic.contains(family.trimmed(), Qt::CaseInsensitive);
}

QStringList sortedFontFamilies(const QStringList& families) {
    QStringList names;
    QSet<QString> seen;
    for (const QString& listed : families) {
        const QString name = fontFamilyName(listed);
        if (!name.isEmpty() && !isGenericFontFamily(name) && !seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    }
    // Names that differ only in case compare equal here and keep their incoming order.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

int defaultFontIndex(const QStringList& sortedFamilies, const QString& arialSubstitute) {
    if (sortedFamilies.isEmpty())
        return -1;
    for (const QString& wanted : {QStringLiteral("Arial"), fontFamilyName(arialSubstitute)}) {
        // The match is exact, case included, and an empty substitute is passed over.
        if (const qsizetype i = sortedFamilies.indexOf(wanted); !wanted.isEmpty() && i >= 0)
            return static_cast<int>(i);
    }
    return 0;
}

}  // namespace tessoral
