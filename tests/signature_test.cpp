#include <QFontDatabase>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "core/photo/exif_orientation.h"
#include "core/stamp/preview_scaler.h"
#include "core/stamp/signature_layout.h"
#include "core/stamp/signature_painter.h"
#include "core/stamp/stamped_image.h"

namespace tessoral {
namespace {

// Text is measured in one known face, whatever else the machine has installed.
QString dejaVuSans() {
    static const QString family = [] {
        const int id =
            QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    return family;
}

// ---- layout ----------------------------------------------------------------------------------

TEST(SignatureLayoutTest, WorkedExampleGivesEveryPlacement) {
    const std::pair<Placement, QPoint> cases[] = {
        {Placement::TopLeft, {10, 10}},        {Placement::TopCentre, {341, 10}},
        {Placement::TopRight, {692, 10}},      {Placement::BottomLeft, {10, 567}},
        {Placement::BottomCentre, {341, 567}}, {Placement::BottomRight, {692, 567}},
    };
    for (const auto& [placement, at] : cases) {
        const SignatureLayout layout = layoutSignature({800, 600}, 24, {54, 13}, placement);
        EXPECT_EQ(layout.estimatedWidth, 118);
        EXPECT_EQ(layout.rowFactor, 2);
        EXPECT_EQ(layout.topLeft, at) << int(placement);
    }
}

TEST(SignatureLayoutTest, RowFactorAndBottomGapFollowTheSize) {
    // size, r, gap between the cell's bottom and the photo's (negative: below the edge)
    const std::tuple<int, int, int> cases[] = {
        {8, 1, 15}, {16, 1, 7},  {18, 2, 15},  {24, 2, 9},   {26, 2, 7},   {28, 3, 15},
        {36, 3, 7}, {42, 4, 11}, {48, 4, 5},   {54, 5, 9},   {60, 5, 3},   {72, 7, 11},
        {84, 8, 9}, {96, 9, 7},  {104, 9, -1}, {112, 10, 1}, {120, 11, 3}, {128, 12, 5},
    };
    for (const auto& [size, r, gap] : cases) {
        const SignatureLayout layout =
            layoutSignature({1000, 1000}, size, {40, 13}, Placement::BottomLeft);
        EXPECT_EQ(layout.rowFactor, r) << size;
        EXPECT_EQ(1000 - (layout.topLeft.y() + size), gap) << size;
    }
}

TEST(SignatureLayoutTest, EdgeSizesAndWideTexts) {
    const SignatureLayout zero = layoutSignature({300, 200}, 0, {54, 13}, Placement::BottomRight);
    EXPECT_EQ(zero.estimatedWidth, 0);
    EXPECT_EQ(zero.rowFactor, 0);
    EXPECT_EQ(zero.topLeft, QPoint(310, 187));

    // 200 × 64/11 = 1163.6 → b = 1164, wider than the photo: half the excess, toward zero.
    const SignatureLayout wide = layoutSignature({301, 200}, 64, {200, 13}, Placement::TopCentre);
    EXPECT_EQ(wide.estimatedWidth, 1164);
    EXPECT_EQ(wide.topLeft.x(), (301 - 1164) / 2);
    EXPECT_EQ(wide.topLeft.x(), -431);
}

// ---- drawing ---------------------------------------------------------------------------------

QRect changedPixels(const StampedImage& stamped) {
    QRect box;
    for (int y = 0; y < stamped.height(); ++y) {
        const uchar* now = stamped.scanLine(y);
        const uchar* clean = stamped.base().constScanLine(y);
        const int bytes = stamped.base().bytesPerLine() / std::max(1, stamped.width());
        for (int x = 0; x < stamped.width(); ++x) {
            if (std::memcmp(now + x * bytes, clean + x * bytes, size_t(bytes)) != 0)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

TEST(SignatureDrawingTest, TheTextLandsInItsCellAtEveryPlacementAndLeavesThePhotoClean) {
    ASSERT_FALSE(dejaVuSans().isEmpty());
    QImage photo(640, 480, QImage::Format_RGB32);
    photo.fill(Qt::white);
    const QImage original = photo.copy();
    const QString text = "15.12.2026";
    QFont reference(dejaVuSans());
    reference.setPixelSize(11);
    const QSize extent = measureText(reference, text);
    const SignatureStyle style{dejaVuSans(), 48, Qt::black};
    const QFontMetrics drawn(drawingFont(style.family, style.size));

    for (int p = 1; p <= 6; ++p) {
        const auto placement = static_cast<Placement>(p);
        const QPoint at = layoutSignature(photo.size(), style.size, extent, placement).topLeft;
        StampedImage stamped(photo);
        drawSignature(stamped, text, at, style);
        const QRect cell(at, QSize(drawn.horizontalAdvance(text), style.size));
        const QRect ink = changedPixels(stamped);
        ASSERT_FALSE(ink.isEmpty()) << p;
        EXPECT_TRUE(cell.adjusted(-1, -1, 1, 1).intersected(photo.rect()).contains(ink))
            << "placement " << p << ": ink " << ink.x() << "," << ink.y() << " " << ink.width()
            << "x" << ink.height() << " outside cell " << cell.x() << "," << cell.y();
        EXPECT_GT(ink.height(), style.size / 2) << p;
    }
    EXPECT_EQ(photo, original);
}

TEST(SignatureDrawingTest, TheDrawingFontsCellIsTheAskedSize) {
    ASSERT_FALSE(dejaVuSans().isEmpty());
    for (int size : {8, 11, 24, 48, 128}) {
        const QFontMetrics metrics(drawingFont(dejaVuSans(), size));
        EXPECT_NEAR(metrics.ascent() + metrics.descent(), size, 1) << size;
    }
    const QFontMetrics zero(drawingFont(dejaVuSans(), 0));
    EXPECT_GT(zero.ascent() + zero.descent(), 0) << "size 0 leaves the height to the system";
}

TEST(SignatureDrawingTest, OnAGrayPaletteTheTextTakesTheNearestGray) {
    QImage photo(200, 80, QImage::Format_Indexed8);
    QList<QRgb> grays;
    for (int i = 0; i < 236; ++i) {
        const int level = (i * 255 + 117) / 235;
        grays << qRgb(level, level, level);
    }
    photo.setColorTable(grays);
    photo.fill(235);
    StampedImage stamped(photo);
    drawSignature(stamped, "HH", {10, 10}, {dejaVuSans(), 48, QColor(255, 0, 0)});

    // (255-g)² + 2g² is least at g = 85: the gray nearest to pure red.
    int nearest = 0;
    for (int i = 0; i < 236; ++i) {
        if (std::abs(qRed(grays[i]) - 85) < std::abs(qRed(grays[nearest]) - 85))
            nearest = i;
    }
    int drawn = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 200; ++x) {
            const int index = stamped.scanLine(y)[x];
            ASSERT_TRUE(index == 235 || index == nearest) << index;
            drawn += index == nearest;
        }
    }
    EXPECT_GT(drawn, 200);
}

TEST(SignatureDrawingTest, AnEmptyTextOrAnEmptyPhotoDrawsNothing) {
    QImage photo(50, 50, QImage::Format_RGB32);
    photo.fill(Qt::white);
    StampedImage stamped(photo);
    drawSignature(stamped, "", {10, 10}, {dejaVuSans(), 24, Qt::black});
    EXPECT_EQ(stamped.bandRows(), 0);
    StampedImage nothing;
    drawSignature(nothing, "text", {10, 10}, {dejaVuSans(), 24, Qt::black});
    EXPECT_TRUE(nothing.isNull());
}

TEST(SignatureDrawingTest, TextPastTheEdgesIsCutNotWrapped) {
    QImage photo(120, 60, QImage::Format_RGB32);
    photo.fill(Qt::white);
    StampedImage stamped(photo);
    // Full blocks leave no gap where the photo's edge cuts them.
    drawSignature(stamped, QString(8, QChar(0x2588)), {-40, 40}, {dejaVuSans(), 48, Qt::black});
    const QRect ink = changedPixels(stamped);
    EXPECT_EQ(ink.left(), 0);
    EXPECT_EQ(ink.bottom(), 59);
}

// ---- the preview box picture ------------------------------------------------------------------

TEST(PreviewScalerTest, FitsTheBoxKeepingProportionsUpOrDown) {
    EXPECT_EQ(PreviewScaler::fittedSize({6000, 4000}, {158, 158}), QSize(158, 105));
    EXPECT_EQ(PreviewScaler::fittedSize({3000, 4000}, {158, 158}), QSize(118, 158));
    EXPECT_EQ(PreviewScaler::fittedSize({40, 20}, {158, 158}), QSize(158, 79));
    EXPECT_EQ(PreviewScaler::fittedSize({5000, 2}, {158, 158}), QSize(158, 1));
}

TEST(PreviewScalerTest, ARedrawMatchesAFullShrinkOfTheStampedPhoto) {
    QImage photo(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < 1200; ++y) {
        for (int x = 0; x < 1600; ++x)
            photo.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    }
    StampedImage stamped(photo);
    drawSignature(stamped, "Holiday", {600, 900}, {dejaVuSans(), 128, Qt::black});

    PreviewScaler warm;
    warm.render(StampedImage(photo), {158, 158});  // the clean picture is cached first
    const QImage patched = warm.render(stamped, {158, 158});
    PreviewScaler cold;
    const QImage whole = cold.render(StampedImage(stamped.toImage()), {158, 158});
    EXPECT_EQ(patched, whole);
    EXPECT_NE(patched, warm.render(StampedImage(photo), {158, 158})) << "the stamp shows";
}

TEST(PreviewScalerTest, SmallPhotosAreEnlargedAndGrayPalettesShowAsGrays) {
    QImage gray(20, 10, QImage::Format_Indexed8);
    gray.setColorTable({qRgb(0, 0, 0), qRgb(200, 200, 200)});
    gray.fill(1);
    PreviewScaler scaler;
    const QImage picture = scaler.render(StampedImage(gray), {158, 158});
    EXPECT_EQ(picture.size(), QSize(158, 79));
    EXPECT_EQ(picture.pixel(79, 40), qRgb(200, 200, 200));
}

// ---- the Exif orientation reader --------------------------------------------------------------

QByteArray jpegWithApp1(const QByteArray& tiff) {
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray out("\xFF\xD8\xFF\xE1", 4);
    out += char((body.size() + 2) >> 8);
    out += char((body.size() + 2) & 0xFF);
    return out + body + QByteArray("\xFF\xDA\x00\x02", 4);
}

TEST(ExifOrientationTest, ReadsTheTagInEitherByteOrderAndIgnoresWhatItCannotTrust) {
    const QByteArray little(
        "II\x2A\x00\x08\x00\x00\x00\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 22);
    const QByteArray big(
        "MM\x00\x2A\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x08\x00\x00", 22);
    EXPECT_EQ(exifOrientation(jpegWithApp1(little)), 6);
    EXPECT_EQ(exifOrientation(jpegWithApp1(big)), 8);

    QByteArray outOfRange = little;
    outOfRange[18] = 9;
    QByteArray wrongType = little;
    wrongType[12] = 4;  // LONG
    QByteArray badOffset = little;
    badOffset[4] = char(0xF0);
    const QByteArray cases[] = {outOfRange, wrongType, badOffset, little.left(15),
                                QByteArray("XX")};
    for (const QByteArray& tiff : cases)
        EXPECT_EQ(exifOrientation(jpegWithApp1(tiff)), 1);
    EXPECT_EQ(exifOrientation(QByteArray("not a jpeg")), 1);
    EXPECT_EQ(exifOrientation(jpegWithApp1(little).left(12)), 1) << "a cut segment";
}

}  // namespace
}  // namespace tessoral
