#include "core/stamp/signature_date.h"

#include <QLocale>

namespace tessoral {

QString signatureDate(const QString& fileDate, const std::optional<QDateTime>& dateTaken,
                      bool preferTaken, const QLocale& locale) {
    if (!preferTaken || !dateTaken || !dateTaken->isValid())
        return fileDate;
    // The camera's own clock, whatever zone it was in: never converted to this machine's.
    return locale.toString(dateTaken->date(), QLocale::ShortFormat);
}

}  // namespace tessoral
