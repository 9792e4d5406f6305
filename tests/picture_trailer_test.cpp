// What follows a photo's picture: motion photos' videos and the second pictures of an MPF index,
// kept through a signing, in full and with the photo's quality kept.
#include "core/photo/picture_trailer.h"

#include <exiv2/exiv2.hpp>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/photo/jpeg_codec.h"
#include "core/stamp/stamped_image.h"
#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

// A second picture as phones and cameras add them (a gain map, a depth map, a preview), with Exif
// of its own that names a place.
QByteArray secondPicture(QSize size, int quality = 80) {
    const QByteArray plain = test::makeJpeg(test::makePhoto(size), {.quality = quality});
    const Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte*>(plain.constData()), long(plain.size()));
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Vantor";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 24/1";
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    const Exiv2::DataBuf bytes = io.read(long(io.size()));
    return QByteArray(reinterpret_cast<const char*>(bytes.pData_), qsizetype(bytes.size_));
}

// The end of a motion photo as Google's camera writes it: the video, which the XMP places by its
// distance from the file's end.
const QByteArray kVideo = QByteArray(
                              "\x00\x00\x00\x18"
                              "ftypmp42\x00\x00\x00\x00mp42isom",
                              24) +
                          QByteArray("\x00\x00\x00\x10mdat\xFF\xD9\xFF\xD8\x00\x11\x22\x33", 16);

// An application segment that holds an end marker, as a maker's block may.
const test::Segment kEndMarkerInside{0xEA, QByteArray("Maker\0\xFF\xD9\0", 9)};

QByteArray motionXmp(qsizetype videoSize) {
    const QByteArray length = QByteArray::number(videoSize);
    return QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) +
           "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "<rdf:Description rdf:about=\"\""
           " xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\""
           " xmlns:Container=\"http://ns.google.com/photos/1.0/container/\""
           " xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\""
           " GCamera:MotionPhoto=\"1\" GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"" +
           length +
           "\">\n<Container:Directory><rdf:Seq>\n"
           "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\""
           " Item:Semantic=\"Primary\" Item:Length=\"0\" Item:Padding=\"0\"/></rdf:li>\n"
           "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"video/mp4\""
           " Item:Semantic=\"MotionPhoto\" Item:Length=\"" +
           length +
           "\"/></rdf:li>\n</rdf:Seq></Container:Directory>\n</rdf:Description>\n"
           "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// With a maker's segment that holds an end marker, which the new stream carries.
QByteArray motionPhoto(QSize size, const test::FixtureOptions& options = {}) {
    return test::withSegments(test::makeJpeg(test::makePhoto(size), options),
                              {{0xE1, motionXmp(kVideo.size())}, kEndMarkerInside}) +
           kVideo;
}

// Signs `jpeg` as a run does: in full (the picture decoded, turned upright, stamped with a square
// and encoded), or keeping its quality (the square's blocks alone re-encoded).
enum class Way { Full, KeepQuality };

QByteArray sign(const QByteArray& jpeg, Way way, const EncodeOptions& options = {},
                unsigned* leftOut = nullptr) {
    JpegCodec codec;
    codec.loadFromData(jpeg);
    const QRect square(2, 2, 6, 6);
    if (way == Way::Full) {
        QImage picture;
        codec.decodeInto(picture);
        QPainter(&picture).fillRect(square, Qt::red);
        codec.assign(StampedImage(picture));
        codec.encode(options);
    } else {
        const BlockStamp stamp{square, [&](QImage& region, QPoint origin) {
                                   QPainter(&region).fillRect(square.translated(-origin), Qt::red);
                               }};
        EXPECT_EQ(codec.encodeBlocks(stamp, options), BlockFallback::None);
    }
    if (leftOut)
        *leftOut = codec.leftOut();
    return codec.data().toByteArray();
}

std::string wayName(Way way) {
    return way == Way::Full ? "in full" : "keeping quality";
}

// exiftool, the field's reference reader, on `files` written into a folder of their own: their
// tags as "Group:Tag" to value.
std::vector<QJsonObject> exiftool(const std::vector<QByteArray>& files,
                                  const QStringList& arguments = {"-a", "-G1", "-n"}) {
    QTemporaryDir dir;
    QStringList paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        paths << dir.filePath(QString::number(i) + ".jpg");
        QFile file(paths.last());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(files[i]) == files[i].size());
    }
    QProcess tool;
    tool.start("exiftool", QStringList{"-j"} + arguments + paths);
    EXPECT_TRUE(tool.waitForFinished(60'000)) << "exiftool (Debian libimage-exiftool-perl)";
    std::vector<QJsonObject> found;
    for (const QJsonValue& file : QJsonDocument::fromJson(tool.readAllStandardOutput()).array())
        found.push_back(file.toObject());
    EXPECT_EQ(found.size(), files.size());
    return found;
}

// The picture exiftool finds at entry `n` of a file's MPF index (MPImage2 the first after the
// primary), as `exiftool -b -MPImage<n>` extracts it.
QByteArray indexedPicture(const QByteArray& jpeg, int n) {
    QTemporaryDir dir;
    QFile file(dir.filePath("photo.jpg"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size());
    file.close();
    QProcess tool;
    tool.start("exiftool", {"-b", QStringLiteral("-MPImage%1").arg(n), file.fileName()});
    EXPECT_TRUE(tool.waitForFinished(60'000));
    return tool.readAllStandardOutput();
}

// The tags of `after` that are not those of `before`, but for what describes the file and the
// picture's coding rather than the photo, and for `allowed` ones.
QStringList changedTags(const QJsonObject& before, const QJsonObject& after,
                        const QStringList& allowed) {
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    QStringList changed;
    for (const QString& key : keys) {
        if (before.value(key) == after.value(key) || key == "SourceFile" ||
            key.startsWith("System:") || key.startsWith("Composite:") ||
            key.startsWith("ExifTool:") || allowed.contains(key))
            continue;
        changed << QStringLiteral("%1: %2 -> %3")
                       .arg(key, before.value(key).toVariant().toString(),
                            after.value(key).toVariant().toString());
    }
    return changed;
}

// ---- where the picture ends ------------------------------------------------------------------

TEST(PictureEndTest, IsFoundAsLibjpegReadsTheStreamNotAtTheLastEndMarker) {
    const QImage photo = test::makePhoto({64, 48});
    // Restart markers and stuffed bytes in the scan, and an end marker inside an application
    // segment.
    const QByteArray restarts =
        test::withSegments(test::makeJpeg(photo, {.restartInterval = 2}), {kEndMarkerInside});
    ASSERT_GE(restarts.count(QByteArray("\xFF\x00", 2)), 1) << "stuffed bytes";
    ASSERT_GE(restarts.count(QByteArray("\xFF\xD3", 2)), 1) << "restart markers";
    const QByteArray progressive = test::makeJpeg(photo, {.progressive = true});
    const QByteArray second = test::makeJpeg(test::makePhoto({16, 16}));
    struct Case {
        const char* what;
        QByteArray stream;
        qsizetype end;
    };
    const Case cases[] = {
        {"nothing after it", restarts, restarts.size()},
        {"a second picture after it", restarts + second, restarts.size()},
        {"a video after it", progressive + kVideo, progressive.size()},
        {"fill bytes before its end marker",
         restarts.left(restarts.size() - 2) + "\xFF\xFF\xFF\xD9" + "tail", restarts.size() + 2},
        {"cut short", restarts.left(restarts.size() - 1), -1},
        {"no JPEG", "GIF89a\xFF\xD9", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pictureEnd(c.stream), c.end) << c.what;
}

// ---- kept through a signing ------------------------------------------------------------------

// A motion photo's video stays byte for byte at the file's end, where its XMP, unchanged, places
// it: in full (turned upright) and keeping quality, with and without a location to remove.
TEST(PictureTrailerTest, AMotionPhotosVideoStaysWhereItsXmpPlacesIt) {
    const QByteArray photo = motionPhoto({64, 48}, {.orientation = 6, .restartInterval = 3});
    const QByteArray xmp = motionXmp(kVideo.size()).sliced(29);
    for (const Way way : {Way::Full, Way::KeepQuality}) {
        for (const bool removeLocation : {false, true}) {
            SCOPED_TRACE(wayName(way) + (removeLocation ? ", location removed" : ""));
            unsigned leftOut = 0;
            const QByteArray out = sign(photo, way, {.removeLocation = removeLocation}, &leftOut);
            EXPECT_EQ(leftOut, 0u);
            EXPECT_NE(out.left(out.size() - kVideo.size()),
                      photo.left(photo.size() - kVideo.size()));
            EXPECT_EQ(pictureEnd(out), out.size() - kVideo.size());
            EXPECT_TRUE(out.endsWith(kVideo));
            EXPECT_TRUE(out.contains(xmp)) << "the XMP as it was";
        }
    }
    // A codec that signed a photo without a video before, as in a run, brings this one's along.
    JpegCodec codec;
    for (const QByteArray& next : {test::makeJpeg(test::makePhoto({32, 24})), photo}) {
        codec.loadFromData(next);
        QImage picture;
        codec.decodeInto(picture);
        codec.assign(StampedImage(picture));
        codec.encode();
    }
    EXPECT_TRUE(codec.data().endsWith(kVideo));
    // exiftool finds the same motion photo: its offset and directory, and the video there.
    const std::vector<QJsonObject> found =
        exiftool({photo, sign(photo, Way::Full), sign(photo, Way::KeepQuality)});
    for (std::size_t i = 1; i < found.size(); ++i) {
        EXPECT_EQ(found[i]["XMP-GCamera:MicroVideoOffset"].toInt(), kVideo.size());
        EXPECT_EQ(changedTags(found[0], found[i],
                              {"File:FileSize", "IFD0:Orientation", "File:ImageWidth",
                               "File:ImageHeight", "File:EncodingProcess"}),
                  QStringList());
    }
}

// The second pictures of an MPF index stay where the index, rewritten, finds them: exiftool lists
// the same pictures and extracts the same bytes, in either byte order, in full and keeping quality.
TEST(PictureTrailerTest, AnIndexKeepsNamingItsSecondPicturesByteForByte) {
    const std::vector<QByteArray> others = {secondPicture({32, 24}), secondPicture({16, 16}, 60)};
    for (const bool little : {false, true}) {
        const QByteArray photo = test::withPictureIndex(
            test::makeJpeg(test::makePhoto({64, 48}), {.restartInterval = 1}), others,
            {.littleEndian = little});
        for (const Way way : {Way::Full, Way::KeepQuality}) {
            SCOPED_TRACE(wayName(way) + (little ? ", little-endian" : ", big-endian"));
            unsigned leftOut = 0;
            const QByteArray out = sign(photo, way, {}, &leftOut);
            EXPECT_EQ(leftOut, 0u);
            EXPECT_TRUE(out.endsWith(others[0] + others[1]));
            EXPECT_EQ(indexedPicture(out, 2), others[0]);
            EXPECT_EQ(indexedPicture(out, 3), others[1]);
            const std::vector<QJsonObject> found = exiftool({photo, out});
            ASSERT_EQ(found.size(), 2u);
            EXPECT_EQ(found[1]["MPF0:NumberOfImages"].toInt(), 3);
            EXPECT_EQ(found[1]["MPImage1:MPImageLength"].toInt(), pictureEnd(out));
            EXPECT_EQ(found[1]["MPImage2:MPImageLength"].toInt(), others[0].size());
            EXPECT_EQ(
                changedTags(found[0], found[1],
                            {"File:FileSize", "File:EncodingProcess", "MPImage1:MPImageLength",
                             "MPImage2:MPImageStart", "MPImage3:MPImageStart"}),
                QStringList());
        }
    }
}

// Remove location clears the GPS data of the second pictures too, in place: every byte else of
// them, and every offset that points into them, stays.
TEST(PictureTrailerTest, RemovingTheLocationClearsItInTheSecondPicturesAsWell) {
    const QByteArray second = secondPicture({32, 24});
    const QByteArray photo =
        test::withPictureIndex(test::makeJpeg(test::makePhoto({64, 48})), {second}) + kVideo;
    for (const Way way : {Way::Full, Way::KeepQuality}) {
        SCOPED_TRACE(wayName(way));
        const QByteArray kept = sign(photo, way);
        EXPECT_TRUE(kept.endsWith(second + kVideo));
        const QByteArray removed = sign(photo, way, {.removeLocation = true});
        EXPECT_TRUE(removed.endsWith(kVideo));
        const QByteArray cleared = indexedPicture(removed, 2);
        ASSERT_EQ(cleared.size(), second.size());
        EXPECT_NE(cleared, second);
        const std::vector<QJsonObject> found = exiftool({second, cleared});
        ASSERT_EQ(found.size(), 2u);
        EXPECT_TRUE(found[0].contains("GPS:GPSLatitude"));
        EXPECT_FALSE(found[1].contains("GPS:GPSLatitude"));
        EXPECT_EQ(found[1]["IFD0:Make"], "Vantor");
        EXPECT_EQ(test::referenceDecode(cleared), test::referenceDecode(second));
    }
}

// An index that no new stream can keep true is left out and said so; what follows the picture is
// kept all the same. One that cannot be read is left out too, but said only when something follows
// the picture: without, it names nothing that could be lost.
TEST(PictureTrailerTest, AnIndexThatCannotBeKeptTrueIsLeftOutAndSaid) {
    const QByteArray plain = test::makeJpeg(test::makePhoto({64, 48}));
    const QByteArray second = secondPicture({16, 16});
    const QByteArray unreadable = test::withSegments(plain, {{0xE2, QByteArray("MPF\0II*\0", 8)}});
    struct Case {
        const char* what;
        QByteArray photo;
        QByteArray after;  // what follows the picture
        unsigned leftOut;
    };
    const Case cases[] = {
        {"an entry inside the primary",
         test::withPictureIndex(plain, {second}, {.intoPrimary = true}), second, kPictureIndex},
        {"unreadable, a picture after it", unreadable + second, second, kPictureIndex},
        {"unreadable, nothing after it", unreadable, {}, 0},
    };
    for (const Case& c : cases) {
        for (const Way way : {Way::Full, Way::KeepQuality}) {
            SCOPED_TRACE(c.what + (", " + wayName(way)));
            unsigned leftOut = 0;
            const QByteArray out = sign(c.photo, way, {}, &leftOut);
            EXPECT_EQ(leftOut, c.leftOut);
            EXPECT_FALSE(out.contains(QByteArray("MPF\0", 4))) << "no index pointing astray";
            EXPECT_EQ(out.sliced(pictureEnd(out)), c.after);
            EXPECT_EQ(PictureTrailer::read(c.photo).index(),
                      c.leftOut ? PictureTrailer::Index::LeftOut : PictureTrailer::Index::None);
        }
    }
}

}  // namespace
}  // namespace tessoral
