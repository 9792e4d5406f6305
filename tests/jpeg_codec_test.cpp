/*
 * Checks JpegCodec by comparing its pictures and streams with libjpeg reference decodes and
 * encodes, or with expected messages and numbers. Photos are built in memory by the fixture
 * helpers, altered where damage or a false size is wanted, and handed to a codec. The calls go in
 * one order: loadFromData or loadFromFile takes a stream, decodeInto or decodeSketch makes a
 * picture from it, assign hands over the picture to write, and encode produces the stream that
 * data then returns. Several tests keep one codec for a series of photos, to show that an
 * abandoned, damaged or larger one leaves nothing behind for the next.
 */
#include "core/photo/jpeg_codec.h"

#include <cstdio>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <fcntl.h>
#include <jerror.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/files/atomic_file.h"
#include "core/files/native_name.h"
#include "core/stamp/stamped_image.h"
#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::FixtureOptions;
using test::makeJpeg;
using test::makePhoto;

// Each call has a codec of its own, so nothing carries over from an earlier photo. An AppError
// passes straight through, which lets errorOf wrap a whole decode.
QImage decode(const QByteArray& jpeg) {
    JpegCodec codec;
    codec.loadFromData(jpeg);
    QImage picture;
    codec.decodeInto(picture);
    return picture;
}

// One codec does both halves because the source's scan kind, Exif and comment reach the output
// from the load. The decoded picture has to be given back through assign: encode writes the
// picture it was assigned.
QByteArray reencode(const QByteArray& jpeg) {
    JpegCodec codec;
    codec.loadFromData(jpeg);
    QImage picture;
    codec.decodeInto(picture);
    codec.assign(StampedImage(picture));
    codec.encode();
    return codec.data().toByteArray();
}

// Returns the message of the AppError that the action throws, or an empty string when it throws
// nothing, so comparing with QString() asserts success. An exception of another type is not caught
// here and fails the test that called.
QString errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const AppError& error) {
        return error.message();
    }
    return QString();
}

// libjpeg's failure `code` as the user reads it: `what`, then the code for a bug report.
QString jpegError(const char* what, int code) {
    // The code is put in from the jerror.h constants rather than as a literal, so the expected
    // text follows the libjpeg the test is built with.
    return QString::fromUtf8(what) + QStringLiteral("\n[JPEG error #%1]").arg(code);
}

// ---- decoding --------------------------------------------------------------------------------

TEST(JpegCodecDecodeTest, ColourPhotosDecodeAtFullSizeExactlyAsLibjpegDoesWithOurSettings) {
    for (bool progressive : {false, true}) {
        const QByteArray jpeg = makeJpeg(makePhoto({123, 77}), {.progressive = progressive});
        JpegCodec codec;
        codec.loadFromData(jpeg);
        // The scan kind is asked for before decodeInto, so it has to be known from the load alone.
        EXPECT_EQ(codec.progressive(), progressive);
        QImage picture;
        codec.decodeInto(picture);
        ASSERT_EQ(picture.format(), QImage::Format_RGB32);
        EXPECT_EQ(picture, test::referenceDecode(jpeg)) << "progressive " << progressive;
    }
}

TEST(JpegCodecDecodeTest, GrayscalePhotosBecomeADitheredPaletteOf236EvenGrays) {
    QImage flat(64, 64, QImage::Format_Grayscale8);
    flat.fill(130);  // between two palette levels, so dithering must mix them
    const QImage picture = decode(makeJpeg(flat, {.quality = 100}));
    ASSERT_EQ(picture.format(), QImage::Format_Indexed8);
    const QList<QRgb> palette = picture.colorTable();
    ASSERT_EQ(palette.size(), 236);
    for (int i = 0; i < 236; ++i) {
        // Adding 117, half of 235, turns the integer division into rounding to the nearest. For i
        // = 100, 25500 / 235 is 108.51, and (25500 + 117) / 235 gives 109; the ends come out as 0
        // and 255.
        const int level = (i * 255 + 117) / 235;
        ASSERT_EQ(palette[i], qRgb(level, level, level)) << i;
    }
    QSet<int> used;
    double sum = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            used.insert(picture.pixelIndex(x, y));
            sum += qGray(picture.pixel(x, y));
        }
    }
    EXPECT_GE(used.size(), 2) << "Floyd-Steinberg mixes the two nearest grays";
    EXPECT_NEAR(sum / (64 * 64), 130, 0.5);
}

TEST(JpegCodecDecodeTest, CmykPhotosAreTurnedIntoRgbByMultiplyingWithBlack) {
    // The samples are stored inverted, 255 meaning no ink, so red is C * K / 255. Here 200 * 128 /
    // 255 gives 100, and green and blue give 50 and 20 in the same way; the margin of 2 allows for
    // the lossy coding.
    const std::array<uchar, 4> cmyk{200, 100, 40, 128};
    const QImage picture = decode(test::makeCmykJpeg({32, 32}, cmyk));
    ASSERT_EQ(picture.format(), QImage::Format_RGB32);
    const QRgb p = picture.pixel(16, 16);
    EXPECT_NEAR(qRed(p), 200 * 128 / 255, 2);
    EXPECT_NEAR(qGreen(p), 100 * 128 / 255, 2);
    EXPECT_NEAR(qBlue(p), 40 * 128 / 255, 2);
}

// One Exif orientation tag with the picture expected from a stored 96 x 64 photo. Tags 5 to 8 swap
// the sides, so their size is 64 x 96.
struct OrientationCase {
    int tag;
    QSize size;
    // Display corners: top-left, top-right, bottom-left, bottom-right, as quadrant numbers of
    // the stored picture (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right).
    std::array<int, 4> corners;
};

class JpegCodecOrientationTest : public testing::TestWithParam<OrientationCase> {};

TEST_P(JpegCodecOrientationTest, PhotosComeOutAsTheCameraSawThem) {
    const OrientationCase& c = GetParam();
    // The position in this array is the quadrant number used in the corners: 0 red, 1 green, 2
    // blue, 3 white. The fill below computes it as row half times two plus column half, so x = 50,
    // y = 40 gives 1 * 2 + 1 = 3.
    const QRgb quadrant[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                             qRgb(255, 255, 255)};
    QImage stored(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 96; ++x)
            stored.setPixel(x, y, quadrant[(y >= 32) * 2 + (x >= 48)]);
    }
    const QImage picture = decode(makeJpeg(stored, {.quality = 95, .orientation = c.tag}));
    ASSERT_EQ(picture.size(), c.size);
    // The samples lie 4 pixels in from the outer edges, far from the lines where two quadrants
    // meet, since subsampled chroma and ringing blur the colours there.
    const QPoint corners[] = {{4, 4},
                              {c.size.width() - 5, 4},
                              {4, c.size.height() - 5},
                              {c.size.width() - 5, c.size.height() - 5}};
    for (int i = 0; i < 4; ++i) {
        // For tag 6 the first corner is 2: the top-left of the display shows the stored
        // bottom-left, blue, which is a quarter turn clockwise.
        const QRgb want = quadrant[c.corners[size_t(i)]];
        const QRgb got = picture.pixel(corners[i]);
        EXPECT_NEAR(qRed(got), qRed(want), 24) << "corner " << i;
        EXPECT_NEAR(qGreen(got), qGreen(want), 24) << "corner " << i;
        EXPECT_NEAR(qBlue(got), qBlue(want), 24) << "corner " << i;
    }
}

// Tag 9 lies outside the defined range of 1 to 8 and is expected to behave like tag 1, leaving the
// picture as stored.
INSTANTIATE_TEST_SUITE_P(Tags, JpegCodecOrientationTest,
                         testing::Values(OrientationCase{1, {96, 64}, {0, 1, 2, 3}},
                                         OrientationCase{2, {96, 64}, {1, 0, 3, 2}},
                                         OrientationCase{3, {96, 64}, {3, 2, 1, 0}},
                                         OrientationCase{4, {96, 64}, {2, 3, 0, 1}},
                                         OrientationCase{5, {64, 96}, {0, 2, 1, 3}},
                                         OrientationCase{6, {64, 96}, {2, 0, 3, 1}},
                                         OrientationCase{7, {64, 96}, {3, 1, 2, 0}},
                                         OrientationCase{8, {64, 96}, {1, 3, 0, 2}},
                                         OrientationCase{9, {96, 64}, {0, 1, 2, 3}}));

// A stored photo, the box asked for and the sketch expected. The box is in display terms, after
// the orientation is applied, and so is the sketch: with tag 6 a 1600 x 1200 photo gives 150 x
// 200.
struct SketchCase {
    QSize stored;
    int orientation;
    bool progressive;
    QSize box;
    QSize sketch;  // 0 × 0: no sketch
};

class JpegCodecSketchTest : public testing::TestWithParam<SketchCase> {};

TEST_P(JpegCodecSketchTest, ASketchIsTheSmallestReductionThatStillCoversTheBox) {
    const SketchCase& c = GetParam();
    const QByteArray jpeg =
        makeJpeg(makePhoto(c.stored), {.progressive = c.progressive, .orientation = c.orientation});
    JpegCodec codec;
    codec.loadFromData(jpeg);
    const QImage sketch = codec.decodeSketch(c.box);
    // A null QImage has the size 0 x 0, so this one comparison also covers the cases where no
    // sketch is expected; the return below then skips the pixel checks.
    ASSERT_EQ(sketch.size(), c.sketch);
    if (sketch.isNull())
        return;
    EXPECT_EQ(sketch.format(), QImage::Format_RGB32);
    // The same picture as the full decode, only smaller.
    const QImage full =
        decode(jpeg).scaled(sketch.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    qint64 difference = 0;
    for (int y = 0; y < sketch.height(); ++y) {
        for (int x = 0; x < sketch.width(); ++x)
            difference += std::abs(qGray(sketch.pixel(x, y)) - qGray(full.pixel(x, y)));
    }
    // The mean gray difference per pixel must stay below 12. Some difference is normal, since a
    // reduced decode and a smooth scaling of the full picture average the pixels in different
    // ways; a wrong turn or shift would go well beyond it.
    EXPECT_LT(difference / (sketch.width() * sketch.height()), 12);
}

// To cover the box, a sketch must be no smaller than the photo fitted into it. In a 158 box, 1600
// x 1200 fits as 158 x 118, so the eighth, 200 x 150, is enough. In a 316 box it fits as 316 x 237
// and needs the quarter. In a 500 box even the quarter's 400 falls short, so there is no sketch.
// Sides round up: 1601 / 8 gives 201 and 1199 / 8 gives 150.
INSTANTIATE_TEST_SUITE_P(
    Sizes, JpegCodecSketchTest,
    testing::Values(SketchCase{{1600, 1200}, 1, false, {158, 158}, {200, 150}},  // an eighth
                    SketchCase{{1600, 1200}, 6, false, {158, 158}, {150, 200}},  // turned upright
                    SketchCase{{1600, 1200}, 1, false, {316, 316}, {400, 300}},  // a quarter
                    SketchCase{{1601, 1199}, 1, false, {158, 158}, {201, 150}},  // partial blocks
                    SketchCase{{1600, 1200}, 1, false, {500, 500}, {0, 0}},  // a half: too little
                    SketchCase{{1600, 1200}, 1, true, {158, 158}, {0, 0}},   // progressive
                    SketchCase{{100, 75},
                               1,
                               false,
                               {158, 158},
                               {0, 0}}));  // smaller than the box       // smaller than the box

TEST(JpegCodecDecodeTest, ADecodeNoLongerWantedStopsAndLeavesThePictureAsItWas) {
    for (const bool progressive : {false, true}) {
        JpegCodec codec;
        codec.loadFromData(makeJpeg(makePhoto({640, 480}), {.progressive = progressive}));
        QImage picture = makePhoto({8, 8});
        const QImage before = picture;
        std::stop_source stop;
        // The stop is requested before the decode starts, so the result does not depend on timing
        // or on a second thread.
        stop.request_stop();
        EXPECT_THROW(codec.decodeInto(picture, stop.get_token()), DecodeAbandoned);
        if (!progressive) {  // progressive photos get no sketch
            EXPECT_THROW(codec.decodeSketch({64, 64}, stop.get_token()), DecodeAbandoned);
        }
        EXPECT_EQ(picture, before);
        // The codec is not left half-way: the next decode is whole.
        codec.decodeInto(picture);
        // The same codec decodes the same loaded data again without a new load, so giving up must
        // not use up or drop the stream.
        EXPECT_EQ(picture.size(), QSize(640, 480)) << progressive;
    }
}

TEST(JpegCodecDecodeTest, FilesThatAreNoJpegFailWithLibjpegsCode) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    makePhoto({8, 8}).save(&buffer, "PNG");

    JpegCodec codec;
    EXPECT_EQ(errorOf([&] { codec.loadFromData(QByteArray()); }),
              jpegError("The file is empty.", JERR_INPUT_EMPTY));
    EXPECT_EQ(errorOf([&] { codec.loadFromData(png); }),
              jpegError("This is not a JPEG file.", JERR_NO_SOI));
    // These four bytes are a start marker followed at once by an end marker: a valid beginning, so
    // the error is a missing image and not a missing start marker.
    EXPECT_EQ(errorOf([&] { codec.loadFromData("\xFF\xD8\xFF\xD9"); }),
              jpegError("The photo cannot be read: it is damaged, or of a kind this program does "
                        "not know.",
                        JERR_NO_IMAGE));
}

TEST(JpegCodecDecodeTest, AFileThatCannotBeOpenedSaysWhichAndWhy) {
    test::TestHome home;
    JpegCodec codec;
    const QString missing = home.path() + "/gone.jpg";
    EXPECT_EQ(errorOf([&] { codec.loadFromFile(FilePath::fromEscaped(missing)); }),
              "Cannot open file: it is no longer there.\n\"" + missing + "\"\n[ENOENT]");
    EXPECT_EQ(errorOf([&] { codec.loadFromFile(FilePath::fromEscaped(home.path())); }),
              "Cannot open file: it is a folder.\n\"" + home.path() + "\"\n[EISDIR]");
    // The byte E9 alone is not valid UTF-8. decodeFileName turns it into the escaped form that
    // fromEscaped accepts, while the message must show U+FFFD in its place.
    EXPECT_EQ(
        errorOf([&] {
            codec.loadFromFile(FilePath::fromEscaped(home.path() + decodeFileName("/gon\xe9.jpg")));
        }),
        "Cannot open file: it is no longer there.\n\"" + home.path() +
            QString::fromUtf8("/gon\uFFFD.jpg\"\n[ENOENT]"))
        << "a byte that is no UTF-8 is shown as a replacement character";
}

TEST(JpegCodecDecodeTest, AFileIsOpenedByTheRealBytesOfItsName) {
    test::TestHome home;
    const QByteArray jpeg = makeJpeg(makePhoto({32, 24}));
    const QByteArray native = QFile::encodeName(home.path()) + "/caf\xe9.jpg";  // Latin-1
    // QTemporaryDir removes files by Qt's decoding of their names, which misses this one.
    struct Remove {
        const QByteArray& name;
        // Locals are destroyed in reverse order, so this runs while the name it refers to still
        // exists and before home is cleaned up. It also runs when an assertion leaves the test
        // early.
        ~Remove() { ::unlink(name.constData()); }
    } removeAtEnd{native};
    {
        // The file is created with POSIX calls on the raw bytes, so Qt's handling of names plays
        // no part in what is on disk. O_EXCL makes the open fail if the name is already taken.
        const FileDescriptor fd(
            ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ASSERT_GE(fd.get(), 0);
        ASSERT_EQ(::write(fd.get(), jpeg.constData(), size_t(jpeg.size())), jpeg.size());
    }
    JpegCodec codec;
    codec.loadFromFile(FilePath::fromEscaped(home.path() + "/" + decodeFileName("caf\xe9.jpg")));
    EXPECT_EQ(codec.data(), jpeg);
}

TEST(JpegCodecDecodeTest, ATruncatedFileDecodesAsFarAsItGoes) {
    const QByteArray whole = makeJpeg(makePhoto({200, 160}), {.quality = 90});
    const QImage full = test::referenceDecode(whole);
    // Six tenths of the bytes reach well past the first rows of this sequential photo, so row 8
    // must be equal to the full decode. The size must still be that of the whole photo.
    const QImage picture = decode(whole.left(whole.size() * 6 / 10));
    ASSERT_EQ(picture.size(), full.size());
    for (int x = 0; x < 200; x += 17)
        EXPECT_EQ(picture.pixel(x, 8), full.pixel(x, 8)) << "the rows that arrived are there";
}

TEST(JpegCodecDecodeTest, DamageThatLosesPartOfThePictureIsToldAfterTheDecode) {
    using test::Damage;
    const QByteArray whole = makeJpeg(makePhoto({96, 64}));
    struct Case {
        Damage damage;
        const char* reason;  // empty: no damage
        int warning;
    };
    // The reason and the warning code make up the expected message. Warning 0 marks damage that
    // costs no picture data: damage() must then be empty and the picture equal to that of the
    // undamaged photo.
    const Case cases[] = {
        {Damage::Truncated, "its data ends early", JWRN_JPEG_EOF},
        {Damage::BadHuffmanCode, "its data holds an invalid code", JWRN_HUFF_BAD_CODE},
        {Damage::MarkerInData, "part of its data is missing", JWRN_HIT_MARKER},
        {Damage::ExtraneousBytes, "", 0},
    };
    for (const Case& c : cases) {
        JpegCodec codec;
        codec.loadFromData(test::withDamage(whole, c.damage));
        QImage picture;
        codec.decodeInto(picture);
        EXPECT_EQ(picture.size(), QSize(96, 64)) << c.reason << ": what is there is decoded";
        const std::optional<AppError> damage = codec.damage();
        if (c.warning == 0) {
            EXPECT_FALSE(damage) << damage->message().toStdString();
            EXPECT_EQ(picture, decode(whole)) << "stray bytes lose nothing";
            continue;
        }
        ASSERT_TRUE(damage) << c.reason;
        EXPECT_EQ(damage->message(), QStringLiteral("The photo is damaged: %1.\n[JPEG warning #%2]")
                                         .arg(QString::fromUtf8(c.reason))
                                         .arg(c.warning));
        // The damaged photo's report must not outlive it, so the same codec now takes the
        // undamaged one.
        codec.loadFromData(whole);
        codec.decodeInto(picture);
        EXPECT_FALSE(codec.damage()) << "the next photo starts afresh";
    }
}

TEST(JpegCodecDecodeTest, HostileFilesEndQuicklyWithAClearError) {
    const QByteArray small = makeJpeg(makePhoto({64, 64}));
    const QByteArray progressive = makeJpeg(makePhoto({256, 256}), {.progressive = true});
    const QByteArray scanPerComponent = makeJpeg(makePhoto({256, 256}), {.separateScans = true});
    // Fewer than 500 scans, but nearly every one of them passes over 144 megapixels.
    const QByteArray scanBomb =
        test::withRepeatedScans(test::makeFlatProgressiveJpeg({12000, 12000}), 499);
    struct Case {
        const char* what;
        QByteArray data;
        const char* error;
    };
    // The number given to withRepeatedScans is the total afterwards. The progressive photo has 10
    // scans, so 69 leaves 9 others and its last scan 60 times; the sequential one has 3, so 62
    // leaves 2 others and 60 of one scan. Both stay below the limit of 500 and can be refused only
    // by the limit that depends on size, as can 499 scans of 144 megapixels each.
    const Case cases[] = {
        {"header claiming 60000 x 60000", test::withClaimedSize(small, 60000, 60000),
         "The photo is too large (60000 × 60000 pixels)."},
        {"thousands of scans", test::withRepeatedScans(progressive, 5000),
         "The photo has too many scans (more than 500)."},
        {"600 scans", test::withRepeatedScans(progressive, 600),
         "The photo has too many scans (more than 500)."},
        {"499 scans of 12000 x 12000", scanBomb, "The photo has too many scans for its size."},
        {"a progressive photo's last scan 60 times", test::withRepeatedScans(progressive, 69),
         "The photo has too many scans for its size."},
        {"a sequential photo's luma scan 60 times", test::withRepeatedScans(scanPerComponent, 62),
         "The photo has too many scans for its size."},
    };
    for (const Case& c : cases) {
        QElapsedTimer timer;
        // The time covers loading and decoding together, because the refusal may come from either
        // call; errorOf below wraps both for the same reason.
        timer.start();
        JpegCodec codec;
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        const QImage before = picture;
        EXPECT_EQ(errorOf([&] {
                      codec.loadFromData(c.data);
                      codec.decodeInto(picture);
                  }),
                  QString::fromUtf8(c.error))
            << c.what;
        EXPECT_LT(timer.elapsed(), 2000) << c.what;
        EXPECT_EQ(picture, before) << "a failed decode leaves the picture alone";
    }
}

// Each kind of photo in the scan layouts encoders write, and with twice their scans.
TEST(JpegCodecDecodeTest, PhotosOfEveryScanLayoutDecodeWithRoomToSpare) {
    const QImage photo = makePhoto({160, 120});
    const QByteArray colour = makeJpeg(photo, {.progressive = true});
    const QByteArray gray =
        makeJpeg(photo.convertToFormat(QImage::Format_Grayscale8), {.progressive = true});
    const QByteArray cmyk = test::makeCmykJpeg({160, 120}, {200, 100, 40, 128}, true);
    const QByteArray scanPerComponent = makeJpeg(photo, {.separateScans = true});
    // The totals passed to withRepeatedScans below are twice these counts: 20, 36 and 6. If the
    // fixtures came to write other layouts, these assertions would stop the test before those
    // labels became untrue.
    ASSERT_EQ(test::scanCount(colour), 10);
    ASSERT_EQ(test::scanCount(cmyk), 18);
    ASSERT_EQ(test::scanCount(scanPerComponent), 3);
    struct Case {
        const char* what;
        QByteArray jpeg;
        bool ycc;  // libjpeg's own decode is the reference
    };
    const Case cases[] = {
        {"colour, progressive", colour, true},
        {"colour, progressive, EOB runs", test::makeFlatProgressiveJpeg({160, 120}), true},
        {"gray, progressive", gray, false},
        {"CMYK, progressive", cmyk, false},
        {"colour, a scan per component", scanPerComponent, true},
        {"colour, progressive, twice the scans", test::withRepeatedScans(colour, 20), true},
        {"gray, progressive, twice the scans", test::withRepeatedScans(gray, 12), false},
        {"CMYK, progressive, twice the scans", test::withRepeatedScans(cmyk, 36), false},
        {"colour, a scan per component, twice the scans",
         test::withRepeatedScans(scanPerComponent, 6), true},
    };
    for (const Case& c : cases) {
        QImage picture;
        EXPECT_EQ(errorOf([&] { picture = decode(c.jpeg); }), QString()) << c.what;
        EXPECT_EQ(picture.size(), QSize(160, 120)) << c.what;
        // Gray photos decode to a palette and CMYK ones through the multiplication with black, so
        // for them only success and size are checked here.
        if (c.ycc) {
            EXPECT_EQ(picture, test::referenceDecode(c.jpeg)) << c.what;
        }
    }
}

TEST(JpegCodecDecodeTest, APictureTooLargeForMemoryIsRefusedNotCrashedOn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
    // Only the header claims 16000 x 16000; the data is that of a 64 x 64 photo. At 4 bytes a
    // pixel the picture would take 1,024,000,000 bytes.
    const QByteArray claim = test::withClaimedSize(makeJpeg(makePhoto({64, 64})), 16000, 16000);
    // Output still in the stdio buffers would be copied into the child by fork and could be
    // printed twice.
    std::fflush(nullptr);
    // The address space limit is set in a child process so that it cannot starve the tests that
    // follow. The child reports by exit status, as a failed expectation there would not reach the
    // parent's test run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for a small photo's work, far below the 1 GB the picture needs.
        long pages = 0;
        // The first number in statm is the process's whole address space in pages. RLIMIT_AS
        // counts all of that, so the limit has to be set relative to what is already mapped.
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        // The room is the present size plus 256 MiB: enough for the codec's small needs, about a
        // quarter of what the picture would take.
        const rlim_t room = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (256u << 20);
        const rlimit limit{room, room};
        ::setrlimit(RLIMIT_AS, &limit);
        JpegCodec codec;
        QImage picture;
        const QString error = errorOf([&] {
            codec.loadFromData(claim);
            codec.decodeInto(picture);
        });
        ::_exit(error == "There is not enough memory for a photo of 16000 × 16000 pixels." ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has not exited in this sense, so a crash is told apart from a
    // wrong message, which gives status 1.
    ASSERT_TRUE(WIFEXITED(status)) << "the decode crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(JpegCodecDecodeTest, TheNextPhotoReusesThePictureMemoryOfThePhotoBeforeLast) {
    const QByteArray jpeg = makeJpeg(makePhoto({320, 240}));
    JpegCodec codec;
    codec.loadFromData(jpeg);
    QImage picture;
    codec.decodeInto(picture);
    codec.decodeInto(picture);
    // constBits does not detach, so this is the address of the memory in use and not of a fresh
    // copy. The third decode may use other memory; the fourth must come back to this address.
    const uchar* second = picture.constBits();
    codec.decodeInto(picture);
    codec.decodeInto(picture);
    EXPECT_EQ(picture.constBits(), second);
}

// ---- encoding --------------------------------------------------------------------------------

// The standard tables (natural order) and the order a DQT segment lists them in.
constexpr int kLuminance[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry i is the natural, row by row index of the value that a DQT segment lists at place i: place
// 2 holds index 8, the first value of the second row.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Builds one table as it stands in a DQT segment: a byte with the table number, whose zero high
// half means 8-bit values, then 64 values in zigzag order.
QByteArray quality90Table(int id, const int (&base)[64]) {
    QByteArray table(1, char(id));
    // By libjpeg's rule quality 90 scales the base tables to 200 - 2 * 90 = 20 percent, rounded:
    // 16 becomes (320 + 50) / 100 = 3, and 99 becomes 2030 / 100 = 20.
    for (int i = 0; i < 64; ++i)
        table += char(std::clamp((base[kZigzag[i]] * 20 + 50) / 100, 1, 255));
    return table;
}

// Checks the header of an encoded stream. A kept Exif segment or comment would fail here, so the
// caller strips those first. The ASSERT lines leave only this function, and the calling test goes
// on.
void expectOutputJpeg(const QByteArray& out, QSize size, bool progressive) {
    const auto segments = test::headerSegments(out);
    ASSERT_FALSE(segments.empty());
    ASSERT_EQ(segments.front().marker, 0xE0);
    // The length is given because the body contains zero bytes, where a plain C string would end.
    EXPECT_EQ(segments.front().body, QByteArray("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14))
        << "JFIF 1.01, density unit 0, 1 x 1, no thumbnail";
    QByteArray frame;
    QByteArray tables;
    for (const auto& s : segments) {
        EXPECT_FALSE(s.marker >= 0xE1 && s.marker <= 0xEF) << "no APPn segment but JFIF";
        EXPECT_NE(s.marker, 0xFE) << "no comment";
        if (s.marker == 0xC0 || s.marker == 0xC2) {
            EXPECT_EQ(s.marker, progressive ? 0xC2 : 0xC0);
            frame = s.body;
        }
        // The bodies are joined, so it does not matter whether the two tables come in one DQT
        // segment or in two.
        if (s.marker == 0xDB)
            tables += s.body;
    }
    EXPECT_EQ(tables, quality90Table(0, kLuminance) + quality90Table(1, kChrominance));
    QByteArray expectedFrame(1, 8);
    // The frame header holds height before width, each as two bytes with the high one first: 150 x
    // 100 gives 00 64 00 96.
    expectedFrame += char(size.height() >> 8);
    expectedFrame += char(size.height() & 0xFF);
    expectedFrame += char(size.width() >> 8);
    expectedFrame += char(size.width() & 0xFF);
    // After the count of 3 come three bytes for each component: its number, its sampling factors
    // and its quantization table. Hex 22 for the first against 11 for the others is the 4:2:0
    // layout.
    expectedFrame += QByteArray("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    EXPECT_EQ(frame, expectedFrame) << "three components 1, 2, 3; 4:2:0; tables 0, 1, 1";
    EXPECT_EQ(test::scanCount(out) > 1, progressive);
}

TEST(JpegCodecEncodeTest, OutputIsLibjpegsStreamForOurSettingsAndKeepsTheSourcesScanKind) {
    for (bool progressive : {false, true}) {
        const QImage photo = makePhoto({150, 100});
        const QByteArray source =
            makeJpeg(photo, {.progressive = progressive, .orientation = 1, .extraMarkers = true});
        const QByteArray out = reencode(source);
        std::vector<uchar> kept;
        for (const test::Segment& s : test::headerSegments(out)) {
            // JFIF's own marker, E0, is left out of the list, so it stays in the stripped stream
            // that is compared byte for byte.
            if ((s.marker > 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE)
                kept.push_back(s.marker);
        }
        EXPECT_EQ(kept, (std::vector<uchar>{0xE1, 0xFE}))
            << "the Exif and the comment; no Adobe segment, no profile that is none";
        // The two kept segments come from the source and have no counterpart in the reference, so
        // they are cut out before the comparison.
        const QByteArray plain = test::withoutSegments(out, kept);
        expectOutputJpeg(plain, {150, 100}, progressive);
        EXPECT_EQ(plain, test::referenceEncode(test::referenceDecode(source), progressive))
            << "byte for byte: standard Huffman tables for one scan, optimised for progressive";
    }
}

TEST(JpegCodecEncodeTest, AStreamThatOutgrowsTheBufferAndTheNextPhotosAreLibjpegsStreams) {
    QImage noise(512, 512, QImage::Format_RGB32);
    // The fixed seed gives the same noise in every run, so the size asserted below does not vary.
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate() | 0xFF000000u);
    }
    ASSERT_GT(test::referenceEncode(noise, false).size(), 512 * 512 / 2 + 65536)
        << "noise needs more than the buffer first taken for its size";
    JpegCodec codec;
    // The order matters: noise makes the buffer grow, the small photo must not carry leftover
    // bytes from it, and the second noise must come out whole again. No photo is loaded here, and
    // the streams are then expected to be sequential.
    for (const QImage& picture : {noise, makePhoto({150, 100}), noise}) {
        codec.assign(StampedImage(picture));
        codec.encode();
        EXPECT_EQ(codec.data().toByteArray(), test::referenceEncode(picture, false));
    }
}

TEST(JpegCodecEncodeTest, GrayAndCmykSourcesAreWrittenAsThreeComponentYCbCr) {
    QImage gray(40, 30, QImage::Format_Grayscale8);
    gray.fill(90);
    const QByteArray fromGray = reencode(makeJpeg(gray));
    expectOutputJpeg(fromGray, {40, 30}, false);
    const QRgb g = test::referenceDecode(fromGray).pixel(20, 15);
    EXPECT_NEAR(qRed(g), 90, 3);
    EXPECT_NEAR(qGreen(g), 90, 3);
    EXPECT_NEAR(qBlue(g), 90, 3);

    // With inverted samples, 255, 0, 0 and 255 for black multiply out to pure red, 255 * 255 / 255
    // = 255 with green and blue at 0.
    const QByteArray fromCmyk = reencode(test::makeCmykJpeg({40, 30}, {255, 0, 0, 255}));
    expectOutputJpeg(fromCmyk, {40, 30}, false);
    const QRgb c = test::referenceDecode(fromCmyk).pixel(20, 15);
    EXPECT_GT(qRed(c), 240);
    EXPECT_LT(qGreen(c), 15);
    EXPECT_LT(qBlue(c), 15);
}

TEST(JpegCodecEncodeTest, TheStampedBandIsWhatGetsEncoded) {
    QImage white(64, 48, QImage::Format_RGB32);
    white.fill(Qt::white);
    StampedImage stamped(white);
    // The band covers rows 16 to 31, exactly one row of the 16 x 16 MCUs that 4:2:0 gives. The red
    // therefore shares no block with row 4, which is why exactly 255 can be asked for there below.
    stamped.openBand(16, 16).fill(qRgb(255, 0, 0));

    JpegCodec codec;
    codec.loadFromData(makeJpeg(white));
    codec.assign(stamped);
    EXPECT_TRUE(codec.data().isEmpty()) << "taking a picture drops the loaded stream";
    codec.encode();
    const QImage back = test::referenceDecode(codec.data().toByteArray());
    const QRgb red = back.pixel(32, 24);
    EXPECT_GT(qRed(red), 240);
    EXPECT_LT(qGreen(red), 20);
    EXPECT_LT(qBlue(red), 20);
    EXPECT_EQ(qGreen(back.pixel(32, 4)), 255) << "rows outside the band are the clean photo";
    // QImage shares its pixels between copies until one is written to, so this would fail if the
    // band were drawn into the memory shared with the original.
    EXPECT_EQ(qGreen(white.pixel(32, 24)), 255) << "the clean photo is never drawn on";
}

}  // namespace
}  // namespace tessoral
