/*
 * Tests for stamping a signature on a photo: where the text goes, how large it is drawn, what it
 * says and how the preview shows it. Most drawing tests draw into a StampedImage, then compare the
 * rows of its band with the untouched base photo, so the ink is found from the pixels and not from
 * what the drawing code reports. Expected positions are mostly numbers worked out by hand or from
 * an independent second drawing. The helpers between the tests build photos and stamps and measure
 * the changed pixels, and tests further down reuse them. Tests that measure ink depend on the one
 * font loaded by the first helper.
 */
#include <map>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainterPath>

#include <gtest/gtest.h>

#include "core/stamp/preview_scaler.h"
#include "core/stamp/signature_date.h"
#include "core/stamp/signature_layout.h"
#include "core/stamp/signature_painter.h"
#include "core/stamp/stamp.h"
#include "core/stamp/stamped_image.h"
#include "core/stamp/text_fields.h"

namespace tessoral {
namespace {

// Text is measured in one known face, whatever else the machine has installed.
QString dejaVuSans() {
    // A function-local static is filled at the first call, not during static initialisation, when
    // no application object exists yet for QFontDatabase. The font is therefore registered once,
    // however many tests ask for it.
    static const QString family = [] {
        const int id =
            QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        // An unreadable font file gives an empty name rather than a failure here. Tests that
        // measure ink assert that the name is not empty, because Qt would otherwise fall back to
        // some other face.
        return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    return family;
}

// ---- layout ----------------------------------------------------------------------------------

TEST(SignatureLayoutTest, WorkedExampleGivesEveryPlacement) {
    // The width is 54 × 24/11 = 117.8, rounded to 118. Across, that gives 10 at the left, (800 -
    // 118)/2 = 341 in the centre and 800 - 118 + 10 = 692 at the right. Down, the top is 10 and
    // the bottom is 600 - 13 - 10 × 2 = 567, with 2 as the row factor.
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

// The rows fit r = size/11 rounded to nearest and a cell top of 1000 - 13 - 10r. Size 26 gives
// 2.36, so r = 2 and a gap of 33 - 26 = 7; size 28 gives 2.55, so r = 3 and a gap of 43 - 28 = 15.
// The gap thus jumps up whenever r steps, and at 104 it drops to 103 - 104 = -1.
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
    // With size 0 both derived values vanish and just the constants remain: 300 - 0 + 10 = 310
    // across and 200 - 13 = 187 down.
    const SignatureLayout zero = layoutSignature({300, 200}, 0, {54, 13}, Placement::BottomRight);
    EXPECT_EQ(zero.estimatedWidth, 0);
    EXPECT_EQ(zero.rowFactor, 0);
    EXPECT_EQ(zero.topLeft, QPoint(310, 187));

    // 200 × 64/11 = 1163.6 → b = 1164, wider than the photo: half the excess, toward zero.
    const SignatureLayout wide = layoutSignature({301, 200}, 64, {200, 13}, Placement::TopCentre);
    EXPECT_EQ(wide.estimatedWidth, 1164);
    // 301 - 1164 = -863, an odd number, and half of it is -431.5. Integer division in C++ drops
    // the fraction and gives -431; a shift or a floor would give -432. The literal on the next
    // line pins that choice.
    EXPECT_EQ(wide.topLeft.x(), (301 - 1164) / 2);
    EXPECT_EQ(wide.topLeft.x(), -431);
}

TEST(SignatureSizeTest, ARelativeSizeGivesTheSameShareOnSmallAndLargePhotos) {
    // 2 MP and 24 MP, landscape and portrait: the shorter side decides.
    const QSize photos[] = {{1632, 1224}, {1224, 1632}, {6000, 4000}, {4000, 6000}};
    for (double percent : {0.5, 2.5, 3.0, 10.0}) {
        for (QSize photo : photos) {
            const int shorter = std::min(photo.width(), photo.height());
            const int cell = relativeCellHeight(photo, percent);
            // Half a pixel of tolerance demands rounding to the nearest pixel: 2.5 % of 1224 is
            // 30.6, so 31 passes and a truncated 30 does not.
            EXPECT_NEAR(cell, shorter * percent / 100, 0.5) << percent << " % of " << shorter;
        }
    }
    EXPECT_EQ(relativeCellHeight({6000, 4000}, 5), 200) << "not held to the list's 128";
    // 1 % of 10 px is 0.1, which would round to a cell of 0; the result is held at 1 px or more.
    EXPECT_EQ(relativeCellHeight({40, 10}, 1), 1) << "never nothing";
}

// The relative cases are resolved on a 6000 × 4000 photo, so 2.5 % means 4000 × 0.025 = 100 px.
// Pixel sizes are whole numbers from 0 to 128, while shares may have a fraction, must be above 0
// and end at 100.
TEST(SignatureSizeTest, TheSizeBoxReadsPixelsOrSharesWithinTheirBounds) {
    const QLocale c = QLocale::c();
    const QLocale german(QLocale::German, QLocale::Germany);
    const QSize photo(6000, 4000);
    const struct {
        const char* text;
        bool relative;
        // A reference, so the table holds no copy; both locales are declared before it and outlive
        // it.
        const QLocale& locale;
        std::optional<int> pixels;
    } cases[] = {
        {"24", false, c, 24},           {"0", false, c, 0},
        {"128", false, c, 128},         {"129", false, c, std::nullopt},
        {"-1", false, c, std::nullopt}, {"2.5", false, c, std::nullopt},
        {"", false, c, std::nullopt},   {"2.5", true, c, 100},
        {"2,5", true, german, 100},     {"3", true, c, 120},
        {"100", true, c, 4000},         {"0", true, c, std::nullopt},
        {"101", true, c, std::nullopt}, {"x", true, c, std::nullopt},
    };
    for (const auto& t : cases) {
        // The locale decides the decimal separator, which is why "2,5" is read with the German
        // one. Input that is not accepted gives no value rather than a size of 0, which is itself
        // a valid pixel size.
        const std::optional<StampSize> size =
            StampSize::parse(QString::fromLatin1(t.text), t.relative, t.locale);
        EXPECT_EQ(size ? std::optional(size->cellHeightOn(photo)) : std::nullopt, t.pixels)
            << t.text << (t.relative ? " %" : " px");
    }
}

// ---- drawing ---------------------------------------------------------------------------------

// The box of the pixels the stamp changed; only the band's rows can differ from the clean photo.
QRect changedPixels(const StampedImage& stamped) {
    // A default QRect is null, and uniting it with another rectangle gives just that other one.
    // The box therefore starts at the first changed pixel and stays empty if nothing changed.
    QRect box;
    for (int y = stamped.bandTop(); y < stamped.bandTop() + stamped.bandRows(); ++y) {
        const uchar* now = stamped.scanLine(y);
        const uchar* clean = stamped.base().constScanLine(y);
        // Bytes per pixel, taken from the row length. QImage pads rows to a multiple of 4 bytes,
        // at most 3 spare ones, and the integer division drops them on photos at least 4 pixels
        // wide. The maximum keeps a null image from dividing by zero.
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
    // A deep copy on purpose: a plain assignment would share the pixels with the photo, and the
    // final comparison would lose its independent reference.
    const QImage original = photo.copy();
    const QString text = "15.12.2026";
    QFont reference(dejaVuSans());
    // The layout estimates the width from text measured at 11 px and scales it by size/11, so the
    // extent handed to it has to come from this size and not from the drawing size.
    reference.setPixelSize(11);
    const QSize extent = measureText(reference, text);
    const SignatureStyle style{dejaVuSans(), 48, Qt::black};
    const QFontMetrics drawn(drawingFont(style.family, style.size));

    // The loop relies on the six placements having the values 1 to 6.
    for (int p = 1; p <= 6; ++p) {
        const auto placement = static_cast<Placement>(p);
        const QPoint at = layoutSignature(photo.size(), style.size, extent, placement).topLeft;
        StampedImage stamped(photo);
        drawSignature(stamped, text, at, style);
        // The cell takes its width from the font really drawn with, while its position came from
        // the estimate. The two widths may differ, so a stamp at the right can run off the photo;
        // the cell is clipped to the photo before the comparison.
        const QRect cell(at, QSize(drawn.horizontalAdvance(text), style.size));
        const QRect ink = changedPixels(stamped);
        ASSERT_FALSE(ink.isEmpty()) << p;
        // One pixel of slack on each side allows for smoothed glyph edges that spill over the
        // cell.
        EXPECT_TRUE(cell.adjusted(-1, -1, 1, 1).intersected(photo.rect()).contains(ink))
            << "placement " << p << ": ink " << ink.x() << "," << ink.y() << " " << ink.width()
            << "x" << ink.height() << " outside cell " << cell.x() << "," << cell.y();
        // Without a lower bound, a few stray pixels inside the cell would be enough to pass.
        EXPECT_GT(ink.height(), style.size / 2) << p;
    }
    // Six stamps were drawn over this photo by now; its own pixels must be untouched, since the
    // band is what holds the drawn rows.
    EXPECT_EQ(photo, original);
}

TEST(SignatureDrawingTest, TheDrawingFontsCellIsTheAskedSize) {
    ASSERT_FALSE(dejaVuSans().isEmpty());
    for (int size : {8, 11, 24, 48, 128}) {
        const QFontMetrics metrics(drawingFont(dejaVuSans(), size));
        // Ascent and descent are each whole numbers, so their sum can miss the asked height by
        // one.
        EXPECT_NEAR(metrics.ascent() + metrics.descent(), size, 1) << size;
    }
    const QFontMetrics zero(drawingFont(dejaVuSans(), 0));
    EXPECT_GT(zero.ascent() + zero.descent(), 0) << "size 0 leaves the height to the system";
}

TEST(SignatureDrawingTest, OnAGrayPaletteTheTextTakesTheNearestGray) {
    QImage photo(200, 80, QImage::Format_Indexed8);
    QList<QRgb> grays;
    for (int i = 0; i < 236; ++i) {
        // Spreads 236 entries evenly over 0 to 255 with rounding: entry 0 gives 117/235 = 0, entry
        // 78 gives 20007/235 = 85, entry 235 gives 60042/235 = 255.
        const int level = (i * 255 + 117) / 235;
        grays << qRgb(level, level, level);
    }
    photo.setColorTable(grays);
    // For an indexed image the fill value is a palette index, so 235 is the last entry, white.
    photo.fill(235);
    StampedImage stamped(photo);
    drawSignature(stamped, "HH", {10, 10}, {dejaVuSans(), 48, QColor(255, 0, 0)});

    // (255-g)² + 2g² is least at g = 85: the gray nearest to pure red.
    int nearest = 0;
    // Looks the index up instead of writing it down; with this palette it ends at entry 78, whose
    // level is exactly 85.
    for (int i = 0; i < 236; ++i) {
        if (std::abs(qRed(grays[i]) - 85) < std::abs(qRed(grays[nearest]) - 85))
            nearest = i;
    }
    int drawn = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 200; ++x) {
            const int index = stamped.scanLine(y)[x];
            // On a palette photo each pixel is either the untouched ground or the text's one gray.
            // Smoothed edges would bring in indices between the two and fail here.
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
    // No rows in the band means that the stamp did not even set aside memory for drawing.
    EXPECT_EQ(stamped.bandRows(), 0);
    StampedImage nothing;
    // A null photo has no pixels to draw on; the call has to return with the image still null.
    drawSignature(nothing, "text", {10, 10}, {dejaVuSans(), 24, Qt::black});
    EXPECT_TRUE(nothing.isNull());
}

TEST(SignatureDrawingTest, TextPastTheEdgesIsCutNotWrapped) {
    QImage photo(120, 60, QImage::Format_RGB32);
    photo.fill(Qt::white);
    StampedImage stamped(photo);
    // Full blocks leave no gap where the photo's edge cuts them.
    drawSignature(stamped, QString(8, QChar(0x2588)), {-40, 40}, {dejaVuSans(), 48, Qt::black});
    // The cell starts 40 px left of the photo and would run from row 40 to row 87. The ink must
    // begin at column 0 and end at row 59, the last of 60.
    const QRect ink = changedPixels(stamped);
    EXPECT_EQ(ink.left(), 0);
    EXPECT_EQ(ink.bottom(), 59);
}

// The ink is the box of the text's outline as one path of the whole text gives it, also where
// glyphs kern, right-to-left scripts, faces filled in for missing glyphs, spaces alone and texts
// far longer than any photo.
TEST(SignatureDrawingTest, TheInkIsTheBoxOfTheWholeTextsOutline) {
    ASSERT_FALSE(dejaVuSans().isEmpty());
    // Each text strains a different step: kerned pairs, spaces with no ink, two right-to-left
    // scripts, glyphs taken from another face, accents stored as separate characters, and a text
    // of 9 × 400 = 3600 characters.
    const QString texts[] = {
        QStringLiteral("15.12.2026"),
        QStringLiteral("AVAWAY To Ty"),
        QStringLiteral("   "),
        QStringLiteral("\u05E9\u05DC\u05D5\u05DD 2026"),
        QStringLiteral("\u0645\u0631\u062D\u0628\u0627 Anna"),
        QStringLiteral("\u00A9 Anna Berg \u2014 \u0395\u03BB\u03BB\u03AC\u03B4\u03B1 \u65E5\u672C"),
        QStringLiteral("f\u0301i\u0308 g\u0327"),
        QStringLiteral("12/18/25 ").repeated(400),
    };
    for (const QString& text : texts) {
        for (const int size : {11, 24, 97}) {
            for (const bool outline : {false, true}) {
                const SignatureStyle style{dejaVuSans(), size, Qt::black, outline};
                const QFont font = drawingFont(style.family, style.size);
                QPainterPath path;
                // addText takes the baseline as its origin. Moving it down by the ascent puts the
                // cell's top left corner at (0, 0), the origin in which the ink box is expected.
                path.addText(QPointF(0, QFontMetrics(font).ascent()), font, text);
                // The outline reaches its full width beyond the glyph on each side, so the box
                // grows by that amount in all four directions.
                const qreal reach = outline ? outlineWidth(size) : 0;
                // The path's box has fractions; toAlignedRect gives the smallest box of whole
                // pixels around it, so no partly covered pixel is left out. The comparison is
                // exact, with no tolerance.
                EXPECT_EQ(
                    signatureInk(text, style),
                    path.boundingRect().adjusted(-reach, -reach, reach, reach).toAlignedRect())
                    << text.left(20).toStdString() << " at " << size
                    << (outline ? " outlined" : "");
            }
        }
    }
}

// Counts the pixels of the stamped band near `colour`, and the rows the changes reach.
struct BandCount {
    // Counts all pixels of the band that are close to the colour, changed or not. A useful count
    // therefore needs a photo whose own brightness is far from that colour.
    int near = 0;
    // Start values that any real row replaces. If nothing changed, the top stays at the largest
    // integer and the bottom at -1, so a bottom of 0 or more proves that something was drawn.
    int top = INT32_MAX;
    int bottom = -1;
};
// Reads two layouts: one byte per pixel looked up in the palette, or four bytes taken as a QRgb.
// Photos passed here must be Indexed8 or have 32 bits per pixel; other formats would be misread.
BandCount countInBand(const StampedImage& stamped, QRgb colour) {
    BandCount count;
    const bool paletted = stamped.format() == QImage::Format_Indexed8;
    const QList<QRgb> palette = stamped.base().colorTable();
    for (int y = stamped.bandTop(); y < stamped.bandTop() + stamped.bandRows(); ++y) {
        const uchar* now = stamped.scanLine(y);
        const uchar* clean = stamped.base().constScanLine(y);
        for (int x = 0; x < stamped.width(); ++x) {
            const QRgb pixel = paletted ? palette[now[x]] : reinterpret_cast<const QRgb*>(now)[x];
            // Compares colours rather than indices, so two palette entries of the same colour
            // count as unchanged.
            const QRgb was = paletted ? palette[clean[x]] : reinterpret_cast<const QRgb*>(clean)[x];
            if (pixel != was) {
                count.top = std::min(count.top, y);
                count.bottom = std::max(count.bottom, y);
            }
            // Nearness is judged by brightness alone, with Qt's weights of 11, 16 and 5 parts in
            // 32 for red, green and blue. Dark blue (0, 0, 90) counts as 14 and yellow as 215, so
            // hues of equal brightness are not told apart.
            count.near += std::abs(qGray(pixel) - qGray(colour)) < 40;
        }
    }
    return count;
}

// Makes a photo of one gray level, stored as an index into 236 grays. Levels 0 and 255 are met
// exactly, as entries 0 and 235; a level between them may come out slightly darker, as 128 picks
// entry 117, which is 127.
QImage grayPalettePhoto(QSize size, int level) {
    QImage photo(size, QImage::Format_Indexed8);
    QList<QRgb> grays;
    for (int i = 0; i < 236; ++i) {
        const int g = (i * 255 + 117) / 235;
        grays << qRgb(g, g, g);
    }
    photo.setColorTable(grays);
    photo.fill(uint(level * 235 / 255));
    return photo;
}

TEST(SignatureSizeTest, TheStampTakesTheSameShareOfA2MpAndA24MpPhoto) {
    ASSERT_FALSE(dejaVuSans().isEmpty());
    double shares[2];
    const QSize sizes[] = {{1632, 1224}, {6000, 4000}};
    for (int i = 0; i < 2; ++i) {
        StampedImage stamped(grayPalettePhoto(sizes[i], 255));
        // 3 % gives cells of 37 px on 1224 (36.72 rounded) and 120 px on 4000, so the shares
        // differ a little through rounding even before any glyph is drawn.
        const int cell = relativeCellHeight(sizes[i], 3);
        drawSignature(stamped, "8.7.2026", {10, 10}, {dejaVuSans(), cell, Qt::black});
        const BandCount ink = countInBand(stamped, qRgb(0, 0, 0));
        // Both photos are landscape, so the height is the shorter side that the percentage refers
        // to.
        shares[i] = double(ink.bottom - ink.top + 1) / sizes[i].height();
    }
    // Half of the 3 % cell must be ink; otherwise two equally tiny shares would satisfy the
    // comparison that follows.
    EXPECT_GT(shares[0], 0.015);
    // The tolerance is 0.002 of the height, about 2 rows on the small photo and 8 on the large
    // one.
    EXPECT_NEAR(shares[0], shares[1], 0.002);
}

TEST(SignatureOutlineTest, AnOutlinedStampShowsBothColoursOnBlackAndOnWhite) {
    ASSERT_FALSE(dejaVuSans().isEmpty());
    // In each case the text is about as bright as its ground, so plain text would hardly be seen.
    // It also means that pixels near the edge colour can come from the outline alone, which makes
    // the counts below meaningful.
    const struct {
        const char* what;
        QImage photo;
        QColor text;
    } cases[] = {
        {"black on black",
         [] {
             QImage p(400, 120, QImage::Format_RGB32);
             p.fill(Qt::black);
             return p;
         }(),
         Qt::black},
        {"white on white",
         [] {
             QImage p(400, 120, QImage::Format_RGB32);
             p.fill(Qt::white);
             return p;
         }(),
         Qt::white},
        {"dark blue on a dark gray palette", grayPalettePhoto({400, 120}, 0), QColor(0, 0, 90)},
        {"yellow on a light gray palette", grayPalettePhoto({400, 120}, 255), Qt::yellow},
    };
    // Letters that reach the cell's top and bottom: their edge must not be cut by the band.
    const QString text = QString::fromUtf8("Ågjy|8.7.");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SignatureStyle plain{dejaVuSans(), 48, c.text};
        SignatureStyle outlined = plain;
        outlined.outline = true;
        const QRgb edge = outlineColor(c.text).rgb();
        // The two sides are booleans, each telling whether a colour is dark. They must differ: a
        // dark text gets a light edge and the reverse.
        EXPECT_NE(qGray(edge) < 128, qGray(c.text.rgb()) < 128) << "the edge contrasts";

        StampedImage without(c.photo);
        drawSignature(without, text, {20, 30}, plain);
        StampedImage with(c.photo);
        drawSignature(with, text, {20, 30}, outlined);
        EXPECT_EQ(countInBand(without, edge).near, 0) << "no edge unless asked";
        const BandCount edges = countInBand(with, edge);
        EXPECT_GT(edges.near, 300) << "the glyphs are ringed";

        // The edge reaches beyond the glyphs, and the band takes it in whole.
        const int width = outlineWidth(48);
        // The same plain text on a ground of the edge colour. On the case's own photo black glyphs
        // over black would change no pixel, so the glyphs' true first and last rows can be
        // measured only on a contrasting ground.
        QImage ground(c.photo.size(), QImage::Format_RGB32);
        ground.fill(edge);
        StampedImage bare(ground);
        drawSignature(bare, text, {20, 30}, plain);
        const BandCount glyphs = countInBand(bare, edge);
        ASSERT_GE(glyphs.bottom, 0);
        // For a cell of 48 the width is 3, so the ring must start at least 2 rows above the glyphs
        // and end at least 2 below them; the one row allowed covers smoothing.
        EXPECT_LE(edges.top, glyphs.top - width + 1);
        EXPECT_GE(edges.bottom, glyphs.bottom + width - 1);
        // Strict on purpose: a clean row must remain in the band above the ring and one below it.
        // Ink in the band's outermost row could mean that the rest was cut off.
        EXPECT_GT(edges.top, with.bandTop()) << "not cut by the band";
        EXPECT_LT(edges.bottom, with.bandTop() + with.bandRows() - 1);
    }
}

TEST(SignatureOutlineTest, TheOutlineGrowsWithTheSizeAndContrastsByBrightness) {
    EXPECT_EQ(outlineWidth(8), 1);
    // Even a cell of 0 or 8 px keeps an edge of 1 px, so the outline does not vanish on small
    // stamps.
    EXPECT_EQ(outlineWidth(0), 1);
    EXPECT_EQ(outlineWidth(48), 3);
    EXPECT_EQ(outlineWidth(200), 13);
    EXPECT_EQ(outlineColor(Qt::black), QColor(Qt::white));
    // Pure blue has a full channel but a brightness of only 255 × 5/32 = 39, so it counts as dark
    // and gets a white edge. Yellow, at 215, gets a black one.
    EXPECT_EQ(outlineColor(QColor(0, 0, 255)), QColor(Qt::white));
    EXPECT_EQ(outlineColor(Qt::yellow), QColor(Qt::black));
    EXPECT_EQ(outlineColor(Qt::white), QColor(Qt::black));
}

TEST(SignatureOutlineTest, TheSketchIsOutlinedToo) {
    QImage sketch(100, 30, QImage::Format_RGB32);
    sketch.fill(Qt::black);
    // Position and size are given in the photo's pixels, and the scale brings them down: at 0.25
    // the cell is 12 px high and starts at (5, 7.5). Black text on black leaves the outline as the
    // only source of light pixels.
    drawSignatureSketch(sketch, 0.25, "8.7.2026", {20, 30}, {dejaVuSans(), 48, Qt::black, true});
    int light = 0;
    for (int y = 0; y < sketch.height(); ++y) {
        for (int x = 0; x < sketch.width(); ++x)
            light += qGray(sketch.pixel(x, y)) > 128;
    }
    EXPECT_GT(light, 10);
}

// ---- the stamp at the photo's edge, with a size relative to the photo ------------------------

// The drawn text's distance from each edge of the photo.
struct Margins {
    int left, top, right, bottom;
};
Margins marginsOf(QRect ink, QSize photo) {
    // QRect::right() and bottom() are the last column and row inside the box, hence the extra 1.
    // Ink touching an edge gives 0, and ink reaching past it gives a negative distance.
    return {ink.left(), ink.top(), photo.width() - 1 - ink.right(),
            photo.height() - 1 - ink.bottom()};
}

// Gray, so that both black text and its white outline change the pixels they fall on.
QImage grayPhoto(QSize size) {
    QImage photo(size, QImage::Format_RGB32);
    photo.fill(qRgb(128, 128, 128));
    return photo;
}

// Leaves the margin and the colour at the Stamp's defaults. The tests below count on those being
// half the cell and black.
Stamp relativeStamp(double percent, Placement placement, bool outline = false) {
    Stamp stamp;
    stamp.family = dejaVuSans();
    // The second value is the percentage; when it is set, the 0 pixels before it play no part.
    stamp.size = StampSize{0, percent};
    stamp.placement = placement;
    stamp.outline = outline;
    return stamp;
}

TEST(StampEdgeTest, ARelativeSizeKeepsHalfTheCellFromEveryEdgeItTouches) {
    ASSERT_FALSE(dejaVuSans().isEmpty());
    const struct {
        QSize photo;
        double percent;
        const char* text;
        bool outline;
    } cases[] = {
        {{2560, 1920}, 5, "15.12.2026", false},
        {{2560, 1920}, 5, "Typography pq", true},
        {{2560, 1920}, 20, "15.12.2026", false},
        {{4000, 1920}, 20, "Typography pq", true},
        {{1920, 2560}, 10, "15.12.2026", true},
        {{2560, 1920}, 0.5, "8.7.2026", false},  // a cell of 10 px: the floor of 10 px holds
    };
    for (const auto& c : cases) {
        const QImage photo = grayPhoto(c.photo);
        for (int p = 1; p <= 6; ++p) {
            const auto placement = static_cast<Placement>(p);
            SCOPED_TRACE(testing::Message()
                         << c.percent << " % of " << c.photo.width() << " × " << c.photo.height()
                         << ", \"" << c.text << "\", outline " << c.outline << ", placement " << p);
            const Stamp stamp = relativeStamp(c.percent, placement, c.outline);
            const int cell = stamp.size.cellHeightOn(photo.size());
            // Half the cell rounded up, but at least 10 px. 5 % of 1920 is a cell of 96 and a
            // margin of 48; 0.5 % is a cell of 10, whose half would be 5, so the floor of 10
            // applies.
            const int expected = std::max(10, (cell + 1) / 2);
            StampedImage stamped;
            stampPhoto(stamped, photo, stamp, QString::fromLatin1(c.text));
            const Margins m = marginsOf(changedPixels(stamped), photo.size());

            const bool top = placement == Placement::TopLeft || placement == Placement::TopCentre ||
                             placement == Placement::TopRight;
            // Measured from real ink, not from the cell: the space a font leaves above its letters
            // must not add to the margin. The 2 px cover rounding and smoothed edges.
            EXPECT_NEAR(top ? m.top : m.bottom, expected, 2);
            EXPECT_GE(top ? m.bottom : m.top, expected) << "the other edge is farther";
            switch (placement) {
                case Placement::TopLeft:
                case Placement::BottomLeft:
                    EXPECT_NEAR(m.left, expected, 2);
                    break;
                case Placement::TopRight:
                case Placement::BottomRight:
                    EXPECT_NEAR(m.right, expected, 2);
                    break;
                case Placement::TopCentre:
                case Placement::BottomCentre:
                    // For the centred placements neither side has a set distance; what counts is
                    // that both are equal.
                    EXPECT_NEAR(m.left, m.right, 2);
                    break;
            }
            // Holds for all four sides, including those the placement does not tie to an edge, so
            // a long text may not eat into the opposite margin.
            EXPECT_GE(std::min({m.left, m.top, m.right, m.bottom}), expected - 2);
        }
    }
}

// The box of the pixels that differ between two RGB32 pictures of one size, and the largest
// difference of a channel there.
struct Difference {
    QRect box;
    int largest = 0;
};
// Walks over the size of the first picture, so the second must be at least as large, and both need
// 32 bits per pixel. The largest channel difference separates harmless rounding from a stamp that
// is really different.
Difference differenceOf(const QImage& a, const QImage& b) {
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (p[x] == q[x])
                continue;
            d.box |= QRect(x, y, 1, 1);
            d.largest = std::max({d.largest, std::abs(qRed(p[x]) - qRed(q[x])),
                                  std::abs(qGreen(p[x]) - qGreen(q[x])),
                                  std::abs(qBlue(p[x]) - qBlue(q[x]))});
        }
    }
    return d;
}

// The part `rect` of a stamped photo, without making the whole of it.
QImage stampedPart(const StampedImage& stamped, QRect rect) {
    QImage part(rect.size(), stamped.format());
    const int bytes = stamped.base().bytesPerLine() / stamped.width();
    for (int y = 0; y < rect.height(); ++y)
        std::memcpy(part.scanLine(y), stamped.scanLine(rect.top() + y) + rect.left() * bytes,
                    size_t(rect.width() * bytes));
    return part;
}

// A relative size whose text would reach past the margins is drawn at the largest size that keeps
// all of it inside them, the same by every road a photo is stamped on; a text that fits keeps its
// size exactly.
TEST(StampEdgeTest, ARelativeTextTooLargeForThePhotoIsDrawnWholeAtTheLargestSizeThatFits) {
    ASSERT_FALSE(dejaVuSans().isEmpty());
    // Three cases must shrink, two for their width and one for its height. The last two are the
    // counterpart: the long word fits once the photo is 4000 px wide, and a shorter text fits at
    // the same cell of 384 px.
    const struct {
        QSize photo;
        double percent;
        const char* text;
        bool outline;
        bool shrunk;
    } cases[] = {
        // A camera, lens and date at 8 % of a portrait: a cell of 205 px, some 6000 px wide.
        {{2560, 3837},
         8,
         "Canon EOS 70D · EF-S 18-135mm f/3.5-5.6 IS STM · 29.10.2023",
         false,
         true},
        // Some 2500 px wide with its outline at 20 % of 1920: wider than 2560 less its margins.
        {{2560, 1920}, 20, "Typography pq", true, true},
        {{1000, 400}, 100, "Jy", true, true},  // taller than the photo less its margins
        {{2560, 1920}, 20, "July pq", true, false},
        {{4000, 1920}, 20, "Typography pq", true, false},
    };
    for (const auto& c : cases) {
        const QImage photo = grayPhoto(c.photo);
        const QString text = QString::fromUtf8(c.text);
        for (Placement placement : {Placement::BottomLeft, Placement::BottomRight,
                                    Placement::BottomCentre, Placement::TopRight}) {
            SCOPED_TRACE(testing::Message()
                         << c.text << " at " << c.percent << " % of " << c.photo.width() << " × "
                         << c.photo.height() << ", placement " << int(placement));
            const Stamp stamp = relativeStamp(c.percent, placement, c.outline);
            const int asked = stamp.size.cellHeightOn(photo.size());
            // Works out size, position and ink box without drawing. The checks that follow hold
            // the photo, the region and the sketch to this one answer.
            const StampPlacement placed = placeStamp(stamp, photo.size(), text);
            const int cell = placed.cellHeight;
            EXPECT_EQ(placed.shrunk, c.shrunk);
            if (c.shrunk)
                EXPECT_LT(cell, asked);
            else
                EXPECT_EQ(cell, asked);
            EXPECT_EQ(placed.position, stampPosition(stamp, photo.size(), text));
            StampedImage stamped;
            // stampPhoto returns whether the text had to be made smaller, the same answer as the
            // placement's own flag.
            EXPECT_EQ(stampPhoto(stamped, photo, stamp, text), c.shrunk);
            const QRect ink = changedPixels(stamped);
            EXPECT_TRUE(placed.ink.contains(ink));

            // The same text drawn at that size with room all around it: the photo shows all of it.
            const QPoint shift(cell, cell - placed.position.y());
            StampedImage free(grayPhoto({photo.width() + 2 * cell, 3 * cell}));
            drawSignature(free, text, placed.position + shift,
                          {dejaVuSans(), cell, Qt::black, c.outline});
            // Moved back into the photo's coordinates, so it can be compared directly with the ink
            // found there.
            const QRect whole = changedPixels(free).translated(-shift);
            EXPECT_EQ(ink, whole);
            // Comparing each fifth row keeps the test quick on photos of many megapixels; the
            // equality of the boxes above already covers the outer limits.
            for (int y = ink.top(); y <= ink.bottom(); y += 5) {
                const auto* row = reinterpret_cast<const QRgb*>(stamped.scanLine(y));
                const auto* freeRow = reinterpret_cast<const QRgb*>(free.scanLine(y + shift.y()));
                for (int x = ink.left(); x <= ink.right(); ++x)
                    ASSERT_EQ(row[x], freeRow[x + shift.x()]) << x << "," << y;
            }

            // Inside the photo less the margins of the size drawn, and no smaller than it must
            // be: the room left on one side or the other is less than one pixel more of cell
            // would take (the ink's growth, and half a pixel of margin at each edge).
            const int margin = std::max(10, (cell + 1) / 2);
            // Uses the uncut ink from the free photo. Ink cut off at the photo's edge could not
            // show a negative distance, so a text running over would go unnoticed.
            const Margins m = marginsOf(whole, photo.size());
            EXPECT_GE(std::min({m.left, m.top, m.right, m.bottom}), margin);
            if (c.shrunk) {
                const int roomX = photo.width() - 2 * margin - whole.width();
                const int roomY = photo.height() - 2 * margin - whole.height();
                // Growing the cell by 1 px widens the ink by about width/cell. For the camera text
                // that is 6000/205, or 29, so up to 31 px may stay free. One tight direction is
                // enough, since either width or height can be what limits the size.
                EXPECT_TRUE(roomX <= whole.width() / cell + 2 || roomY <= whole.height() / cell + 2)
                    << "cell " << cell << " leaves " << roomX << " × " << roomY;
            }

            // Kept by its blocks, the photo gets the same pixels, but for the rasteriser's
            // rounding of an edge drawn from another origin (a level at most).
            QImage region = photo.copy(placed.ink);
            stampRegion(region, placed.ink.topLeft(), placed, photo.size(), stamp, text);
            EXPECT_LE(differenceOf(region, stampedPart(stamped, placed.ink)).largest, 1);
            // The changed pixels must be the very same ones, expressed in the region's own
            // coordinates.
            EXPECT_EQ(differenceOf(region, photo.copy(placed.ink)).box,
                      ink.translated(-placed.ink.topLeft()));

            // The first look on an eighth of the photo shows it where the photo has it.
            const QImage clean = grayPhoto(photo.size() / 8);
            QImage sketch = clean;
            stampSketch(sketch, photo.size(), stamp, text);
            const QRect seen = differenceOf(sketch, clean).box;
            const QRect expected(whole.topLeft() / 8, whole.size() / 8);
            EXPECT_LE(std::abs(seen.left() - expected.left()), 2);
            EXPECT_LE(std::abs(seen.right() - expected.right()), 2);
            EXPECT_LE(std::abs(seen.top() - expected.top()), 2);
            EXPECT_LE(std::abs(seen.bottom() - expected.bottom()), 2);
        }
    }

    // A size in pixels is the user's exact choice: drawn at it, even where the photo cuts it.
    Stamp pixels = relativeStamp(8, Placement::BottomCentre);
    pixels.size = StampSize{128, std::nullopt};
    const QString text = QString::fromUtf8(cases[0].text);
    // 600 px is far too narrow for this text at 128 px, so a centred stamp must be cut at both
    // sides: the ink touches the first and the last column.
    const QImage photo = grayPhoto({600, 900});
    const StampPlacement placed = placeStamp(pixels, photo.size(), text);
    EXPECT_EQ(placed.cellHeight, 128);
    EXPECT_FALSE(placed.shrunk);
    StampedImage stamped;
    EXPECT_FALSE(stampPhoto(stamped, photo, pixels, text));
    const QRect ink = changedPixels(stamped);
    EXPECT_EQ(ink.left(), 0);
    EXPECT_EQ(ink.right(), photo.width() - 1);
}

TEST(StampEdgeTest, TheMarginIsAShareOfTheCellAndPixelSizesKeepTheirLayout) {
    ASSERT_FALSE(dejaVuSans().isEmpty());
    const QImage photo = grayPhoto({2560, 1920});
    const QString text = "15.12.2026";
    // 5 % of 1920 is a cell of 96 px.
    for (const auto& [share, expected] :
         {std::pair{0, 10}, {10, 10}, {25, 24}, {50, 48}, {100, 96}}) {
        Stamp stamp = relativeStamp(5, Placement::BottomRight, true);
        stamp.margin = share;
        StampedImage stamped;
        stampPhoto(stamped, photo, stamp, text);
        const Margins m = marginsOf(changedPixels(stamped), photo.size());
        EXPECT_NEAR(m.right, expected, 2) << share;
        EXPECT_NEAR(m.bottom, expected, 2) << share;
    }

    // A size in pixels goes where the reference estimate puts it, whatever the margin.
    Stamp pixels;
    pixels.family = dejaVuSans();
    pixels.size = StampSize{24, std::nullopt};
    // Chosen to differ from the 10 px offsets of the pixel layout, so a margin that wrongly took
    // effect would move the stamp and show up.
    pixels.margin = 5;
    const QSize extent = measureText(referenceFont(), text);
    for (int p = 1; p <= 6; ++p) {
        pixels.placement = static_cast<Placement>(p);
        EXPECT_EQ(stampPosition(pixels, {800, 600}, text),
                  layoutSignature({800, 600}, 24, extent, pixels.placement).topLeft)
            << p;
    }
}

TEST(StampEdgeTest, PlaceInkPutsTheBoxAtTheMarginOrInTheMiddle) {
    // A box reaching 3 px left of the cell and 5 px below its top, as an italic or outlined text.
    const QRect ink(-3, 5, 200, 40);
    const QSize photo(1000, 500);
    // The ink is moved, not the cell, so its offset of (-3, 5) has to be taken out: at the top
    // left it moves by (23, 15) to reach (20, 20). At the right the box starts at 1000 - 20 - 200
    // = 780, at the bottom at 500 - 20 - 40 = 440, in the centre at (1000 - 200)/2 = 400.
    const std::pair<Placement, QRect> cases[] = {
        {Placement::TopLeft, {20, 20, 200, 40}},
        {Placement::TopCentre, {400, 20, 200, 40}},
        {Placement::TopRight, {780, 20, 200, 40}},
        {Placement::BottomLeft, {20, 440, 200, 40}},
        {Placement::BottomCentre, {400, 440, 200, 40}},
        {Placement::BottomRight, {780, 440, 200, 40}},
    };
    for (const auto& [placement, placed] : cases)
        EXPECT_EQ(ink.translated(placeInk(photo, ink, 20, placement)), placed) << int(placement);
    // Too wide and too tall for margins of 400: what room is left, the same on both sides.
    EXPECT_EQ(ink.translated(placeInk(photo, ink, 400, Placement::BottomRight)),
              QRect(400, 230, 200, 40));
    // (1000 - 1100)/2 = -50 across, although the placement is left. The two directions are settled
    // separately: the height fits, so the top margin stays at 20.
    const QRect wide(0, 0, 1100, 40);
    EXPECT_EQ(wide.translated(placeInk(photo, wide, 20, Placement::TopLeft)),
              QRect(-50, 20, 1100, 40))
        << "wider than the photo: cut the same on both sides";
    EXPECT_EQ(edgeMargin(96, 50), 48);
    // Half of 15 is 7.5, below the least margin, so 10 is returned.
    EXPECT_EQ(edgeMargin(15, 50), 10);
}

// ---- the stamped date ------------------------------------------------------------------------

TEST(SignatureDateTest, TheDateTakenWhenAskedAndKnownElseTheFileDate) {
    const QLocale locale(QLocale::German, QLocale::Germany);
    // Late evening at UTC-12: a day earlier than anywhere east of it. The camera's day counts.
    const QDateTime evening(QDate(2019, 7, 14), QTime(23, 30), Qt::OffsetFromUTC, -12 * 3600);
    const QDateTime fileDate(QDate(2023, 1, 2), QTime(12, 0));
    // The last row holds a QDateTime that is present but invalid. It must count like a missing one
    // and lead to the file's date instead of an empty stamp.
    const struct {
        std::optional<QDateTime> taken;
        bool preferTaken;
        QString stamped;
    } cases[] = {
        {evening, true, "14.07.19"},
        {QDateTime(QDate(2019, 7, 14), QTime(8, 0)), true, "14.07.19"},
        {evening, false, "02.01.23"},
        {std::nullopt, true, "02.01.23"},
        {QDateTime(), true, "02.01.23"},
    };
    for (const auto& c : cases) {
        const Stamp stamp{.preferDateTaken = c.preferTaken, .locale = locale};
        EXPECT_EQ(stamp.textFor({fileDate, c.taken, {}, {}}), c.stamped);
    }
    EXPECT_EQ(Stamp{.locale = locale}.textFor({}), "") << "no date known";
}

TEST(SignatureDateTest, EachFormatWritesTheDateAndTimeAsNamed) {
    const QDateTime when(QDate(2026, 12, 5), QTime(14, 7, 9));
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    // The empty text means the same as "short", and a text that is none of the known words is
    // taken as a Qt date pattern. Such a pattern shapes the date alone: the separate time keeps
    // the locale's short form even if the pattern contains hours.
    const struct {
        QString text;
        QLocale locale;
        QString date;
        QString time;
    } cases[] = {
        {"short", german, "05.12.26", "14:07"},
        {"", american, "12/5/26", american.toString(when.time(), QLocale::ShortFormat)},
        {"long", german, "Samstag, 5. Dezember 2026", "14:07"},
        {"long", american, "Saturday, December 5, 2026",
         american.toString(when.time(), QLocale::ShortFormat)},
        {"iso", american, "2026-12-05", "14:07"},
        {"dd.MM.yyyy HH:mm", american, "05.12.2026 14:07",
         american.toString(when.time(), QLocale::ShortFormat)},
        {"d MMMM yyyy", german, "5 Dezember 2026", "14:07"},
    };
    for (const auto& c : cases) {
        const DateFormat format = DateFormat::fromText(c.text);
        EXPECT_EQ(format.date(when, c.locale), c.date) << c.text.toStdString();
        EXPECT_EQ(format.time(when, c.locale), c.time) << c.text.toStdString();
        EXPECT_EQ(DateFormat::fromText(format.toText()), format) << "stored and read back";
    }
}

TEST(TextFieldsTest, FieldsAreFilledInAndAnEmptyOneTakesItsSpacesAlong) {
    const std::map<QString, QString> values{
        {"date", "29.10.15"}, {"camera", "Canon EOS 70D"}, {"lens", ""}, {"iso", ""}};
    // Two kinds of nothing: no value at all means that the field's name is unknown and the text
    // stays as typed, while an empty string means a known field that this photo lacks, which
    // disappears with its spaces. The lookup is case-sensitive, so "{DATE}" works only if names
    // arrive in lower case.
    const auto valueOf = [&](QStringView name) -> std::optional<QString> {
        const auto found = values.find(name.toString());
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
    // Doubled braces stand for a single typed one, so "{{date}}" gives "{date}" and is not a
    // field. In "{{{date}}}" the outer pairs become braces around the real value. A brace that is
    // never closed, or that holds nothing, stays as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"{date} {camera}", "29.10.15 Canon EOS 70D"},
        {"{DATE}", "29.10.15"},
        {"{date} {lens} {camera}", "29.10.15 Canon EOS 70D"},
        {"{lens} {date}", "29.10.15"},
        {"{date} {lens}", "29.10.15"},
        {"{date} {lens} {iso}", "29.10.15"},
        {"{lens}", ""},
        {"{{date}} {weather} {}", "{date} {weather} {}"},
        {"}} {{ { }", "} { { }"},
        {"{date", "{date"},
        {"{{{date}}}", "{29.10.15}"},
        {"© Ana", "© Ana"},
    };
    for (const auto& [text, expanded] : cases)
        EXPECT_EQ(expandFields(QString::fromUtf8(text), valueOf), QString::fromUtf8(expanded))
            << text;
}

TEST(TextFieldsTest, AnEmptyFieldTakesItsSeparatorsAlongButNoTypedWord) {
    // The value "Kit -" ends in a separator on purpose: tidying up around the empty field after it
    // may remove typed separators, but not a character belonging to a value.
    const std::map<QString, QString> values{{"date", "29.10.15"},
                                            {"camera", "SONY NEX-3N"},
                                            {"exposure", "1/640 s f/8 ISO 400"},
                                            {"kit", "Kit -"},
                                            {"lens", ""},
                                            {"iso", ""},
                                            {"author", ""}};
    const auto valueOf = [&](QStringView name) -> std::optional<QString> {
        const auto found = values.find(name.toString());
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
    // Between two remaining values one separator survives, and the kept one is that before the
    // gap: "{camera}; {lens}: {date}" keeps the semicolon and drops the colon. With nothing left
    // on one side, no separator stays there, as in "{lens}, {iso} | {date}".
    const std::pair<const char*, const char*> cases[] = {
        {"{camera}, {lens}, {exposure}", "SONY NEX-3N, 1/640 s f/8 ISO 400"},
        {"{lens} · {date}", "29.10.15"},
        {"{date} – {lens}", "29.10.15"},
        {"{date} — {lens} — {iso}", "29.10.15"},
        {"{lens}, {iso} | {date}", "29.10.15"},
        {"{camera} | {lens} | {iso} | {date}", "SONY NEX-3N | 29.10.15"},
        {"{camera}; {lens}: {date}", "SONY NEX-3N; 29.10.15"},
        {"{date}/{lens}/{camera}", "29.10.15/SONY NEX-3N"},
        {"{date} {lens}\t{camera}", "29.10.15 SONY NEX-3N"},
        {"{lens}", ""},
        {"  {lens}  ", ""},
        // A label's colon goes with it, its word stays.
        {"ISO:{iso} - {date}", "ISO - 29.10.15"},
        {"© {author} · {date}", "© 29.10.15"},
        {"Photo: {author}", "Photo"},
        {"x{lens}, {date}", "x, 29.10.15"},
        // Brackets and quotes around an empty field.
        {"{date} ({lens})", "29.10.15"},
        {"{camera} [{lens}] {date}", "SONY NEX-3N 29.10.15"},
        {"({lens}) {date}", "29.10.15"},
        {"{camera} „{author}“", "SONY NEX-3N"},
        {"{date} ({camera})", "29.10.15 (SONY NEX-3N)"},
        // What the user typed between values, and a value's own characters, stay.
        {"{kit} {lens}", "Kit -"},
        {"{date} – {camera}", "29.10.15 – SONY NEX-3N"},
        {"{date} {weather} {lens}", "29.10.15 {weather}"},
    };
    for (const auto& [text, expanded] : cases)
        EXPECT_EQ(expandFields(QString::fromUtf8(text), valueOf), QString::fromUtf8(expanded))
            << text;
}

TEST(TextFieldsTest, AFieldValueIsPlainTextOfBoundedLength) {
    // Line breaks, tabs and separators become one space, however many stand together, and spaces
    // at the ends go. Direction marks are dropped, since an override in a value would also turn
    // round the text stamped after it. Letters of right-to-left scripts, the no-break space and
    // the joiner inside an emoji are kept.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"Ana\tFerreira", u"Ana Ferreira"},
        {u"Line one\r\nLine two\n", u"Line one Line two"},
        {u"A\x01\x7F\x85\x9F B", u"A B"},
        {u"A\u2028B\u2029C", u"A B C"},
        {u"  Ana  ", u"Ana"},
        {u"\u202EAna Ferreira\u202C", u"Ana Ferreira"},
        {u"\u202A\u202B\u202D\u2066\u2067\u2068Ana\u2069", u"Ana"},
        {u"\u200FAna\u200E\u061C", u"Ana"},
        {u"\u200F", u""},
        {u"\u05D3\u05D5\u05D3 \u05DC\u05D5\u05D9", u"\u05D3\u05D5\u05D3 \u05DC\u05D5\u05D9"},
        {u"Ana\u00A0Ferreira \U0001F469\u200D\U0001F680",
         u"Ana\u00A0Ferreira \U0001F469\u200D\U0001F680"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(fieldText(QString::fromUtf16(value)), QString::fromUtf16(text))
            << QString::fromUtf16(value).toStdString();

    const QString ellipsis(QChar(0x2026));
    const QString exactly(kMaxFieldLength, u'a');
    // A value of exactly the limit is left alone. One character more gives limit - 1 characters
    // and the ellipsis, so the result is as long as the limit again.
    EXPECT_EQ(fieldText(exactly), exactly);
    EXPECT_EQ(fieldText(exactly + u'b'), QString(kMaxFieldLength - 1, u'a') + ellipsis);
    // Cut between whole characters: a pair of surrogates, or a letter and its accent, stays
    // whole or goes whole.
    const QString emoji =
        QString(kMaxFieldLength - 2, u'a') + QString::fromUtf16(u"\U0001F600\U0001F600");
    // The length counts characters, not 16-bit units: limit - 2 letters, two emoji and the x make
    // limit + 1. One emoji stays, and with the ellipsis the result has exactly limit characters,
    // though one unit more.
    EXPECT_EQ(fieldText(emoji + u'x'),
              QString(kMaxFieldLength - 2, u'a') + QString::fromUtf16(u"\U0001F600") + ellipsis);
    const QString accent = QString(kMaxFieldLength - 2, u'a') + QString::fromUtf16(u"e\u0301xyz");
    // The letter and its accent count as two, so a cut after limit - 1 characters would fall
    // between them. Both go, and the result ends one short of the limit.
    EXPECT_EQ(fieldText(accent), QString(kMaxFieldLength - 2, u'a') + ellipsis);
    // Spaces collapsed before they are counted; none left before the "…".
    const QString spaced = QString(kMaxFieldLength - 3, u'a') + QString(40, u'\t') + "b cd";
    // The 40 tabs count as a single space. If they were counted first, the cut would fall among
    // them and the b would be lost.
    EXPECT_EQ(fieldText(spaced), QString(kMaxFieldLength - 3, u'a') + " b" + ellipsis);
    const QString spaceAtCut = QString(kMaxFieldLength - 1, u'a') + " bc";
    EXPECT_EQ(fieldText(spaceAtCut), QString(kMaxFieldLength - 1, u'a') + ellipsis);
}

TEST(TextFieldsTest, OnlyThePhotosValuesAreMadePlainNotTheTypedText) {
    ShotFacts shot;
    shot.author = QString::fromUtf16(u"\u202EAna\u202C\nFerreira");
    // Holds nothing but a direction mark and a tab, so it is empty once made plain. It must then
    // behave like a missing lens and take its separator along, although the raw tag is not empty.
    shot.lens = QString::fromUtf16(u"\u200E\t");
    const PhotoFacts facts{QDateTime(QDate(2026, 1, 2), QTime(9, 5)), std::nullopt, shot,
                           QString::fromUtf16(u"IMG\u202Egpj.jpg")};
    Stamp stamp{.text = Stamp::Text::Own,
                .dateFormat = DateFormat::fromText("iso"),
                .locale = QLocale::c()};
    // The typed text has a direction mark and a tab of its own. Both reach the result unchanged,
    // next to an author whose mark is gone and whose line break became a space.
    stamp.ownText = QString::fromUtf16(u"\u200F{author}\t{filename} · {lens} · {date}");
    EXPECT_EQ(stamp.textFor(facts),
              QString::fromUtf16(u"\u200FAna Ferreira\tIMGgpj.jpg · 2026-01-02"));
}

TEST(TextFieldsTest, EveryFieldOfAPhotoWithAndWithoutItsTag) {
    ShotFacts shot;
    shot.camera = "Canon EOS 70D";
    shot.lens = "EF50mm f/1.8 II";
    shot.exposure = "1/250 s";
    shot.aperture = "f/8";
    shot.iso = "ISO 200";
    shot.focal = "50 mm";
    shot.author = "Ana";
    shot.copyright = "(c) Ana";
    const PhotoFacts full{QDateTime(QDate(2026, 1, 2), QTime(9, 5)),
                          QDateTime(QDate(2015, 10, 29), QTime(18, 30)), shot, "IMG_1.jpg"};
    // The file's date is invalid too; with a valid one, the date and time fields would fall back
    // to it and would not be empty.
    const PhotoFacts bare{QDateTime(), std::nullopt, {}, "IMG_2.jpg"};
    const struct {
        const char* field;
        const char* withTag;
    } cases[] = {
        {"{date}", "2015-10-29"},
        {"{time}", "18:30"},
        {"{camera}", "Canon EOS 70D"},
        {"{lens}", "EF50mm f/1.8 II"},
        {"{exposure}", "1/250 s f/8 ISO 200"},
        {"{aperture}", "f/8"},
        {"{iso}", "ISO 200"},
        {"{focal}", "50 mm"},
        {"{author}", "Ana"},
        {"{copyright}", "(c) Ana"},
    };
    Stamp stamp{.text = Stamp::Text::Own,
                .preferDateTaken = true,
                .dateFormat = DateFormat::fromText("iso"),
                .locale = QLocale::c()};
    for (const auto& c : cases) {
        stamp.ownText = QString("x %1 y").arg(c.field);
        EXPECT_EQ(stamp.textFor(full), QString("x %1 y").arg(c.withTag)) << c.field;
        // Leaving out just the field would give two spaces between x and y; one of them has to go
        // with it.
        EXPECT_EQ(stamp.textFor(bare), "x y") << c.field;
    }
    stamp.ownText = "{filename}";
    EXPECT_EQ(stamp.textFor(bare), "IMG_2.jpg");
    stamp.preferDateTaken = false;
    stamp.ownText = "{date} {time}";
    EXPECT_EQ(stamp.textFor(full), "2026-01-02 09:05") << "the file's date when it is chosen";
}

// ---- the preview box picture ------------------------------------------------------------------

TEST(PreviewScalerTest, FitsTheBoxKeepingProportionsUpOrDown) {
    // The longer side fills the box and the other is cut down to whole pixels: 158 × 4000/6000 =
    // 105.3 gives 105 and 158 × 3000/4000 = 118.5 gives 118. For 5000 × 2 the result would be 0,
    // so a side is held at 1.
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
    // The reference: a new scaler with nothing cached gets the stamped photo as an ordinary one
    // and shrinks all of it. The patched picture must equal it in each pixel.
    const QImage whole = cold.render(StampedImage(stamped.toImage()), {158, 158});
    EXPECT_EQ(patched, whole);
    // Guards against both pictures being equal merely because the stamp is missing from them.
    EXPECT_NE(patched, warm.render(StampedImage(photo), {158, 158})) << "the stamp shows";
}

TEST(PreviewScalerTest, OnAScaledScreenThePictureHasTheScreensPixelsAndSaysSo) {
    QImage photo(800, 600, QImage::Format_RGB32);
    photo.fill(qRgb(90, 140, 200));
    // The box is in logical units, so the ratio multiplies it before the photo is fitted: 158 ×
    // 1.5 = 237 wide, and 237 × 600/800 = 177.75 gives 177.
    const struct {
        QImage photo;
        QSize box;
        qreal ratio;
        QSize pixels;
    } cases[] = {
        {photo, {158, 158}, 1.0, {158, 118}},
        {photo, {158, 158}, 2.0, {316, 237}},
        {photo, {158, 158}, 1.5, {237, 177}},
        {photo.scaled(40, 30), {158, 158}, 2.0, {316, 237}},  // enlarged
    };
    PreviewScaler scaler;  // one for all, as a window keeps it: nothing made for one ratio leaks
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratio);
        const QImage picture = scaler.render(StampedImage(c.photo), c.box, c.ratio);
        EXPECT_EQ(picture.size(), c.pixels);
        EXPECT_EQ(picture.devicePixelRatio(), c.ratio);
    }
    // The same pixels asked for at another ratio are the same picture, but not the same size.
    scaler.render(StampedImage(photo), {316, 316});
    // A box of 316 at ratio 1 and one of 158 at ratio 2 both give 316 × 237 pixels. A cached
    // picture found by its pixel size alone would come back with the earlier ratio and be shown
    // twice as large.
    EXPECT_EQ(scaler.render(StampedImage(photo), {158, 158}, 2.0).devicePixelRatio(), 2.0);
}

TEST(PreviewScalerTest, SmallPhotosAreEnlargedAndGrayPalettesShowAsGrays) {
    QImage gray(20, 10, QImage::Format_Indexed8);
    gray.setColorTable({qRgb(0, 0, 0), qRgb(200, 200, 200)});
    gray.fill(1);
    PreviewScaler scaler;
    const QImage picture = scaler.render(StampedImage(gray), {158, 158});
    EXPECT_EQ(picture.size(), QSize(158, 79));
    // The pixel holds the palette's colour for index 1, not the index itself, and enlarging a
    // photo of one colour must not shift its level.
    EXPECT_EQ(picture.pixel(79, 40), qRgb(200, 200, 200));
}

}  // namespace
}  // namespace tessoral
