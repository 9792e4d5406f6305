#include "core/photo/photo_metadata.h"

#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <functional>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/files/native_name.h"
#include "core/photo/jpeg_codec.h"
#include "core/run/sign_run.h"
#include "core/stamp/stamped_image.h"
#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::Segment;

// `jpeg` with metadata written by Exiv2, as a camera or a photo manager leaves it.
QByteArray withMetadata(const QByteArray& jpeg, const std::function<void(Exiv2::Image&)>& edit) {
    const Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), long(jpeg.size()));
    image->readMetadata();
    edit(*image);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    const Exiv2::DataBuf bytes = io.read(long(io.size()));
    return QByteArray(reinterpret_cast<const char*>(bytes.pData_), qsizetype(bytes.size_));
}

constexpr QSize kStored{48, 32};  // turned a quarter by its orientation: 32 × 48 upright

// A phone's photo: taken turned, with a thumbnail, its place, a title, a rating, keywords and a
// comment.
QByteArray phonePhoto(const char* dateTaken = "2019:07:14 18:30:05", int quality = 95) {
    const QByteArray plain = test::makeJpeg(test::makePhoto(kStored), {.quality = quality});
    return withMetadata(plain, [&](Exiv2::Image& image) {
        Exiv2::ExifData& exif = image.exifData();
        exif["Exif.Image.Make"] = "Vantor";
        exif["Exif.Image.Model"] = "VX 12";
        exif["Exif.Image.Orientation"] = std::uint16_t(6);
        exif["Exif.Photo.DateTimeOriginal"] = dateTaken;
        exif["Exif.Photo.PixelXDimension"] = std::uint32_t(kStored.width());
        exif["Exif.Photo.PixelYDimension"] = std::uint32_t(kStored.height());
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 24/1";
        exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
        exif["Exif.GPSInfo.GPSLongitude"] = "2/1 21/1 3/1";
        const QByteArray thumbnail = test::makeJpeg(test::makePhoto({16, 12}));
        Exiv2::ExifThumb(exif).setJpegThumbnail(
            reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()), long(thumbnail.size()));
        Exiv2::XmpData& xmp = image.xmpData();
        xmp["Xmp.dc.title"] = "lang=x-default Harbour at dusk";
        xmp["Xmp.xmp.Rating"] = "4";
        xmp["Xmp.tiff.Orientation"] = "6";
        xmp["Xmp.exif.GPSLatitude"] = "48,51.4N";
        Exiv2::IptcData& iptc = image.iptcData();
        iptc["Iptc.Application2.Keywords"] = "harbour";
        iptc["Iptc.Application2.Caption"] = "Boats at dusk";
        image.setComment("From the pier");
    });
}

// What exiftool, a reader independent of ours, finds in each file: "Group:Tag" to value.
std::vector<QJsonObject> exiftool(const QStringList& paths) {
    QProcess tool;
    tool.start("exiftool", QStringList{"-j", "-a", "-G1", "-n"} + paths);
    EXPECT_TRUE(tool.waitForFinished(60'000)) << "exiftool (Debian libimage-exiftool-perl)";
    std::vector<QJsonObject> found;
    for (const QJsonValue& file : QJsonDocument::fromJson(tool.readAllStandardOutput()).array())
        found.push_back(file.toObject());
    EXPECT_EQ(found.size(), size_t(paths.size()));
    return found;
}

QStringList groupsOf(const QJsonObject& tags, const QString& prefix) {
    QStringList keys;
    for (const QString& key : tags.keys()) {
        if (key.startsWith(prefix))
            keys << key;
    }
    return keys;
}

// Loads, decodes, takes the picture as it is and encodes it: a signing without a stamp.
QByteArray sign(const QByteArray& jpeg, const SignOptions& options = {}) {
    JpegCodec codec;
    codec.loadFromData(jpeg);
    QImage picture;
    codec.decodeInto(picture);
    codec.assign(StampedImage(picture));
    codec.encode(options);
    return codec.data().toByteArray();
}

// The pixels of `jpeg` signed as the program signed before it kept anything: libjpeg's own
// stream for the decoded picture.
QImage plainlySigned(const QByteArray& jpeg) {
    JpegCodec codec;
    codec.loadFromData(jpeg);
    QImage picture;
    codec.decodeInto(picture);
    return test::referenceDecode(test::referenceEncode(picture, false));
}

timespec modifiedOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(encodeFileName(path).constData(), &st), 0);
    return st.st_mtim;
}

void setModified(const QString& path, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, encodeFileName(path).constData(), times, 0), 0);
}

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

constexpr timespec kLongAgo{981'173'106, 123'456'789};  // 2001-02-03

// ---- reading ---------------------------------------------------------------------------------

// A header with nothing but an Exif block.
QByteArray jpegWithApp1(const QByteArray& tiff) {
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray out("\xFF\xD8\xFF\xE1", 4);
    out += char((body.size() + 2) >> 8);
    out += char((body.size() + 2) & 0xFF);
    return out + body + QByteArray("\xFF\xDA\x00\x02", 4);
}

TEST(PhotoMetadataTest, TheOrientationIsReadInEitherByteOrderAndNotTrustedWhenOdd) {
    const QByteArray little(
        "II\x2A\x00\x08\x00\x00\x00\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 22);
    const QByteArray big(
        "MM\x00\x2A\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x08\x00\x00", 22);
    EXPECT_EQ(PhotoMetadata::read(jpegWithApp1(little)).orientation(), 6);
    EXPECT_EQ(PhotoMetadata::read(jpegWithApp1(big)).orientation(), 8);

    QByteArray outOfRange = little;
    outOfRange[18] = 9;
    QByteArray wrongType = little;
    wrongType[12] = 4;  // LONG
    QByteArray badOffset = little;
    badOffset[4] = char(0xF0);
    const QByteArray cases[] = {outOfRange, wrongType, badOffset, little.left(15),
                                QByteArray("XX")};
    for (const QByteArray& tiff : cases)
        EXPECT_EQ(PhotoMetadata::read(jpegWithApp1(tiff)).orientation(), 1) << tiff.toHex().data();
    EXPECT_EQ(PhotoMetadata::read(QByteArray("not a jpeg")).orientation(), 1);
    EXPECT_EQ(PhotoMetadata::read(jpegWithApp1(little).left(12)).orientation(), 1)
        << "a cut segment";
}

TEST(PhotoMetadataTest, TheDateTakenIsTheCamerasClockAsRecordedOrNone) {
    const QDate day(2019, 7, 14);
    const std::pair<const char*, std::optional<QDateTime>> cases[] = {
        {"2019:07:14 18:30:05", QDateTime(day, QTime(18, 30, 5), Qt::LocalTime)},
        {"2019:07:14 25:61:00", QDateTime(day, QTime(0, 0), Qt::LocalTime)},
        {"2019:07:14", QDateTime(day, QTime(0, 0), Qt::LocalTime)},
        {"0000:00:00 00:00:00", std::nullopt},
        {"    :  :     :  :  ", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        JpegCodec codec;
        codec.loadFromData(phonePhoto(text));
        EXPECT_EQ(codec.loaded().dateTaken, expected) << text;
    }
    JpegCodec codec;
    codec.loadFromData(test::makeJpeg(test::makePhoto({8, 8})));
    EXPECT_EQ(codec.loaded().dateTaken, std::nullopt) << "no Exif";
}

TEST(PhotoMetadataTest, ThePhotosOwnDateIsReadNotItsFileDate) {
    test::TestHome home;
    home.writeFile("a.jpg", phonePhoto());
    const QString path = home.path() + "/a.jpg";
    setModified(path, kLongAgo);
    JpegCodec codec;
    codec.loadFromFile(path);
    EXPECT_EQ(codec.loaded().dateTaken,
              QDateTime(QDate(2019, 7, 14), QTime(18, 30, 5), Qt::LocalTime));
}

TEST(PhotoMetadataTest, DamagedMetadataIsLeftOutSilentlyAndThePhotoStillSigns) {
    const Segment comment{0xFE, "kept all the same"};
    const QByteArray plain =
        test::withSegments(test::makeJpeg(test::makePhoto({40, 24})), {comment});
    const std::vector<Segment> damaged[] = {
        {{0xE1, QByteArray("Exif\0\0II\x2A\x00\xF0\xFF\xFF\x7F", 14)}},
        {{0xE1, QByteArray("Exif\0\0MM\x00\x2A\x00\x00\x00\x08\xFF\xFF\x01\x12", 18)}},
        {{0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta><rdf:RDF><rdf:", 55)}},
        {{0xED, QByteArray("Photoshop 3.0\08BIM\x04\x04\x00\x00\x7F\xFF\xFF\xFF\x1C", 27)}},
        {{0xE2, QByteArray("ICC_PROFILE\0\x02\x01short", 19)}},
    };
    for (const std::vector<Segment>& segments : damaged) {
        SCOPED_TRACE(segments[0].body.toHex().toStdString());
        const QByteArray photo = test::withSegments(plain, segments);
        testing::internal::CaptureStderr();
        QByteArray out;
        EXPECT_NO_THROW(out = sign(photo));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "Exiv2 keeps its complaints";
        const std::vector<Segment> kept = test::headerSegments(out);
        EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const Segment& s) {
            return s.marker == comment.marker && s.body == comment.body;
        })) << "what is not damaged stays";
        EXPECT_EQ(test::withoutSegments(out, {0xE1, 0xE2, 0xED, 0xFE}),
                  test::referenceEncode(test::referenceDecode(photo), false));
    }
}

// ---- what a signed photo keeps ---------------------------------------------------------------

TEST(SignedPhotoTest, KeepsTheInformationUprightAndWithoutThumbnailAndLosesGpsOnlyWhenAsked) {
    test::TestHome home;
    const QByteArray photo = phonePhoto();
    QStringList paths;
    for (bool removeLocation : {false, true}) {
        const QByteArray out = sign(photo, {.removeLocation = removeLocation});
        const std::vector<Segment> segments = test::headerSegments(out);
        ASSERT_FALSE(segments.empty());
        EXPECT_EQ(segments.front().marker, 0xE0) << "JFIF first";
        EXPECT_EQ(test::referenceDecode(out), plainlySigned(photo)) << "the pixels as before";
        paths << QStringLiteral("%1/%2.jpg").arg(home.path()).arg(paths.size());
        home.writeFile(QFileInfo(paths.last()).fileName(), out);
    }
    const std::vector<QJsonObject> found = exiftool(paths);
    ASSERT_EQ(found.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject& tags = found[size_t(i)];
        const bool removed = i == 1;
        SCOPED_TRACE(removed ? "location removed" : "everything kept");
        EXPECT_EQ(tags["IFD0:Make"].toString(), "Vantor");
        EXPECT_EQ(tags["IFD0:Model"].toString(), "VX 12");
        EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"].toString(), "2019:07:14 18:30:05");
        EXPECT_EQ(tags["IFD0:Orientation"].toInt(), 1);
        EXPECT_EQ(tags["XMP-tiff:Orientation"].toInt(), 1);
        EXPECT_EQ(tags["ExifIFD:ExifImageWidth"].toInt(), kStored.height());
        EXPECT_EQ(tags["ExifIFD:ExifImageHeight"].toInt(), kStored.width());
        EXPECT_EQ(groupsOf(tags, "IFD1:"), QStringList()) << "no thumbnail";
        EXPECT_EQ(tags["XMP-dc:Title"].toString(), "Harbour at dusk");
        EXPECT_EQ(tags["XMP-xmp:Rating"].toInt(), 4);
        EXPECT_EQ(tags["IPTC:Keywords"].toString(), "harbour");
        EXPECT_EQ(tags["IPTC:Caption-Abstract"].toString(), "Boats at dusk");
        EXPECT_EQ(tags["File:Comment"].toString(), "From the pier");
        EXPECT_EQ(tags["JFIF:JFIFVersion"].toString(), "1 1");
        EXPECT_EQ(groupsOf(tags, "GPS:").isEmpty(), removed)
            << groupsOf(tags, "GPS:").join(' ').toStdString();
        EXPECT_EQ(tags.contains("XMP-exif:GPSLatitude"), !removed);
        EXPECT_FALSE(tags.contains("ExifTool:Warning"))
            << tags["ExifTool:Warning"].toString().toStdString();
    }
}

struct ProfileCase {
    const char* name;
    std::function<QByteArray()> photo;
    const char* profile;  // under /usr/share/color/icc/ghostscript (Debian libgs-common)
    qsizetype chunk;
    bool kept;
};

QByteArray grayPhoto() {
    QImage gray = test::makePhoto({40, 24}).convertToFormat(QImage::Format_Grayscale8);
    return test::makeJpeg(gray);
}

TEST(SignedPhotoTest, TheColourProfileGoesWhereThePicturesAreStillInItsColourSpace) {
    const ProfileCase cases[] = {
        {"Adobe RGB",
         [] {
             return test::makeJpeg(test::makePhoto({40, 24}));
         },
         "a98.icc", 65519, true},
        {"Adobe RGB in chunks",
         [] {
             return test::makeJpeg(test::makePhoto({40, 24}));
         },
         "a98.icc", 100, true},
        {"grey", grayPhoto, "sgray.icc", 65519, false},
        {"CMYK",
         [] {
             return test::makeCmykJpeg({40, 24}, {20, 80, 160, 200});
         },
         "ps_cmyk.icc", 65519, false},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(QStringLiteral("/usr/share/color/icc/ghostscript/") + c.profile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "Debian libgs-common";
        const QByteArray profile = file.readAll();
        const QByteArray photo = test::withSegments(c.photo(), test::iccSegments(profile, c.chunk));
        const QByteArray out = sign(photo);
        QByteArray carried;
        for (const Segment& s : test::headerSegments(out)) {
            if (s.marker == 0xE2)
                carried += s.body.mid(14);
        }
        EXPECT_EQ(carried, c.kept ? profile : QByteArray());
        if (c.kept) {
            EXPECT_EQ(test::referenceDecode(out), plainlySigned(photo)) << "the pixels as before";
        }
    }
}

// ---- the file date ---------------------------------------------------------------------------

TEST(SignedPhotoTest, TheFileDateIsTheTimeOfSigningOrKeptWhenAsked) {
    for (bool hardLinked : {false, true}) {
        for (bool keep : {false, true}) {
            SCOPED_TRACE(std::string(hardLinked ? "hard-linked, " : "") +
                         (keep ? "kept" : "time of signing"));
            test::TestHome home;
            home.writeFile("a.jpg", phonePhoto());
            const QString path = home.path() + "/a.jpg";
            if (hardLinked) {
                ASSERT_EQ(::link(encodeFileName(path).constData(),
                                 encodeFileName(home.path() + "/b.jpg").constData()),
                          0);
            }
            setModified(path, kLongAgo);
            JpegCodec codec;
            codec.loadFromFile(path);
            QImage picture;
            codec.decodeInto(picture);
            codec.assign(StampedImage(picture));
            codec.encode();
            timespec before{};
            ::clock_gettime(CLOCK_REALTIME, &before);
            codec.saveToFile(path, {.keepFileDate = keep});
            const timespec now = modifiedOf(path);
            if (keep)
                EXPECT_TRUE(now == kLongAgo) << now.tv_sec;
            else
                EXPECT_GE(now.tv_sec, before.tv_sec - 1);
            EXPECT_NE(test::readFile(path), phonePhoto()) << "signed all the same";
        }
    }
}

// ---- through a Sign run ----------------------------------------------------------------------

TEST(SignedPhotoTest, EachPhotoOfARunKeepsItsOwnInformationAlsoWhenReadAhead) {
    test::TestHome home;
    SignJob job{.folder = home.path() + "/",
                .options = {.removeLocation = true, .keepFileDate = true}};
    const char* dates[] = {"2011:01:01 10:00:00", "2012:02:02 11:00:00", "2013:03:03 12:00:00"};
    for (int i = 0; i < 3; ++i) {
        job.names << QStringLiteral("%1.jpg").arg(i);
        home.writeFile(job.names.last(), phonePhoto(dates[i], 90 + i));
        setModified(job.pathOf(i), timespec{kLongAgo.tv_sec + i, 0});
    }
    JpegCodec codec;
    QImage workBitmap;
    StampedImage picture;
    const SignSummary summary =
        runSign(job, codec, workBitmap,
                SignSteps{.isChecked = [](int) { return true; },
                          .yield = [] {},
                          .stamp = [&](int) { picture.reset(workBitmap); },
                          .stamped = [&]() -> const StampedImage& { return picture; },
                          .checkedAhead = [](int) { return true; }});
    EXPECT_EQ(summary.saved, 3);
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << job.pathOf(i);
        EXPECT_TRUE(modifiedOf(paths.last()) == (timespec{kLongAgo.tv_sec + i, 0})) << i;
    }
    const std::vector<QJsonObject> found = exiftool(paths);
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i]["ExifIFD:DateTimeOriginal"].toString(), dates[i]);
        EXPECT_EQ(found[i]["IFD0:Orientation"].toInt(), 1);
        EXPECT_EQ(groupsOf(found[i], "GPS:"), QStringList());
        EXPECT_FALSE(found[i].contains("XMP-exif:GPSLatitude"));
    }
}

}  // namespace
}  // namespace tessoral
