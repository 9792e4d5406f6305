#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

class QLocale;

namespace tessoral {

// The date "File date" stamps on a photo: with `preferTaken`, the day the photo was taken as its
// camera recorded it, in the locale's short format like the file dates; the file's date as the
// list shows it when the photo does not tell when it was taken, or when it is not preferred.
QString signatureDate(const QString& fileDate, const std::optional<QDateTime>& dateTaken,
                      bool preferTaken, const QLocale& locale);

}  // namespace tessoral
