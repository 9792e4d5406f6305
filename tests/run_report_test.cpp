/*
 * Checks the texts that report a run: durations, progress with the time left, and the closing
 * sentence. All take their wording from RunWords.
 */
#include "core/run/run_report.h"

#include <gtest/gtest.h>

namespace tessoral {
namespace {

TEST(RunReportTest, DurationsAreWholeSecondsAndMinutesFromOneMinuteOn) {
    const RunWords words;
    EXPECT_EQ(durationText(0, words), "0 s");
    EXPECT_EQ(durationText(44'499, words), "44 s");
    // Rounded to the nearest second before the split into minutes, so 59.6 s never reads "60 s".
    EXPECT_EQ(durationText(59'600, words), "1 min 0 s");
    EXPECT_EQ(durationText(72'000, words), "1 min 12 s");
    EXPECT_EQ(durationText(3'725'000, words), "62 min 5 s");
}

TEST(RunReportTest, ProgressTellsTheTimeLeftAtThePaceSoFar) {
    const RunWords words;
    EXPECT_EQ(progressText(0, 240, 0, words), "0 / 240") << "no pace yet";
    // 6000 ms for 12 photos is 500 each; the other 228 need 114 s.
    EXPECT_EQ(progressText(12, 240, 6'000, words), "12 / 240 · 1 min 54 s left");
    EXPECT_EQ(progressText(240, 240, 120'000, words), "240 / 240");
    EXPECT_EQ(timeLeftMs(1, 4, 500), 1500);
    // With nothing done there is no pace, so the result is empty rather than zero.
    EXPECT_FALSE(timeLeftMs(0, 4, 500));
}

TEST(RunReportTest, OnePhotoIsSingularAndZeroTooWhereTheLanguageSaysSo) {
    RunWords words;
    EXPECT_EQ(signedText(240, 72'000, words), "240 photos signed in 1 min 12 s.");
    EXPECT_EQ(signedText(1, 900, words), "1 photo signed in 1 s.");
    EXPECT_EQ(signedText(0, 0, words), "0 photos signed in 0 s.");
    words.zeroIsOne = true;
    EXPECT_EQ(signedText(0, 0, words), "0 photo signed in 0 s.");
}

}  // namespace
}  // namespace tessoral
