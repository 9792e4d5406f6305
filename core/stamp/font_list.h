#pragma once

#include <QString>
#include <QStringList>

namespace tessoral {

// Layouts are in pixels at 96 dots per inch, so a size in points becomes a pixel height with the
// rounding the original layouts used.
constexpr int pixelsForPoints(int points) {
    return (points * 96 + 36) / 72;
}

// The font box's items: each family once, sorted without regard to letter case.
QStringList sortedFontFamilies(QStringList families);

// The family the font box starts on: "Arial" when installed, else the family the system puts in
// its place when that one is listed, else the first. -1 for an empty list.
int defaultFontIndex(const QStringList& sortedFamilies, const QString& arialSubstitute);

}  // namespace tessoral
