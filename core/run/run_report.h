#pragma once

#include <optional>

#include <QString>
#include <QtGlobal>

namespace tessoral {

// The words a run is told in, from the language file; each holds %1 (and %2) to fill in.
struct RunWords {
    QString progress = QStringLiteral("%1 / %2");
    QString left = QStringLiteral("%1 left");
    QString signedMany = QStringLiteral("%1 photos signed in %2.");
    QString signedOne = QStringLiteral("%1 photo signed in %2.");
    QString stopped = QStringLiteral("Stopped: %1 of %2 photos signed.");
    QString minutes = QStringLiteral("%1 min %2 s");
    QString seconds = QStringLiteral("%1 s");
    // French counts 0 as one: "0 photo signée".
    bool zeroIsOne = false;
};

// "1 min 12 s", or "45 s" under a minute; whole seconds, rounded.
QString durationText(qint64 ms, const RunWords& words);

// The time the rest of a run will take at the pace so far; nothing before the first photo.
std::optional<qint64> timeLeftMs(int done, int total, qint64 elapsedMs);

// "12 / 240 · 1 min 3 s left": how far a run is.
QString progressText(int done, int total, qint64 elapsedMs, const RunWords& words);

// "240 photos signed in 1 min 12 s.", in the singular for one photo.
QString signedText(int count, qint64 ms, const RunWords& words);

}  // namespace tessoral
