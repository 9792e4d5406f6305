#include "core/stamp/text_fields.h"

#include <algorithm>

#include <QTextBoundaryFinder>

namespace tessoral {

namespace {

bool isSeparator(QChar c) {
    static constexpr QStringView kMarks = u",;:.·•–—‒-/|\\…、，；：。";
    return c.isSpace() || kMarks.contains(c);
}

// The bracket or quote that closes `open`, or a null character.
QChar closingOf(QChar open) {
    static constexpr QStringView kOpening = u"([«»‹“„‘\"'";
    static constexpr QStringView kClosing = u")]»«›”“’\"'";
    const qsizetype at = kOpening.indexOf(open);
    return at < 0 ? QChar() : kClosing[at];
}

bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E)                   // embeddings, overrides and their end
           || (c >= 0x2066 && c <= 0x2069)                // isolates and their end
           || c == 0x200E || c == 0x200F || c == 0x061C;  // the left-to-right, right-to-left
                                                          // and Arabic letter marks
}

bool breaksLayout(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

}  // namespace

QString expandFields(QStringView text,
                     const std::function<std::optional<QString>(QStringView)>& valueOf) {
    QString out;
    out.reserve(text.size());
    qsizetype typedFrom = 0;  // where the output's text after its last value begins
    const qsizetype size = text.size();
    for (qsizetype at = 0; at < size;) {
        const QChar c = text[at];
        if ((c == u'{' || c == u'}') && at + 1 < size && text[at + 1] == c) {
            out += c;
            at += 2;
            continue;
        }
        const qsizetype close = c == u'{' ? text.indexOf(u'}', at + 1) : -1;
        const QStringView name = close > at ? text.sliced(at + 1, close - at - 1) : QStringView();
        const std::optional<QString> value = name.isEmpty() || name.contains(u'{')
                                                 ? std::nullopt
                                                 : valueOf(name.toString().toLower());
        if (!value) {
            out += c;
            ++at;
            continue;
        }
        at = close + 1;
        if (!value->isEmpty()) {
            out += *value;
            typedFrom = out.size();
            continue;
        }

        // The field goes with what only separated it (see the header): brackets right around
        // it, then the separators before or after it.
        const QChar closing = out.size() > typedFrom ? closingOf(out.back()) : QChar();
        if (!closing.isNull() && at < size && text[at] == closing) {
            out.chop(1);
            ++at;
        }
        qsizetype before = out.size();
        while (before > typedFrom && isSeparator(out[before - 1]))
            --before;
        qsizetype after = at;
        while (after < size && isSeparator(text[after]))
            ++after;
        const QStringView separatorsBefore = QStringView(out).sliced(before);
        const bool spaced = std::any_of(separatorsBefore.begin(), separatorsBefore.end(),
                                        [](QChar s) { return s.isSpace(); });
        if (after == size) {
            out.truncate(before);
            at = after;
        } else if (before == 0 || spaced) {
            at = after;
        } else {
            out.truncate(before);  // a label's colon; nothing where it is glued to a word
        }
    }
    return out;
}

QString fieldText(QStringView value) {
    QString out;
    out.reserve(value.size());
    qsizetype characters = 0;
    qsizetype cut = 0;  // where the characters that go before a "…" end
    const auto append = [&](QStringView character) {
        out += character;
        if (++characters == kMaxFieldLength - 1)
            cut = out.size();
    };
    bool space = false;
    for (qsizetype at = 0; at < value.size();) {
        const qsizetype from = at;
        char32_t c = value[at++].unicode();
        if (QChar::isHighSurrogate(c) && at < value.size() && value[at].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), value[at++].unicode());
        if (isBidiControl(c))
            continue;
        if (c == u' ' || breaksLayout(c)) {
            space = !out.isEmpty();
            continue;
        }
        if (space)
            append(u" ");
        space = false;
        append(value.sliced(from, at - from));
    }
    if (characters <= kMaxFieldLength)
        return out;
    // Never between a letter and its accent, nor within a pair of surrogates.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, out);
    graphemes.setPosition(cut);
    if (!graphemes.isAtBoundary())
        cut = graphemes.toPreviousBoundary();
    out.truncate(cut);
    while (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out + QChar(0x2026);
}

}  // namespace tessoral
