// Signing with the photo's quality kept: only the blocks under the stamp change. Each signed file
// is checked against the photo coefficient by coefficient (tests/block_diff), against the blocks a
// normal signing's stamp covers, and against a normal signing's pixels.
#include <cmath>
#include <vector>

#include <QImage>

#include <gtest/gtest.h>

#include "core/photo/exif_orientation.h"
#include "core/photo/jpeg_codec.h"
#include "core/run/sign_command.h"
#include "core/run/sign_run.h"
#include "core/stamp/stamp.h"
#include "core/stamp/stamped_image.h"
#include "tests/block_diff.h"
#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

enum class Sampling { S444, S422, S420, Grey };

struct BlockCase {
    const char* name;
    Sampling sampling;
    bool progressive;
    int orientation;
    Placement placement;
};

constexpr QSize kStored{150, 107};  // not whole MCUs: the last ones are partly padding
// Decoded, the stamp's MCUs may differ from a normal signing's by the photo's own quantization
// (quality 92 here) against the normal save's (quality 90, 4:2:0): PSNR of at least 30 dB (33 to
// 36 dB measured) where both have 4:2:0 or grey. With 4:4:4 and 4:2:2 the normal save loses
// colour the kept blocks keep, so against the stamped picture itself a kept signing may be at
// worst 3 dB further than a normal one (it comes out 3 to 10 dB closer).
constexpr double kMinPsnr = 30.0;
constexpr double kPreviewSlack = 3.0;

std::vector<unsigned char> bytesOf(const QByteArray& data) {
    return {data.begin(), data.end()};
}

QSize mcuOf(Sampling sampling) {
    switch (sampling) {
        case Sampling::S422:
            return {16, 8};
        case Sampling::S420:
            return {16, 16};
        default:
            return {8, 8};
    }
}

// The orientation that turns an upright picture back as stored: written out here, not taken
// from the code under test.
int storedTurn(int orientation) {
    constexpr int kBack[] = {1, 2, 3, 4, 5, 8, 7, 6};
    return kBack[orientation - 1];
}

QRect boundsOf(const QImage& mask) {
    QRect bounds;
    for (int y = 0; y < mask.height(); ++y) {
        for (int x = 0; x < mask.width(); ++x) {
            if (qGray(mask.pixel(x, y)) > 0)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

QRect widened(QRect rect, QSize cell, QSize size) {
    const int left = rect.left() / cell.width() * cell.width();
    const int top = rect.top() / cell.height() * cell.height();
    const int right = std::min((rect.right() / cell.width() + 1) * cell.width(), size.width());
    const int bottom = std::min((rect.bottom() / cell.height() + 1) * cell.height(), size.height());
    return QRect(left, top, right - left, bottom - top);
}

QImage decoded(const QByteArray& jpeg) {
    JpegCodec codec;
    codec.loadFromData(jpeg);
    QImage picture;
    codec.decodeInto(picture);
    EXPECT_FALSE(codec.damage().has_value());
    return picture.convertToFormat(QImage::Format_RGB32);
}

double psnr(const QImage& a, const QImage& b, QRect over) {
    double sum = 0;
    qint64 count = 0;
    for (int y = over.top(); y <= over.bottom(); ++y) {
        for (int x = over.left(); x <= over.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                sum += double(d) * d;
            count += 3;
        }
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

class BlockStampTest : public ::testing::TestWithParam<BlockCase> {
protected:
    // Signs `photo` as `name` in the test's folder, with the given options, and returns the file.
    QByteArray sign(const QString& name, const QByteArray& photo, bool keepQuality) {
        home.writeFile(name, photo);
        SignJob job;
        job.folder = FilePath::fromNative(home.path().toLocal8Bit()).asFolder();
        job.names = {FilePath::fromNative(name.toLocal8Bit())};
        job.fileDates = {QDateTime(QDate(2024, 2, 1), QTime(12, 0))};
        job.options.keepQuality = keepQuality;
        signPhotos(job, stamp);
        return test::readFile(home.path() + '/' + name);
    }

    test::TestHome home;
    Stamp stamp{.text = Stamp::Text::Own,
                .ownText = QStringLiteral("Tessoral 24"),
                .family = QStringLiteral("DejaVu Sans"),
                .size = {14, std::nullopt},
                .color = QColor(200, 30, 40),
                .outline = true};
};

TEST_P(BlockStampTest, OnlyTheBlocksUnderTheStampChangeAndTheyShowTheStamp) {
    const BlockCase& c = GetParam();
    stamp.placement = c.placement;
    QImage picture = test::makePhoto(kStored);
    if (c.sampling == Sampling::Grey)
        picture = picture.convertToFormat(QImage::Format_Grayscale8);
    const QSize luma = c.sampling == Sampling::S444   ? QSize(1, 1)
                       : c.sampling == Sampling::S422 ? QSize(2, 1)
                                                      : QSize(2, 2);
    const QByteArray photo = test::makeJpeg(picture, {.quality = 92,
                                                      .progressive = c.progressive,
                                                      .orientation = c.orientation,
                                                      .lumaSampling = luma});
    const QByteArray kept = sign("kept.jpg", photo, true);
    const QByteArray normal = sign("normal.jpg", photo, false);

    // The blocks a normal signing's stamp covers: the pixels it changes on the upright photo,
    // turned back as stored and widened to whole MCUs.
    const QImage clean = decoded(photo);
    StampedImage stamped;
    {
        JpegCodec codec;
        codec.loadFromData(photo);
        QImage bitmap;
        codec.decodeInto(bitmap);  // in the palette a grey photo is stamped on
        stampPhoto(stamped, bitmap, stamp, stamp.ownText);
    }
    const QImage stampedPixels = stamped.toImage().convertToFormat(QImage::Format_RGB32);
    QImage mask(clean.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    for (int y = 0; y < clean.height(); ++y) {
        for (int x = 0; x < clean.width(); ++x) {
            if (stampedPixels.pixel(x, y) != stamped.base().pixel(x, y))
                mask.setPixel(x, y, 255);
        }
    }
    const QRect uprightInk = boundsOf(mask);
    ASSERT_FALSE(uprightInk.isEmpty());
    const QRect expected = widened(boundsOf(applyOrientation(mask, storedTurn(c.orientation))),
                                   mcuOf(c.sampling), kStored);

    const test::BlockComparison diff = test::compareBlocks(bytesOf(photo), bytesOf(kept));
    ASSERT_EQ(diff.error, "");
    EXPECT_FALSE(diff.warned);
    ASSERT_FALSE(diff.differing.empty());
    EXPECT_GE(diff.left, expected.left());
    EXPECT_GE(diff.top, expected.top());
    EXPECT_LE(diff.right, expected.right() + 1);
    EXPECT_LE(diff.bottom, expected.bottom() + 1);
    EXPECT_EQ(test::scanCount(kept) > 1, c.progressive);

    // Upright, the stamp is where a normal signing puts it, and looks as it does.
    const QImage keptPixels = decoded(kept);
    ASSERT_EQ(keptPixels.size(), clean.size());
    const QRect over =
        widened(uprightInk, c.orientation >= 5 ? mcuOf(c.sampling).transposed() : mcuOf(c.sampling),
                clean.size());
    const QImage normalPixels = decoded(normal);
    // A normal signing halves a 4:4:4 or 4:2:2 photo's colour under coloured text, so there the
    // two differ by more than quantization; both are measured against the stamped picture, as
    // the preview shows it. (A grey photo's preview is dithered to 236 greys, which the normal
    // signing keeps and the kept blocks do not.)
    if (c.sampling == Sampling::S420 || c.sampling == Sampling::Grey) {
        EXPECT_GE(psnr(keptPixels, normalPixels, over), kMinPsnr);
    } else {
        EXPECT_GE(psnr(keptPixels, stampedPixels, over),
                  psnr(normalPixels, stampedPixels, over) - kPreviewSlack);
    }
    QImage drawn(clean.size(), QImage::Format_Grayscale8);
    drawn.fill(0);
    for (int y = 0; y < clean.height(); ++y) {
        for (int x = 0; x < clean.width(); ++x) {
            const QRgb a = keptPixels.pixel(x, y);
            const QRgb b = clean.pixel(x, y);
            if (std::abs(qGray(a) - qGray(b)) > 48)
                drawn.setPixel(x, y, 255);
        }
    }
    const QRect seen = boundsOf(drawn);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(over.contains(seen)) << "stamp seen at " << seen.x() << ',' << seen.y();
}

constexpr BlockCase kBlockCases[] = {
    {"s444_baseline_o1", Sampling::S444, false, 1, Placement::BottomRight},
    {"s422_baseline_o2", Sampling::S422, false, 2, Placement::TopLeft},
    {"s420_baseline_o3", Sampling::S420, false, 3, Placement::TopCentre},
    {"grey_baseline_o4", Sampling::Grey, false, 4, Placement::BottomLeft},
    {"s444_baseline_o5", Sampling::S444, false, 5, Placement::TopRight},
    {"s422_baseline_o6", Sampling::S422, false, 6, Placement::BottomCentre},
    {"s420_baseline_o7", Sampling::S420, false, 7, Placement::BottomRight},
    {"grey_baseline_o8", Sampling::Grey, false, 8, Placement::TopLeft},
    {"s444_progressive_o8", Sampling::S444, true, 8, Placement::BottomLeft},
    {"s422_progressive_o7", Sampling::S422, true, 7, Placement::TopRight},
    {"s420_progressive_o6", Sampling::S420, true, 6, Placement::TopLeft},
    {"grey_progressive_o5", Sampling::Grey, true, 5, Placement::BottomCentre},
    {"s444_progressive_o4", Sampling::S444, true, 4, Placement::TopCentre},
    {"s422_progressive_o3", Sampling::S422, true, 3, Placement::BottomLeft},
    {"s420_progressive_o2", Sampling::S420, true, 2, Placement::BottomRight},
    {"grey_progressive_o1", Sampling::Grey, true, 1, Placement::TopRight},
};

INSTANTIATE_TEST_SUITE_P(, BlockStampTest, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What cannot keep its blocks is signed exactly as without the option, and counted by why.
TEST_F(BlockStampTest, WhatCannotKeepItsBlocksIsSignedInFullAndCountedByWhy) {
    const QImage picture = test::makePhoto(kStored);
    const struct {
        const char* name;
        QByteArray photo;
        int textSize;
        BlockFallback why;
    } cases[] = {
        {"arithmetic", test::makeJpeg(picture, {.arithmetic = true}), 14,
         BlockFallback::Arithmetic},
        {"cmyk", test::makeCmykJpeg(kStored, {10, 200, 30, 40}), 14, BlockFallback::Colour},
        {"large stamp", test::makeJpeg(picture), 60, BlockFallback::LargeStamp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stamp.size = {c.textSize, std::nullopt};
        home.writeFile("kept.jpg", c.photo);
        SignJob job;
        job.folder = FilePath::fromNative(home.path().toLocal8Bit()).asFolder();
        job.names = {FilePath::fromNative("kept.jpg")};
        job.fileDates = {QDateTime(QDate(2024, 2, 1), QTime(12, 0))};
        job.options.keepQuality = true;
        const SignSummary summary = signPhotos(job, stamp);
        EXPECT_EQ(summary.blocksKept, 0);
        for (int kind = 0; kind < kBlockFallbackKinds; ++kind)
            EXPECT_EQ(summary.fellBack[std::size_t(kind)], kind == int(c.why) - 1 ? 1 : 0);
        EXPECT_EQ(test::readFile(home.path() + "/kept.jpg"), sign("normal.jpg", c.photo, false));
    }
    SignSummary summary;
    summary.fellBack = {0, 0, 1, 2};
    EXPECT_EQ(metadataLossText(summary),
              "3 photos could not keep their quality and were saved in full at quality 90: CMYK "
              "or YCCK colours (1), text covering more than a third of the photo (2).");
}

// Ink rectangles and the whole MCUs that hold them (worked out by hand), on a picture of kStored
// whose last MCUs are partly padding: ink ending on the first column or row of a block or an MCU,
// starting on the last, and at the picture's edges.
struct HullCase {
    Sampling sampling;
    QRect ink;
    QRect hull;
};
constexpr HullCase kHullCases[] = {
    {Sampling::S420, {16, 16, 1, 1}, {16, 16, 16, 16}},
    {Sampling::S420, {5, 3, 12, 14}, {0, 0, 32, 32}},    // to x = 16, y = 16
    {Sampling::S420, {24, 40, 1, 1}, {16, 32, 16, 16}},  // a block's first column inside an MCU
    {Sampling::S420, {15, 15, 1, 1}, {0, 0, 16, 16}},
    {Sampling::S420, {0, 0, 1, 1}, {0, 0, 16, 16}},
    {Sampling::S420, {130, 90, 15, 1}, {128, 80, 22, 16}},  // to the last MCU's first column
    {Sampling::S420, {144, 96, 6, 11}, {144, 96, 6, 11}},
    {Sampling::S422, {16, 8, 1, 1}, {16, 8, 16, 8}},
    {Sampling::S422, {40, 20, 9, 1}, {32, 16, 32, 8}},  // to x = 48
    {Sampling::S422, {0, 7, 17, 2}, {0, 0, 32, 16}},
    {Sampling::S422, {149, 106, 1, 1}, {144, 104, 6, 3}},
    {Sampling::S444, {8, 8, 1, 1}, {8, 8, 8, 8}},
    {Sampling::S444, {3, 5, 6, 4}, {0, 0, 16, 16}},  // to x = 8, y = 8
    {Sampling::S444, {140, 99, 5, 6}, {136, 96, 14, 11}},
    {Sampling::S444, {144, 104, 6, 3}, {144, 104, 6, 3}},
};

TEST(BlockHullTest, InkIsWidenedToTheWholeMcusThatHoldIt) {
    for (const HullCase& c : kHullCases) {
        SCOPED_TRACE(testing::Message() << "ink " << c.ink.x() << ',' << c.ink.y() << ' '
                                        << c.ink.width() << 'x' << c.ink.height());
        EXPECT_EQ(alignedTo(c.ink, mcuOf(c.sampling), kStored), c.hull);
    }
    EXPECT_EQ(alignedTo(QRect(-5, -5, 8, 8), {16, 16}, kStored), QRect(0, 0, 16, 16));
    EXPECT_EQ(alignedTo(QRect(160, 0, 4, 4), {16, 16}, kStored), QRect()) << "off the picture";
}

// The codec re-encodes exactly the MCUs that hold what a stamp changes: each pixel drawn is in
// the new stream, and no MCU beyond them differs.
TEST(BlockHullTest, TheBlocksReEncodedAreTheWholeMcusOfThePixelsTheStampChanges) {
    QImage grey(kStored, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));  // every block all zeros: only what is drawn changes one
    for (const HullCase& c : kHullCases) {
        SCOPED_TRACE(testing::Message() << "ink " << c.ink.x() << ',' << c.ink.y() << ' '
                                        << c.ink.width() << 'x' << c.ink.height());
        const QSize cell = mcuOf(c.sampling);
        const QByteArray photo = test::makeJpeg(
            grey, {.quality = 92, .lumaSampling = {cell.width() / 8, cell.height() / 8}});
        const BlockStamp stamp{c.ink, [&](QImage& region, QPoint origin) {
                                   const QRect drawn = c.ink.translated(-origin) & region.rect();
                                   for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
                                       for (int x = drawn.left(); x <= drawn.right(); ++x)
                                           region.setPixel(x, y, qRgb(255, 0, 0));
                                   }
                               }};
        JpegCodec codec;
        codec.loadFromData(photo);
        ASSERT_EQ(codec.encodeBlocks(stamp), BlockFallback::None);
        const QByteArray kept(codec.data().data(), codec.data().size());
        const test::BlockComparison diff = test::compareBlocks(bytesOf(photo), bytesOf(kept));
        ASSERT_EQ(diff.error, "");
        ASSERT_FALSE(diff.differing.empty());
        EXPECT_EQ(
            QRect(QPoint(diff.left, diff.top), QPoint(std::min(diff.right, kStored.width()) - 1,
                                                      std::min(diff.bottom, kStored.height()) - 1)),
            c.hull);
        const QImage pixels = decoded(kept);
        // Red on grey is darker, whatever the sampling does to its colour.
        for (const QPoint corner : {c.ink.topLeft(), c.ink.bottomRight()})
            EXPECT_LT(qGray(pixels.pixel(corner)), 110) << "the stamp's pixel is in the file";
    }
}

// The block encoder itself refuses a photo with data missing, with the error a decode gives,
// and encodes nothing: whatever the missing blocks were read as must never be saved.
TEST(BlockEncoderTest, ADamagedPhotoFailsAsItsDecodeDoes) {
    const QByteArray whole = test::makeJpeg(test::makePhoto({96, 64}));
    const BlockStamp stamp{QRect(4, 4, 10, 6),
                           [](QImage& region, QPoint) { region.fill(Qt::red); }};
    for (const test::Damage damage : {test::Damage::Truncated, test::Damage::BadHuffmanCode,
                                      test::Damage::MarkerInData, test::Damage::ExtraneousBytes}) {
        SCOPED_TRACE(int(damage));
        const QByteArray photo = test::withDamage(whole, damage);
        JpegCodec decoder;
        decoder.loadFromData(photo);
        QImage picture;
        decoder.decodeInto(picture);
        const std::optional<AppError> refused = decoder.damage();

        JpegCodec codec;
        codec.loadFromData(photo);
        if (!refused) {
            EXPECT_EQ(codec.encodeBlocks(stamp), BlockFallback::None) << "stray bytes lose nothing";
            EXPECT_NE(codec.data(), photo);
            continue;
        }
        try {
            codec.encodeBlocks(stamp);
            ADD_FAILURE() << "a damaged photo was stamped";
        } catch (const AppError& error) {
            EXPECT_EQ(error.message(), refused->message());
        }
        EXPECT_EQ(codec.data(), photo) << "nothing encoded";
    }
}

TEST_F(BlockStampTest, ADamagedPhotoIsRefusedAndLeftAsItIs) {
    for (const test::Damage damage : {test::Damage::Truncated, test::Damage::MarkerInData}) {
        const QByteArray photo =
            test::withDamage(test::makeJpeg(test::makePhoto({320, 240})), damage);
        home.writeFile("damaged.jpg", photo);
        SignJob job;
        job.folder = FilePath::fromNative(home.path().toLocal8Bit()).asFolder();
        job.names = {FilePath::fromNative("damaged.jpg")};
        job.fileDates = {QDateTime(QDate(2024, 2, 1), QTime(12, 0))};
        job.options.keepQuality = true;
        EXPECT_THROW(signPhotos(job, stamp), SignRunError);
        EXPECT_EQ(test::readFile(home.path() + "/damaged.jpg"), photo);
    }
}

}  // namespace
}  // namespace tessoral
