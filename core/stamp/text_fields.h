#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <QStringView>

namespace tessoral {

// The fields a signature's own text may hold, in braces: "{date} {camera}".
inline const QStringList kTextFields = {
    QStringLiteral("date"),      QStringLiteral("time"),     QStringLiteral("camera"),
    QStringLiteral("lens"),      QStringLiteral("exposure"), QStringLiteral("aperture"),
    QStringLiteral("iso"),       QStringLiteral("focal"),    QStringLiteral("author"),
    QStringLiteral("copyright"), QStringLiteral("filename"),
};

// The longest value a field shows, in characters, "…" included.
constexpr qsizetype kMaxFieldLength = 256;

// `text` with each field in braces replaced by `valueOf(name)`, the name in lower case; a field
// it gives no value for stays as typed. "{{" and "}}" stand for a brace.
//
// A field that comes out empty takes along what only separated it from its neighbours, so that
// "{camera}, {lens}, {exposure}" on a photo without a lens reads "Sony NEX-3N, 1/640 s". The
// separators are spaces and the marks , ; : . · • – — ‒ - / | \ … 、，；：。; everything else,
// letters, digits, "©", is the user's own text and stays. Of the separators around the field:
// - at the start of the text (nothing but separators before it), those after it go: "{lens} ·
//   {date}" gives the date alone;
// - at the end (nothing but separators after it), those before it go: "{date} – {lens}" too;
// - between two neighbours, those before it go when they hold no space, as a label's colon
//   ("ISO:{iso} - {date}" gives "ISO - 29.10.15"), else those after it ("© {author} · {date}"
//   gives "© 29.10.15"); glued to a word before it, none go.
// Brackets or quotes right around the field go with it: "{date} ({lens})" gives the date. A
// value's own characters never go, nor the text the user typed between two values.
QString expandFields(QStringView text,
                     const std::function<std::optional<QString>(QStringView)>& valueOf);

// A value from the photo (its metadata, its name) made text for one line: control characters
// (tabs, line breaks, C0 and C1 codes) become a space, runs of spaces one, none at either end;
// the marks, embeddings, overrides and isolates that steer bidirectional layout are removed, so
// that no value turns the rest of the line around; a value longer than kMaxFieldLength
// characters is cut there with "…", between two whole characters as drawn.
QString fieldText(QStringView value);

}  // namespace tessoral
