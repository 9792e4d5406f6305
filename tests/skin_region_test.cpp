/*
 * Checks how a skin image becomes a window region and where a caption band allows dragging. The
 * region tests start from one plain image with a single key-coloured pixel, paint more key pixels
 * into it, and compare the result point by point or with a region built by hand. The last test
 * needs no image and tries points on both sides of each limit.
 */
#include "core/skin/skin_region.h"

#include <gtest/gtest.h>

namespace tessoral {
namespace {

const QRgb kKey = qRgb(102, 102, 102);
const QRgb kSkin = qRgb(220, 225, 230);

QImage skin(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kSkin);
    image.setPixel(1, 1, kKey);
    return image;
}

TEST(SkinRegionTest, CutsEveryKeyColouredFramePixelAndNothingElse) {
    QImage bmp = skin(40, 30);
    // A rounded top-left corner, a hole in the frame away from the edge, key colour inside.
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(5, 6), QPoint(6, 6),
                           QPoint(20, 15), QPoint(39, 29)})
        bmp.setPixel(p, kKey);

    const QRegion region = CreateSkinRegion(bmp);
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1), QPoint(5, 6),
                           QPoint(6, 6), QPoint(39, 29)})
        EXPECT_FALSE(region.contains(p)) << p.x() << "," << p.y();
    // In a 40 by 30 image the interior runs from (8, 8) to (31, 21), so the last two points are
    // its opposite corners, and (20, 15) is a key pixel inside it.
    for (const QPoint p :
         {QPoint(2, 0), QPoint(7, 6), QPoint(20, 15), QPoint(38, 29), QPoint(8, 8), QPoint(31, 21)})
        EXPECT_TRUE(region.contains(p)) << p.x() << "," << p.y();

    int cut = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x)
            cut += !region.contains(QPoint(x, y));
    }
    // Seven are the listed frame pixels, with (1, 1) coming from skin(); the key pixel at (20, 15)
    // is not counted.
    EXPECT_EQ(cut, 7);
}

TEST(SkinRegionTest, AKeyColouredRowIsCutWholeAndAPlainRowNotAtAll) {
    QImage bmp = skin(50, 20);
    for (int x = 0; x < 50; ++x) {
        bmp.setPixel(x, 0, kKey);
        bmp.setPixel(x, 19, kKey);
    }
    const QRegion region = CreateSkinRegion(bmp);
    EXPECT_EQ(region.intersected(QRect(0, 0, 50, 1)), QRegion());
    EXPECT_EQ(region.intersected(QRect(0, 19, 50, 1)), QRegion());
    // Row 2 is used because skin() puts a key pixel in row 1.
    EXPECT_EQ(region.intersected(QRect(0, 2, 50, 1)), QRegion(0, 2, 50, 1));
    // The interior is whole even where the skin's key colour reaches into it.
    bmp.fill(kKey);
    // The interior starts 8 pixels in from each side: 50 - 16 = 34 wide, 20 - 16 = 4 high.
    EXPECT_EQ(CreateSkinRegion(bmp), QRegion(8, 8, 34, 4));
}

TEST(SkinRegionTest, ABandSubtractsOneRectanglePerKeyColouredRun) {
    QImage bmp = skin(30, 10);
    for (int x = 3; x < 9; ++x)
        bmp.setPixel(x, 4, kKey);
    bmp.setPixel(12, 4, kKey);
    // Right and bottom are exclusive, so 4 to 5 is row 4 alone and 5 to 5 is empty.
    const QRegion band = ExcludeKeyColorRuns(bmp, 0, 4, 30, 5);
    EXPECT_EQ(QRegion(0, 0, 30, 10) - band, QRegion(3, 4, 6, 1) + QRegion(12, 4, 1, 1));
    EXPECT_EQ(ExcludeKeyColorRuns(bmp, 0, 5, 30, 5), QRegion(0, 0, 30, 10)) << "an empty band";
    EXPECT_EQ(ExcludeKeyColorRuns(bmp, 5, 4, 30, 5),
              QRegion(0, 0, 30, 10) - QRegion(5, 4, 4, 1) - QRegion(12, 4, 1, 1))
        << "a run is cut where the band begins";
}

TEST(CaptionBandTest, DragsOnlyAboveTheFirstControlAndLeftOfTheTopButtons) {
    // Both limits are exclusive: x = 451 drags and x = 452 does not. Without a right limit the
    // whole width drags.
    const CaptionBand main{40, 462 - 10};
    const CaptionBand dialog{66, std::nullopt};
    const std::tuple<const CaptionBand*, QPoint, bool> cases[] = {
        {&main, {451, 39}, true},   {&main, {452, 39}, false}, {&main, {100, 40}, false},
        {&main, {0, 0}, true},      {&main, {470, 30}, false}, {&dialog, {300, 65}, true},
        {&dialog, {10, 66}, false}, {&dialog, {319, 0}, true},
    };
    for (const auto& [band, point, drags] : cases)
        EXPECT_EQ(band->contains(point), drags) << point.x() << "," << point.y();
}

}  // namespace
}  // namespace tessoral
