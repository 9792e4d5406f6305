/*
 * Checks the font list on names the tests supply, so the result does not depend on the fonts
 * installed. sortedFontFamilies turns raw family names into the list shown, defaultFontIndex picks
 * the starting entry of such a list, and pixelsForPoints converts sizes.
 */
#include "core/stamp/font_list.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tessoral {
namespace {

TEST(FontListTest, EachFamilyIsListedOnceByItsOwnNameSortedWithoutRegardToCase) {
    struct Case {
        const char* what;
        QStringList families;  // as QFontDatabase::families() gives them
        QStringList listed;
    };
    // A foundry tag at the end is cut off before duplicates are dropped, so "Nimbus Sans [urw]"
    // and "Nimbus Sans [UKWN]" become one entry. "Odd [Name" has no closing bracket and
    // "[Bracket]" has no name in front of it, so both stay whole.
    const Case cases[] = {
        {"sorted without regard to case, duplicates once",
         {"Noto Sans", "arial", "DejaVu Sans", "Noto Sans", "Cantarell"},
         {"arial", "Cantarell", "DejaVu Sans", "Noto Sans"}},
        {"one entry for a family that several foundries make",
         {"Nimbus Sans [urw]", "Nimbus Sans [URW ]", "Nimbus Sans [UKWN]", "C059 [UKWN]",
          "C059 [urw]", "Nimbus Sans Narrow [urw]"},
         {"C059", "Nimbus Sans", "Nimbus Sans Narrow"}},
        {"a tagged name and the plain one are one family",
         {"DejaVu Sans", "DejaVu Sans [PfEd]"},
         {"DejaVu Sans"}},
        {"fontconfig's generic names are no families",
         {"Monospace", "Sans Serif", "Serif", "sans", "Mono", "DejaVu Serif", "emoji"},
         {"DejaVu Serif"}},
        {"brackets that are part of a name stay",
         {"Odd [Name", "[Bracket]"},
         {"[Bracket]", "Odd [Name"}},
        {"nothing installed", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sortedFontFamilies(c.families), c.listed) << c.what;
}

TEST(FontListTest, StartsOnArialThenOnItsSubstituteThenOnTheFirst) {
    const QStringList withArial{"Arial", "DejaVu Sans", "Liberation Sans"};
    const QStringList withoutArial{"Cantarell", "DejaVu Sans", "Liberation Sans", "Nimbus Sans"};
    EXPECT_EQ(defaultFontIndex(withArial, "Liberation Sans"), 0);
    EXPECT_EQ(defaultFontIndex(withoutArial, "Liberation Sans"), 2);
    EXPECT_EQ(defaultFontIndex(withoutArial, "Nimbus Sans [urw]"), 3)
        << "the substitute as Qt names it, with its foundry";
    // With neither Arial nor the substitute in the list, or no substitute named, the first entry
    // is taken.
    EXPECT_EQ(defaultFontIndex(withoutArial, "Tinos"), 0);
    EXPECT_EQ(defaultFontIndex(withoutArial, ""), 0);
    // An empty list has no first entry, so callers must expect -1.
    EXPECT_EQ(defaultFontIndex({}, "Liberation Sans"), -1);
}

TEST(FontListTest, PointsBecomePixelsAtNinetySixDotsPerInch) {
    // Points times 96 / 72, rounded to the nearest pixel: 7 gives 9.33 and so 9, 8 gives 10.67 and
    // so 11.
    EXPECT_EQ(pixelsForPoints(7), 9);
    EXPECT_EQ(pixelsForPoints(8), 11);
    EXPECT_EQ(pixelsForPoints(9), 12);
    EXPECT_EQ(pixelsForPoints(10), 13);
}

}  // namespace
}  // namespace tessoral
