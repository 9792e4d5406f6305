#pragma once

#include <QString>
#include <QStringList>

namespace tessoral {

// Layouts are in pixels at 96 dots per inch, so a size in points becomes a pixel height with the
// rounding the original layouts used.
constexpr int pixelsForPoints(int points) {
    return (points * 96 + 36) / 72;
}

// A family as the user knows it: Qt names a family that several foundries make once for each,
// "Nimbus Sans [urw]", and any of those names asks for the family.
QString fontFamilyName(const QString& listedName);

// The names fontconfig answers for whatever face it likes ("Sans Serif", "Monospace", ...): no
// face of their own, so no choice for a stamp.
bool isGenericFontFamily(const QString& family);

// The font box's items: each family once, without foundry tags or generic names, sorted without
// regard to letter case.
QStringList sortedFontFamilies(const QStringList& families);

// The family the font box starts on: "Arial" when installed, else the family the system puts in
// its place when that one is listed, else the first. -1 for an empty list.
int defaultFontIndex(const QStringList& sortedFamilies, const QString& arialSubstitute);

}  // namespace tessoral
