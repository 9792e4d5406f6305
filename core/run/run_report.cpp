/*
 * Words a run's counts and times from RunWords, and estimates the time left.
 */
#include "core/run/run_report.h"

#include <algorithm>

namespace tessoral {

QString durationText(qint64 ms, const RunWords& words) {
    // Half a second added before the division rounds: 1499 ms gives 1 s, 1500 ms gives 2 s.
    // Negative times count as 0.
    const qint64 seconds = (std::max<qint64>(ms, 0) + 500) / 1000;
    if (seconds < 60)
        return words.seconds.arg(seconds);
    return words.minutes.arg(seconds / 60).arg(seconds % 60);
}

std::optional<qint64> timeLeftMs(int done, int total, qint64 elapsedMs) {
    // A finished run has 0 left; with no photo done, or none to do, there is no estimate.
    if (done <= 0 || total <= done)
        return done >= total && total > 0 ? std::optional<qint64>(0) : std::nullopt;
    // 12 of 240 done in 6000 ms leave 6000 * 228 / 12 = 114000 ms.
    return elapsedMs * (total - done) / done;
}

QString progressText(int done, int total, qint64 elapsedMs, const RunWords& words) {
    QString text = words.progress.arg(done).arg(total);
    if (const std::optional<qint64> left = timeLeftMs(done, total, elapsedMs); left && *left > 0)
        text += QStringLiteral(" · ") + words.left.arg(durationText(*left, words));
    return text;
}

QString signedText(int count, qint64 ms, const RunWords& words) {
    const bool one = count == 1 || (count == 0 && words.zeroIsOne);
    return (one ? words.signedOne : words.signedMany).arg(count).arg(durationText(ms, words));
}

}  // namespace tessoral
