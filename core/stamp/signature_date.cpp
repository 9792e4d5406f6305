/*
 * Converts a date format between its text and its kind, writes dates and times with it, and
 * chooses the moment a signature shows. The text form survives a round trip, except that empty
 * text comes back as "short". An invalid moment is written as an empty string.
 */
#include "core/stamp/signature_date.h"

#include <QLocale>

namespace tessoral {

namespace {

constexpr QLatin1StringView kShort("short");
constexpr QLatin1StringView kLong("long");
constexpr QLatin1StringView kIso("iso");

}  // namespace

DateFormat DateFormat::fromText(const QString& text) {
    if (text.isEmpty() || text == kShort)
        return {};
    if (text == kLong)
        return {Kind::Long, {}};
    if (text == kIso)
        return {Kind::Iso, {}};
    // The words match by exact case, so "Long" lands here and is kept as a pattern.
    return {Kind::Pattern, text};
}

QString DateFormat::toText() const {
    switch (kind) {
        case Kind::Short:
            return kShort;
        case Kind::Long:
            return kLong;
        case Kind::Iso:
            return kIso;
        case Kind::Pattern:
            return pattern;
    }
    return kShort;
}

QString DateFormat::date(const QDateTime& when, const QLocale& locale) const {
    if (!when.isValid())
        return {};
    switch (kind) {
        case Kind::Short:
            return locale.toString(when.date(), QLocale::ShortFormat);
        case Kind::Long:
            return locale.toString(when.date(), QLocale::LongFormat);
        case Kind::Iso:
            return when.date().toString(Qt::ISODate);
        case Kind::Pattern:
            // The whole moment is passed, not just its date, so that time letters in the pattern
            // are filled in too.
            return locale.toString(when, pattern);
    }
    return {};
}

QString DateFormat::time(const QDateTime& when, const QLocale& locale) const {
    if (!when.isValid())
        return {};
    return kind == Kind::Iso ? when.time().toString(QStringLiteral("HH:mm"))
                             : locale.toString(when.time(), QLocale::ShortFormat);
}

QDateTime signatureMoment(const QDateTime& fileDate, const std::optional<QDateTime>& dateTaken,
                          bool preferTaken) {
    // A missing or invalid camera time falls through to the file's date. The camera's time is
    // returned unconverted, while the file's is moved to local time.
    if (preferTaken && dateTaken && dateTaken->isValid())
        return *dateTaken;
    return fileDate.isValid() ? fileDate.toLocalTime() : QDateTime();
}

}  // namespace tessoral
