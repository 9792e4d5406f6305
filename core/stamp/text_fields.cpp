#include "core/stamp/text_fields.h"

namespace tessoral {

QString expandFields(QStringView text,
                     const std::function<std::optional<QString>(QStringView)>& valueOf) {
    QString out;
    out.reserve(text.size());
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
            continue;
        }
        // An empty field goes with the spaces between it and what stands on either side.
        if (out.isEmpty() || out.back().isSpace()) {
            while (at < size && text[at].isSpace())
                ++at;
            if (at == size) {
                while (!out.isEmpty() && out.back().isSpace())
                    out.chop(1);
            }
        }
    }
    return out;
}

}  // namespace tessoral
