/*
 * Joins exposure, aperture and ISO in that order; dropping empty parts first avoids doubled
 * spaces, and none known gives an empty string.
 */
#include "core/stamp/photo_facts.h"

#include <QStringList>

namespace tessoral {

QString ShotFacts::exposureLine() const {
    QStringList parts;
    for (const QString* part : {&exposure, &aperture, &iso}) {
        if (!part->isEmpty())
            parts << *part;
    }
    return parts.join(QLatin1Char(' '));
}

}  // namespace tessoral
