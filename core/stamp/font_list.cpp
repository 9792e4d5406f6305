#include "core/stamp/font_list.h"

#include <algorithm>

namespace tessoral {

QStringList sortedFontFamilies(QStringList families) {
    std::stable_sort(families.begin(), families.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    families.erase(std::unique(families.begin(), families.end()), families.end());
    return families;
}

int defaultFontIndex(const QStringList& sortedFamilies, const QString& arialSubstitute) {
    if (sortedFamilies.isEmpty())
        return -1;
    for (const QString& wanted : {QStringLiteral("Arial"), arialSubstitute}) {
        if (const qsizetype i = sortedFamilies.indexOf(wanted); !wanted.isEmpty() && i >= 0)
            return static_cast<int>(i);
    }
    return 0;
}

}  // namespace tessoral
