#include "core/stamp/font_list.h"

#include <gtest/gtest.h>

namespace tessoral {
namespace {

TEST(FontListTest, FamiliesAreSortedWithoutRegardToCaseAndListedOnce) {
    EXPECT_EQ(sortedFontFamilies({"Noto Sans", "arial", "DejaVu Sans", "Noto Sans", "Cantarell"}),
              (QStringList{"arial", "Cantarell", "DejaVu Sans", "Noto Sans"}));
}

TEST(FontListTest, StartsOnArialThenOnItsSubstituteThenOnTheFirst) {
    const QStringList withArial{"Arial", "DejaVu Sans", "Liberation Sans"};
    const QStringList withoutArial{"Cantarell", "DejaVu Sans", "Liberation Sans"};
    EXPECT_EQ(defaultFontIndex(withArial, "Liberation Sans"), 0);
    EXPECT_EQ(defaultFontIndex(withoutArial, "Liberation Sans"), 2);
    EXPECT_EQ(defaultFontIndex(withoutArial, "Nimbus Sans"), 0);
    EXPECT_EQ(defaultFontIndex(withoutArial, ""), 0);
    EXPECT_EQ(defaultFontIndex({}, "Liberation Sans"), -1);
}

TEST(FontListTest, PointsBecomePixelsAtNinetySixDotsPerInch) {
    EXPECT_EQ(pixelsForPoints(7), 9);
    EXPECT_EQ(pixelsForPoints(8), 11);
    EXPECT_EQ(pixelsForPoints(9), 12);
    EXPECT_EQ(pixelsForPoints(10), 13);
}

}  // namespace
}  // namespace tessoral
