#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

class QLocale;

namespace tessoral {

// How a signature writes dates and times.
struct DateFormat {
    enum class Kind {
        Short,    // the locale's short date, and its short time
        Long,     // the locale's long date, and its short time
        Iso,      // 2026-12-15, and 14:30
        Pattern,  // the user's own, in Qt's date and time format letters
    };
    Kind kind = Kind::Short;
    QString pattern;  // with Kind::Pattern

    // "short", "long" or "iso" as the formats they name; any other text as a pattern of its own,
    // and none as the short date. The words are those of the command line and the settings.
    static DateFormat fromText(const QString& text);
    QString toText() const;

    // `when` as a date: with a pattern, all the pattern asks for, the time included.
    QString date(const QDateTime& when, const QLocale& locale) const;
    // `when` as a time of day: HH:mm with Iso, the locale's short time otherwise.
    QString time(const QDateTime& when, const QLocale& locale) const;

    bool operator==(const DateFormat&) const = default;
};

// The moment a date signature stands for: with `preferTaken`, when the photo was taken as its
// camera recorded it, in the camera's own time whatever zone it was in; otherwise, and when the
// photo does not tell, the file's modification time in this machine's local time. Invalid when
// neither is known.
QDateTime signatureMoment(const QDateTime& fileDate, const std::optional<QDateTime>& dateTaken,
                          bool preferTaken);

}  // namespace tessoral
