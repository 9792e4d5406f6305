/*
 * Checks what is read from a photo's Exif, XMP, IPTC and other header blocks, and what of it a
 * signed photo and its sidecar files carry on. Test photos are built in memory, either through
 * Exiv2 or byte by byte from header segments, then read directly, passed through a codec by
 * sign(), or signed as files in a whole run. Results are judged by readers apart from the code
 * under test: exiftool for tags, a reference JPEG encoder and decoder for pixels, and raw byte
 * comparison for blocks. Several tests sign the same photo with the location kept and then
 * removed, and use the loop's order to tell the results apart.
 */
#include "core/photo/photo_metadata.h"

#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <functional>

#include <QCryptographicHash>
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
#include "core/photo/exif_orientation.h"
#include "core/photo/jpeg_codec.h"
#include "core/photo/photoshop_block.h"
#include "core/photo/shot_facts.h"
#include "core/photo/xmp_packet.h"
#include "core/run/sign_command.h"
#include "core/run/sign_run.h"
#include "core/stamp/stamped_image.h"
#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::Segment;

// `jpeg` with metadata written by Exiv2, as a camera or a photo manager leaves it.
QByteArray withMetadata(const QByteArray& jpeg, const std::function<void(Exiv2::Image&)>& edit) {
    // Opening a block of bytes makes Exiv2 work on a copy in memory, so no file is involved. The
    // metadata has to be read before `edit` runs: writeMetadata replaces the blocks with what the
    // image object holds, and whatever was not read would be dropped.
    const Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), long(jpeg.size()));
    image->readMetadata();
    edit(*image);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // Opening the memory stream puts its position back to the start, without which the read could
    // begin behind the data. The buffer read belongs to `bytes` and is freed on return, so the
    // QByteArray is made as a copy of it.
    io.open();
    const Exiv2::DataBuf bytes = io.read(long(io.size()));
    return QByteArray(reinterpret_cast<const char*>(bytes.pData_), qsizetype(bytes.size_));
}

// The sides differ on purpose of the checks: a turn that forgets to swap width and height leaves
// 48 × 32 where 32 × 48 is expected.
constexpr QSize kStored{48, 32};  // turned a quarter by its orientation: 32 × 48 upright

// A phone's photo: taken turned, with a thumbnail, its place, a title, a rating, keywords and a
// comment.
QByteArray phonePhoto(const char* dateTaken = "2019:07:14 18:30:05", int quality = 95) {
    const QByteArray plain = test::makeJpeg(test::makePhoto(kStored), {.quality = quality});
    // The same facts are stated in more than one block, orientation and latitude in both Exif and
    // XMP, so a signing that updates one block and forgets the other is noticed.
    return withMetadata(plain, [&](Exiv2::Image& image) {
        Exiv2::ExifData& exif = image.exifData();
        exif["Exif.Image.Make"] = "Vantor";
        exif["Exif.Image.Model"] = "VX 12";
        // The C++ type chooses the Exif type: a 16-bit unsigned value is stored as SHORT, the type
        // the orientation must have. An orientation of type LONG is not believed, as the byte
        // order test below shows.
        exif["Exif.Image.Orientation"] = std::uint16_t(6);
        exif["Exif.Photo.DateTimeOriginal"] = dateTaken;
        exif["Exif.Photo.PixelXDimension"] = std::uint32_t(kStored.width());
        exif["Exif.Photo.PixelYDimension"] = std::uint32_t(kStored.height());
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        // Degrees, minutes and seconds, each a fraction: 48° 51' 24". The XMP latitude further
        // down is the same place with decimal minutes, as 24 / 60 = 0.4 gives 51.4.
        exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 24/1";
        exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
        exif["Exif.GPSInfo.GPSLongitude"] = "2/1 21/1 3/1";
        const QByteArray thumbnail = test::makeJpeg(test::makePhoto({16, 12}));
        // Exiv2 puts the thumbnail into the second image directory, which exiftool reports as
        // IFD1. The tests look for that group to see whether a thumbnail is still there.
        Exiv2::ExifThumb(exif).setJpegThumbnail(
            reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()), long(thumbnail.size()));
        Exiv2::XmpData& xmp = image.xmpData();
        // The part up to the first space is Exiv2's way of naming the language of an alternative
        // text; the title itself is "Harbour at dusk".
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
    // The output is JSON (-j), with repeated tags kept (-a), keys that carry the exact group (-G1)
    // and plain numbers in place of descriptions (-n). Thanks to -n an orientation reads 1 and not
    // a phrase, so toInt() works on it.
    tool.start("exiftool", QStringList{"-j", "-a", "-G1", "-n"} + paths);
    EXPECT_TRUE(tool.waitForFinished(60'000)) << "exiftool (Debian libimage-exiftool-perl)";
    std::vector<QJsonObject> found;
    for (const QJsonValue& file : QJsonDocument::fromJson(tool.readAllStandardOutput()).array())
        found.push_back(file.toObject());
    // The results stand in the order of the paths, which lets callers match them by index. As this
    // check does not stop the test, a caller that indexes the result needs its own size check or
    // at().
    EXPECT_EQ(found.size(), size_t(paths.size()));
    return found;
}

// Pass the prefix with its colon. "GPS:" then matches only the Exif GPS group, while the XMP copy,
// whose key starts with "XMP-exif:GPS", needs a check of its own.
QStringList groupsOf(const QJsonObject& tags, const QString& prefix) {
    QStringList keys;
    for (const QString& key : tags.keys()) {
        if (key.startsWith(prefix))
            keys << key;
    }
    return keys;
}

// Loads, decodes, takes the picture as it is and encodes it: a signing without a stamp.
QByteArray sign(const QByteArray& jpeg, const EncodeOptions& options = {}) {
    // The order is fixed: the codec has to load and decode before it can take a picture back, and
    // it is the loaded photo's blocks that encode carries over. After encode, data() holds the
    // signed file and no longer the input.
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
    // The expected pixels go through the same lossy steps as a signed photo, decoded, encoded, and
    // decoded once more. Comparing with the input's own pixels would fail, because encoding again
    // changes them slightly.
    JpegCodec codec;
    codec.loadFromData(jpeg);
    QImage picture;
    codec.decodeInto(picture);
    return test::referenceDecode(test::referenceEncode(picture, false));
}

// The function returns a value, so it can only use EXPECT; ASSERT returns without one. If stat
// fails, the zeroed struct gives the time 0, which matches none of the dates the tests set.
timespec modifiedOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(encodeFileName(path).constData(), &st), 0);
    return st.st_mtim;
}

// The two entries are access time and modification time, in this order. Call this after the last
// write to the file, since writing sets a new modification time. A failing ASSERT only leaves this
// helper, and the calling test runs on.
void setModified(const QString& path, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, encodeFileName(path).constData(), times, 0), 0);
}

// The C library's struct has no comparison. GoogleTest's EXPECT_EQ would not find this one, as
// argument lookup searches the global namespace where timespec lives and not this unnamed one; the
// tests therefore compare here and check the bool.
bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The nanoseconds matter: a date restored only to the whole second would compare unequal to this
// one.
constexpr timespec kLongAgo{981'173'106, 123'456'789};  // 2001-02-03

// ---- reading ---------------------------------------------------------------------------------

// A header with nothing but an Exif block.
QByteArray jpegWithApp1(const QByteArray& tiff) {
    // The sizes are given by hand because the literals hold NUL bytes, at which a plain C string
    // would end. A segment's length is written high byte first and counts its own two bytes: 22
    // bytes of TIFF make a body of 28 and a length of 30. The closing FF DA starts the scan, where
    // a header reader stops, so no pixel data is needed.
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray out("\xFF\xD8\xFF\xE1", 4);
    out += char((body.size() + 2) >> 8);
    out += char((body.size() + 2) & 0xFF);
    return out + body + QByteArray("\xFF\xDA\x00\x02", 4);
}

// Exif as a camera writes it, with what `edit` puts in.
Segment exifSegment(const std::function<void(Exiv2::ExifData&)>& edit) {
    // The make is set before `edit` runs, so a test can overwrite it, and a test that does not
    // still has a camera maker "Vantor" in its photo. Exiv2 encodes only the TIFF structure; the
    // six bytes "Exif\0\0" that mark the segment as Exif are put before it here.
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Vantor";
    edit(exif);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return {0xE1, QByteArray("Exif\0\0", 6) + QByteArray(reinterpret_cast<const char*>(blob.data()),
                                                         qsizetype(blob.size()))};
}

// Each line starts with a space and the last ends without one, so that the text can follow an
// attribute directly and further attributes must bring their own leading space. A prefix used but
// not declared would make the packet unreadable for a reason the test did not mean.
const QByteArray kXmpNamespaces =
    R"( xmlns:tiff="http://ns.adobe.com/tiff/1.0/" xmlns:exif="http://ns.adobe.com/exif/1.0/")"
    R"( xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/")"
    R"( xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/")"
    R"( xmlns:xmpNote="http://ns.adobe.com/xmp/note/")"
    R"( xmlns:digiKam="http://www.digikam.org/ns/1.0/")"
    R"( xmlns:lr="http://ns.adobe.com/lightroom/1.0/")"
    R"( xmlns:Iptc4xmpExt="http://iptc.org/std/Iptc4xmpExt/2008-02-29/")";

// An XMP packet of the given rdf:Description elements.
QByteArray xmpPacket(const QByteArray& descriptions) {
    // The descriptions go in as they are, without escaping, so a test can also build a packet that
    // is not valid XML. The 200 blanks before the trailer are the padding that XMP writers leave
    // for changes made in place.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
           descriptions + "</rdf:RDF>\n</x:xmpmeta>\n" + QByteArray(200, ' ') +
           "\n<?xpacket end=\"w\"?>";
}

// Exif and XMP share the marker 0xE1 and differ only by the text at the start of the body. The 29
// bytes are the 28 characters of the address and the NUL that ends it.
Segment xmpSegment(const QByteArray& packet) {
    return {0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + packet};
}

// One Photoshop image resource.
QByteArray resource(quint16 id, const QByteArray& data) {
    // A resource is its signature, a two-byte number, a name, a four-byte size and the data, with
    // numbers high byte first. Odd data gets a zero byte so the next resource starts at an even
    // place, but the size states the data alone: the 29 bytes of date and time used below are
    // stored as 30 and declared as 29.
    QByteArray out("8BIM");
    out += char(id >> 8);
    out += char(id & 0xFF);
    out += QByteArray(2, '\0');  // an empty name, padded
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((data.size() >> shift) & 0xFF);
    out += data;
    if (data.size() % 2)
        out += '\0';
    return out;
}

// One IPTC dataset, of the application record unless said.
QByteArray dataset(int number, const QByteArray& value, int record = 2) {
    // Five bytes come before the value: the mark 0x1C, the record, the number and a two-byte
    // length, high byte first. The date "20160606" as dataset 55 becomes 1C 02 37 00 08 and its
    // eight digits.
    return QByteArray("\x1C", 1) + char(record) + char(number) + char(value.size() >> 8) +
           char(value.size() & 0xFF) + value;
}

// The marker text is 13 characters and a NUL. Several resources can be joined before the call and
// then share the one segment.
Segment photoshopSegment(const QByteArray& resources) {
    return {0xED, QByteArray("Photoshop 3.0\0", 14) + resources};
}

TEST(PhotoMetadataTest, TheOrientationIsReadInEitherByteOrderAndNotTrustedWhenOdd) {
    // A TIFF with a single entry. Bytes 0 to 7 hold the byte order, the number 42 and the
    // directory's offset 8; then come the entry count, the tag 0x0112, the type 3 (SHORT), the
    // count 1 and the value at byte 18. In the big-endian one a SHORT fills the front of its
    // four-byte field, so 00 08 00 00 means 8.
    const QByteArray little(
        "II\x2A\x00\x08\x00\x00\x00\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 22);
    const QByteArray big(
        "MM\x00\x2A\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x08\x00\x00", 22);
    EXPECT_EQ(PhotoMetadata::read(jpegWithApp1(little)).orientation(), 6);
    EXPECT_EQ(PhotoMetadata::read(jpegWithApp1(big)).orientation(), 8);

    // Each copy breaks one thing in the little-endian block: a value of 9 where 8 is the highest
    // orientation, a type that is not SHORT, and a directory offset of 240 in a block of 22 bytes.
    // The list adds a block cut inside the entry and one without a byte order. All must give 1,
    // which means not turned.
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
    // Twelve bytes are the start marker, the segment's marker and length, and "Exif\0\0". The
    // length still promises 30 bytes, so a reader that believes it would run past the end.
    EXPECT_EQ(PhotoMetadata::read(jpegWithApp1(little).left(12)).orientation(), 1)
        << "a cut segment";
}

TEST(PhotoMetadataTest, TheDateTakenIsTheCamerasClockAsRecordedOrNone) {
    const QDate day(2019, 7, 14);
    // Date and time are judged apart. An impossible time such as 25:61 or none at all leaves the
    // day at midnight, while a date of zeros, blanks or words gives no value instead of an invalid
    // one. The result is in local time, as the text names no zone.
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

TEST(PhotoMetadataTest, TheDateTakenFallsBackInTheOrderCamerasAndEditorsFillItIn) {
    // Each source with a date of its own.
    enum Source { ExifOriginal, XmpOriginal, XmpCreated, ExifDigitized, XmpCreate, Iptc };
    // The Exif block and the XMP packet are always there, only without the dates that are not
    // listed, so a source has to be passed over for its empty field and not because its block is
    // absent. The IPTC block is added only when listed.
    const auto photoWith = [](const std::vector<Source>& sources) {
        const auto has = [&](Source s) {
            return std::find(sources.begin(), sources.end(), s) != sources.end();
        };
        std::vector<Segment> segments{exifSegment([&](Exiv2::ExifData& exif) {
            if (has(ExifOriginal))
                exif["Exif.Photo.DateTimeOriginal"] = "2011:01:01 10:00:00";
            if (has(ExifDigitized))
                exif["Exif.Photo.DateTimeDigitized"] = "2014:04:04 14:00:00";
        })};
        QByteArray xmp = "<rdf:Description rdf:about=\"\"" + kXmpNamespaces;
        // The offset +02:00 is dropped, not applied: the expected time is 11:00 as the camera's
        // clock showed it, whatever zone the test runs in.
        if (has(XmpOriginal))
            xmp += " exif:DateTimeOriginal=\"2012-02-02T11:00:00+02:00\"";
        if (has(XmpCreated))
            xmp += " photoshop:DateCreated=\"2013-03-03\"";
        if (has(XmpCreate))
            xmp += " xmp:CreateDate=\"2015-05-05T15:05\"";
        segments.push_back(xmpSegment(xmpPacket(xmp + "/>\n")));
        if (has(Iptc)) {
            // IPTC keeps day and time in two datasets, 55 and 60. Together they give 2016-06-06
            // 16:16:16, again without the offset.
            segments.push_back(photoshopSegment(
                resource(0x0404, dataset(55, "20160606") + dataset(60, "161616+0200"))));
        }
        return test::withSegments(test::makeJpeg(test::makePhoto({8, 8})), segments);
    };
    const auto at = [](int y, int m, int d, int h, int min, int sec) {
        return QDateTime(QDate(y, m, d), QTime(h, min, sec), Qt::LocalTime);
    };
    // Each row leaves out the source that won the row before, so every step proves one place in
    // the order. The years run from 2011 to 2016 by source, and a wrong result names the source it
    // came from. Shorter forms are filled up: "2013-03-03" becomes midnight and "15:05" gets zero
    // seconds.
    const std::pair<std::vector<Source>, std::optional<QDateTime>> cases[] = {
        {{ExifOriginal, XmpOriginal, XmpCreated, ExifDigitized, XmpCreate, Iptc},
         at(2011, 1, 1, 10, 0, 0)},
        {{XmpOriginal, XmpCreated, ExifDigitized, XmpCreate, Iptc}, at(2012, 2, 2, 11, 0, 0)},
        {{XmpCreated, ExifDigitized, XmpCreate, Iptc}, at(2013, 3, 3, 0, 0, 0)},
        {{ExifDigitized, XmpCreate, Iptc}, at(2014, 4, 4, 14, 0, 0)},
        {{XmpCreate, Iptc}, at(2015, 5, 5, 15, 5, 0)},
        {{Iptc}, at(2016, 6, 6, 16, 16, 16)},
        {{}, std::nullopt},
    };
    for (const auto& [sources, expected] : cases) {
        JpegCodec codec;
        codec.loadFromData(photoWith(sources));
        EXPECT_EQ(codec.loaded().dateTaken, expected)
            << sources.size() << " sources: "
            << codec.loaded().dateTaken.value_or(QDateTime()).toString().toStdString();
    }
}

TEST(PhotoMetadataTest, TheShotIsReadFromExifFirstThenXmpThenIptc) {
    const QByteArray plain = test::makeJpeg(test::makePhoto({8, 8}));
    const auto shotOf = [](const QByteArray& jpeg) { return PhotoMetadata::read(jpeg).shot(); };

    // As a camera writes it; the maker's name padded, ISO beyond the old tag's range.
    const ShotFacts camera =
        shotOf(test::withSegments(plain, {exifSegment([](Exiv2::ExifData& e) {
                                      // The trailing blanks and the company word go from the
                                      // maker's name, and since the model already begins with that
                                      // name, it is not put in front a second time.
                                      e["Exif.Image.Make"] = "NIKON CORPORATION  ";
                                      e["Exif.Image.Model"] = "NIKON D750";
                                      e["Exif.Image.Artist"] = "Ana Ferreira";
                                      e["Exif.Image.Copyright"] = "(c) 2019 Ana Ferreira";
                                      // The fractions are not in lowest terms, so they have to be
                                      // worked out: 10/2500 is 1/250 s, 56/10 is f/5.6 and 500/10
                                      // is 50 mm.
                                      e["Exif.Photo.ExposureTime"] = Exiv2::URational(10, 2500);
                                      e["Exif.Photo.FNumber"] = Exiv2::URational(56, 10);
                                      // 65535 is the highest number the 16-bit tag can hold and
                                      // here only says that the true value is elsewhere. The
                                      // 32-bit ISOSpeed has it, and the exposure line must show
                                      // 102400.
                                      e["Exif.Photo.ISOSpeedRatings"] = std::uint16_t(65535);
                                      e["Exif.Photo.ISOSpeed"] = std::uint32_t(102400);
                                      e["Exif.Photo.FocalLength"] = Exiv2::URational(500, 10);
                                      e["Exif.Photo.LensModel"] = "24.0-70.0 mm f/2.8";
                                  })}));
    EXPECT_EQ(camera.camera, "Nikon D750");
    EXPECT_EQ(camera.lens, "24.0-70.0 mm f/2.8");
    EXPECT_EQ(camera.exposureLine(), "1/250 s f/5.6 ISO 102400");
    EXPECT_EQ(camera.focal, "50 mm");
    EXPECT_EQ(camera.author, "Ana Ferreira");
    EXPECT_EQ(camera.copyright, "(c) 2019 Ana Ferreira");

    // An editor's XMP and IPTC stand in for what the Exif lacks, never for what it has.
    const QByteArray xmp =
        "<rdf:Description rdf:about=\"\"" + kXmpNamespaces +
        R"( xmlns:aux="http://ns.adobe.com/exif/1.0/aux/" aux:Lens="EF50mm f/1.8 II")"
        R"( tiff:Model="Ignored" exif:FNumber="8/1">)"
        "\n<dc:creator><rdf:Seq><rdf:li>Jo &amp; Kim</rdf:li><rdf:li>Other</rdf:li></rdf:Seq>"
        "</dc:creator>\n</rdf:Description>\n";
    const ShotFacts edited = shotOf(test::withSegments(
        plain, {exifSegment([](Exiv2::ExifData& e) { e["Exif.Image.Model"] = "Canon EOS 70D"; }),
                xmpSegment(xmpPacket(xmp)),
                photoshopSegment(
                    resource(0x0404, dataset(80, "By-line") + dataset(116, "IPTC rights")))}));
    EXPECT_EQ(edited.camera, "Vantor Canon EOS 70D") << "the Exif's make stays with its model";
    EXPECT_EQ(edited.lens, "EF50mm f/1.8 II");
    EXPECT_EQ(edited.exposureLine(), "f/8");
    EXPECT_EQ(edited.author, "Jo & Kim");
    EXPECT_EQ(edited.copyright, "IPTC rights");

    const QByteArray placeholders =
        "<rdf:Description rdf:about=\"\"" + kXmpNamespaces +
        ">\n<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">x-default</rdf:li></rdf:Alt>"
        "</dc:rights>\n</rdf:Description>\n";
    EXPECT_EQ(shotOf(test::withSegments(plain, {xmpSegment(xmpPacket(placeholders))})), ShotFacts())
        << "an empty alternative's language is no copyright";
    EXPECT_EQ(shotOf(plain), ShotFacts()) << "nothing told, nothing made up";
}

TEST(PhotoMetadataTest, TextIsDecodedAsItsBlockSaysAndNeverShowsAReplacementMark) {
    // These are ISO 2022 escape sequences as IPTC uses them to name the character set: ESC % G for
    // UTF-8 and ESC - A for Latin-1.
    const QByteArray utf8Set("\x1B%G", 3);
    const QByteArray latin1Set("\x1B-A", 3);
    const QByteArray utf8("J\xC3\xBCrgen M\xC3\xBCller");
    const QByteArray latin1("J\xFCrgen M\xFCller");
    // A declared set is believed where the bytes allow it, so UTF-8 declared as Latin-1 comes out
    // as "Ã¼". The byte FC cannot occur in UTF-8, and such text is read as Latin-1 instead. Bytes
    // 80 to 9F are control codes in Latin-1 and are read as Windows' quotes, dash and euro sign.
    // The literal is split after \x93 because a hex escape goes on through hex digits and would
    // swallow the F of "Foto".
    const struct {
        const char* what;
        QByteArray charset;  // record 1's CodedCharacterSet, none when empty
        QByteArray byline;
        const char* author;
    } cases[] = {
        {"IIM's default", {}, latin1, "Jürgen Müller"},
        {"Windows' Latin-1 marks",
         {},
         "\x93"
         "Foto\x94 \x96 \x80 5",
         "“Foto” – € 5"},
        {"said to be UTF-8", utf8Set, utf8, "Jürgen Müller"},
        {"said to be UTF-8 but not", utf8Set, latin1, "Jürgen Müller"},
        {"said to be Latin-1", latin1Set, utf8, "JÃ¼rgen MÃ¼ller"},
        {"UTF-8 saying nothing", {}, utf8, "Jürgen Müller"},
        {"padded with NULs", utf8Set, QByteArray("Ana\0\0", 5), "Ana"},
    };
    for (const auto& c : cases) {
        // The character set is dataset 90 of record 1, which comes before the application record
        // whose text it describes. Without one, no envelope is written at all.
        const QByteArray envelope = c.charset.isEmpty() ? QByteArray() : dataset(90, c.charset, 1);
        const std::optional<PhotoshopBlock> block = PhotoshopBlock::parse(
            resource(0x0404, envelope + dataset(80, c.byline) + dataset(116, c.byline)));
        ASSERT_TRUE(block) << c.what;
        const ShotFacts facts = readShotFacts(nullptr, nullptr, &*block);
        EXPECT_EQ(facts.author, QString::fromUtf8(c.author)) << c.what;
        EXPECT_EQ(facts.copyright, QString::fromUtf8(c.author)) << c.what;
    }

    // Exif text is ASCII by the standard; UTF-8 or Latin-1 in practice.
    const QByteArray jpeg = test::withSegments(
        test::makeJpeg(test::makePhoto({8, 8})), {exifSegment([&](Exiv2::ExifData& e) {
            e["Exif.Image.Artist"] = latin1.toStdString();
            e["Exif.Image.Copyright"] = "(c) " + utf8.toStdString();
        })});
    EXPECT_EQ(PhotoMetadata::read(jpeg).shot().author, "Jürgen Müller");
    EXPECT_EQ(PhotoMetadata::read(jpeg).shot().copyright, "(c) Jürgen Müller");
}

TEST(PhotoMetadataTest, CameraNamesReadAsPeopleSayThem) {
    // Each row is maker, model and the expected name. A maker's long or capitalised name is
    // shortened to the one in everyday use, and it is put in front only where the model does not
    // already say whose it is. Some models stand well enough alone and get no maker. With either
    // side empty the other is used, and two empty ones give an empty name.
    const std::tuple<const char*, const char*, const char*> cameras[] = {
        // The cameras of the benchmark's photos, as their Exif has them.
        {"Canon", "Canon EOS 70D", "Canon EOS 70D"},
        {"SONY", "NEX-3N", "Sony NEX-3N"},
        {"Nokia", "N9", "Nokia N9"},
        {"OLYMPUS IMAGING CORP.", "E-M1", "Olympus E-M1"},
        // Makers by the name people say, left out where the model names them.
        {"NIKON CORPORATION", "NIKON D750", "Nikon D750"},
        {"NIKON", "COOLPIX P900", "Nikon COOLPIX P900"},
        {"EASTMAN KODAK COMPANY", "KODAK DX6490 ZOOM DIGITAL CAMERA", "Kodak DX6490 ZOOM"},
        {"OLYMPUS CORPORATION", "E-M1MarkIII", "Olympus E-M1MarkIII"},
        {"OM Digital Solutions", "OM-1", "OM System OM-1"},
        {"KONICA MINOLTA", "DiMAGE Z5", "Konica Minolta DiMAGE Z5"},
        {"Konica Minolta Camera, Inc.", "DYNAX 5D", "Konica Minolta DYNAX 5D"},
        {"MINOLTA CO.,LTD", "DiMAGE 7", "Minolta DiMAGE 7"},
        {"HMD Global", "Nokia 7.2", "Nokia 7.2"},
        {"HMD Global", "TA-1196", "HMD TA-1196"},
        {"samsung", "SM-G991B", "Samsung SM-G991B"},
        {"SAMSUNG", "SAMSUNG-SM-G900A", "Samsung-SM-G900A"},
        {"Google", "Pixel 7", "Google Pixel 7"},
        {"Apple", "iPhone 12", "iPhone 12"},
        {"FUJIFILM", "X-T3", "Fujifilm X-T3"},
        {"FUJI PHOTO FILM CO., LTD.", "FinePix S5600", "Fujifilm FinePix S5600"},
        {"Panasonic", "DC-GH5", "Panasonic DC-GH5"},
        {"RICOH IMAGING COMPANY, LTD.", "PENTAX K-1", "Pentax K-1"},
        {"RICOH IMAGING COMPANY, LTD.", "GR III", "Ricoh GR III"},
        {"PENTAX Corporation", "PENTAX K10D", "Pentax K10D"},
        {"LEICA CAMERA AG", "LEICA Q2", "Leica Q2"},
        {"SIGMA", "SIGMA fp", "Sigma fp"},
        {"Hasselblad", "L1D-20c", "Hasselblad L1D-20c"},
        {"DJI", "FC7303", "DJI FC7303"},
        {"GoPro", "HERO9 Black", "GoPro HERO9 Black"},
        {"Xiaomi", "Redmi Note 8 Pro", "Redmi Note 8 Pro"},
        {"HUAWEI", "ELE-L29", "Huawei ELE-L29"},
        {"OnePlus", "ONEPLUS A6003", "OnePlus A6003"},
        {"motorola", "moto g(7) power", "moto g(7) power"},
        {"LG Electronics", "LG-H870", "LG-H870"},
        {"LGE", "Nexus 5", "LG Nexus 5"},
        {"Sony Ericsson", "K800i", "Sony Ericsson K800i"},
        {"CASIO COMPUTER CO.,LTD.", "EX-Z750", "Casio EX-Z750"},
        // A word twice in a row once.
        {"Canon", "Canon Canon EOS 5D", "Canon EOS 5D"},
        // A maker not in the table, as written; a name is a whole word ("Vantorix" is not
        // "Vantor").
        {" Vantor  Optics ", "V1", "Vantor Optics V1"},
        {"Vantor Optics", "VANTOR V1", "VANTOR V1"},
        {"Vantor", "Vantorix 2", "Vantor Vantorix 2"},
        {"", "X100V", "X100V"},
        {"FUJIFILM", "", "Fujifilm"},
        {"", "", ""}};
    for (const auto& [make, model, name] : cameras)
        EXPECT_EQ(cameraName(make, model), name) << make << " / " << model;
}

TEST(PhotoMetadataTest, ExposureTimesReadAsCamerasShowThem) {
    // A time is written as a fraction when it is one over a whole number: 0.5 is 1/2. For 0.4 that
    // would be 1/2.5, so the decimal stays. From one second on, plain seconds are used, and 0,
    // which stands for an unknown time, gives no text.
    const std::pair<double, const char*> times[] = {
        {1.0 / 250, "1/250 s"}, {1.0 / 3, "1/3 s"}, {0.4, "0.4 s"}, {0.5, "1/2 s"},
        {1.0, "1 s"},           {2.5, "2.5 s"},     {30.0, "30 s"}, {0.0, ""}};
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(exposureText(seconds), text) << seconds;
}

TEST(PhotoMetadataTest, ThePhotosOwnDateIsReadNotItsFileDate) {
    test::TestHome home;
    home.writeFile("a.jpg", phonePhoto());
    const QString path = home.path() + "/a.jpg";
    // The file's date is moved 18 years before the date in the Exif, so the two cannot be
    // confused. This must follow writeFile, which sets the current time.
    setModified(path, kLongAgo);
    JpegCodec codec;
    codec.loadFromFile(FilePath::fromEscaped(path));
    EXPECT_EQ(codec.loaded().dateTaken,
              QDateTime(QDate(2019, 7, 14), QTime(18, 30, 5), Qt::LocalTime));
}

TEST(PhotoMetadataTest, DamagedMetadataIsLeftOutAndSaidSoAndThePhotoStillSigns) {
    const Segment comment{0xFE, "kept all the same"};
    // The comment segment is the control: it is in every photo and undamaged, so it must come
    // through whatever happens to the block beside it.
    const QByteArray plain =
        test::withSegments(test::makeJpeg(test::makePhoto({40, 24})), {comment});
    // The blocks break in different ways: an Exif directory far outside the block, a count of
    // 65535 entries with two bytes behind it, XML that ends inside a tag, an IPTC resource that
    // claims 2 GB, and extended XMP that declares 4096 bytes but brings 20 at most. The last is a
    // colour profile numbered chunk 2 of 1; for that one no bit is expected, as leftOut does not
    // count it.
    const std::pair<std::vector<Segment>, unsigned> damaged[] = {
        {{{0xE1, QByteArray("Exif\0\0II\x2A\x00\xF0\xFF\xFF\x7F", 14)}}, kExifBlock},
        {{{0xE1, QByteArray("Exif\0\0MM\x00\x2A\x00\x00\x00\x08\xFF\xFF\x01\x12", 18)}},
         kExifBlock},
        {{{0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta><rdf:RDF><rdf:", 55) +
                     "Description tiff:Orientation=\"1\""}},
         kXmpBlock},
        {{{0xED, QByteArray("Photoshop 3.0\08BIM\x04\x04\x00\x00\x7F\xFF\xFF\xFF\x1C", 27)}},
         kPhotoshopBlock},
        {{{0xE1, QByteArray("http://ns.adobe.com/xmp/extension/\0", 35) + QByteArray(32, 'A') +
                     QByteArray("\0\0\x10\0\0\0\0\0<x:xmpmeta>", 20)}},
         kExtendedXmpBlock},
        {{{0xE2, QByteArray("ICC_PROFILE\0\x02\x01short", 19)}}, 0},
    };
    for (const auto& [segments, lost] : damaged) {
        SCOPED_TRACE(segments[0].body.toHex().toStdString());
        const QByteArray photo = test::withSegments(plain, segments);
        // Exiv2 writes its warnings to the error stream by default. Capturing it proves that
        // damaged photos cause no output there, and every capture has to be ended by
        // GetCapturedStderr before the next one starts.
        testing::internal::CaptureStderr();
        JpegCodec codec;
        QByteArray out;
        EXPECT_NO_THROW({
            codec.loadFromData(photo);
            QImage picture;
            codec.decodeInto(picture);
            codec.assign(StampedImage(picture));
            codec.encode();
            out = codec.data().toByteArray();
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(codec.leftOut(), lost);
        const std::vector<Segment> kept = test::headerSegments(out);
        EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const Segment& s) {
            return s.marker == comment.marker && s.body == comment.body;
        })) << "what is not damaged stays";
        // Once the metadata segments are taken away, the signed file must equal the reference
        // encoding byte for byte, so damaged metadata has no effect on the picture's own data.
        EXPECT_EQ(test::withoutSegments(out, {0xE1, 0xE2, 0xED, 0xFE}),
                  test::referenceEncode(test::referenceDecode(photo), false));
    }
}

// A packet that is no XML for one stray character is kept as it is, unless it may hold a value
// the signing changes; only then is it left out, and said so.
TEST(PhotoMetadataTest, AnXmpPacketThatCannotBeReadIsKeptWhenNothingInItNeedsChanging) {
    // The reference &#x0; is forbidden in XML, so a strict parser refuses the whole packet. `more`
    // adds the property that decides whether the packet can stay.
    const auto packetWith = [](const QByteArray& more) {
        return xmpPacket("<rdf:Description rdf:about=\"\"" + kXmpNamespaces +
                         " xmp:Rating=\"3\">\n <dc:description>Harbour&#x0;</dc:description>\n" +
                         more + "</rdf:Description>\n");
    };
    const QByteArray gps = " <exif:GPSLatitude>48,51.4N</exif:GPSLatitude>\n";
    const QByteArray turned = " <tiff:Orientation>6</tiff:Orientation>\n";
    const QByteArray sizes = " <exif:PixelXDimension>40</exif:PixelXDimension>\n";
    struct Case {
        const char* name;
        QByteArray packet;
        std::optional<int> exifOrientation;
        MetadataEdit edit;
        bool kept;
    };
    const QSize size(40, 24);
    // In the edits, the second value is false for the photo kept by its blocks, and the third is
    // true where the location is to go. With orientation 6 the 40 × 24 picture becomes 24 × 40, so
    // a packet stating a width of 40 turns wrong and must go; without a turn the same 40 stays
    // right. As nothing inside an unreadable packet can be edited, the choice is all or nothing.
    const Case cases[] = {
        {"nothing to change", packetWith({}), std::nullopt, {size, true, true}, true},
        {"a location kept", packetWith(gps), std::nullopt, {size, true, false}, true},
        {"a location to remove", packetWith(gps), std::nullopt, {size, true, true}, false},
        {"an orientation to reset", packetWith(turned), 6, {size, true, false}, false},
        {"sizes of a turned picture", packetWith(sizes), 6, {size, true, false}, false},
        {"sizes of a picture not turned",
         packetWith(sizes),
         std::nullopt,
         {size, true, false},
         true},
        {"an orientation kept by the blocks", packetWith(turned), 6, {size, false, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case only means something while the parser really refuses the packet; if it could be
        // read, its values would simply be edited.
        ASSERT_FALSE(XmpPacket::parse(c.packet)) << "no XML";
        const QByteArray photo = test::withSegments(
            test::makeJpeg(test::makePhoto(size), {.orientation = c.exifOrientation}),
            {xmpSegment(c.packet)});
        const PhotoMetadata::Written written = PhotoMetadata::read(photo).segmentsFor(c.edit);
        // The packet counts as kept only when its whole segment is found unchanged, byte for byte.
        // The second check ties this to the report: a packet that is gone sets the XMP bit, and
        // one that stayed sets none.
        const bool found = std::any_of(
            written.segments.begin(), written.segments.end(), [&](const PhotoMetadata::Segment& s) {
                return s.marker == 0xE1 && s.body == xmpSegment(c.packet).body;
            });
        EXPECT_EQ(found, c.kept);
        EXPECT_EQ(written.leftOut, c.kept ? 0u : unsigned(kXmpBlock));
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
        // The latitude's minutes and seconds, 51/1 24/1, as the Exif stores them.
        const QByteArray latitude = QByteArray::fromHex("33000000010000001800000001000000");
        // The search covers the raw bytes and not the tags, so it also finds coordinates left
        // behind in space that no directory points to. In the pattern 0x33 is 51 and 0x18 is 24,
        // each followed by its denominator 1, low byte first.
        EXPECT_EQ(out.contains(latitude), !removeLocation) << "no trace of them left";
        // The number of paths so far gives the name, so 0.jpg has everything kept and 1.jpg has
        // the location removed. The loop over the results below depends on this order.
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
        // The picture was turned upright when decoded, so an orientation left at 6 would make
        // viewers turn it again. For the same reason the Exif sizes must change places: the width
        // is now the stored height, 32, and the height is 48.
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
        // exiftool reports faults in a file's structure as a tag named Warning, so its absence
        // shows that the rewritten blocks are well formed.
        EXPECT_FALSE(tags.contains("ExifTool:Warning"))
            << tags["ExifTool:Warning"].toString().toStdString();
    }
}

// As digiKam and ImageMagick write it: the rating stated in two descriptions, which Adobe's XMP
// toolkit (in Exiv2) refuses as a whole.
QByteArray packetWithADuplicateProperty() {
    // The properties are spread over both descriptions and both ways of writing them: the
    // orientation is an attribute in the first, the latitude an element in the second. An edit has
    // to reach both and leave the repeated rating alone.
    return xmpPacket("<rdf:Description rdf:about=\"\"" + kXmpNamespaces +
                     " xmp:Rating=\"5\" tiff:Orientation=\"6\"/>\n"
                     "<rdf:Description rdf:about=\"\"" +
                     kXmpNamespaces +
                     " xmp:Rating=\"5\" digiKam:ColorLabel=\"1\">\n"
                     " <digiKam:TagsList><rdf:Seq><rdf:li>Holiday/Beach</rdf:li></rdf:Seq>"
                     "</digiKam:TagsList>\n"
                     " <lr:hierarchicalSubject><rdf:Bag><rdf:li>Holiday|Beach</rdf:li></rdf:Bag>"
                     "</lr:hierarchicalSubject>\n"
                     " <dc:subject><rdf:Bag><rdf:li>beach</rdf:li></rdf:Bag></dc:subject>\n"
                     " <dc:creator><rdf:Seq><rdf:li>Ana Ferreira</rdf:li></rdf:Seq></dc:creator>\n"
                     " <exif:GPSLatitude>38,42.1N</exif:GPSLatitude>\n"
                     "</rdf:Description>\n");
}

TEST(SignedPhotoTest, APacketThatExiv2RefusesKeepsEveryProperty) {
    const QByteArray packet = packetWithADuplicateProperty();
    {
        // The case the text edit is there for: the toolkit reads nothing of this packet.
        static std::string logged;
        // The handler is a plain function pointer, so the lambda cannot capture anything; a static
        // variable can be used without capture. Being static it keeps its text when the test is
        // repeated in one process, hence the clearing.
        logged.clear();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
        Exiv2::LogMsg::setHandler([](int, const char* message) { logged += message; });
        Exiv2::XmpData data;
        EXPECT_NE(Exiv2::XmpParser::decode(data, packet.toStdString()), 0);
        EXPECT_NE(logged.find("XMP Toolkit error 203"), std::string::npos) << logged;
        // Handler and level are global to Exiv2 and would stay in force for later tests. The
        // checks above are EXPECT and not ASSERT, so a failure cannot leave the block before this
        // is undone. The level ends at mute, which silences the library.
        Exiv2::LogMsg::setHandler(Exiv2::LogMsg::defaultHandler);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    }
    const QByteArray photo = test::withSegments(test::makeJpeg(test::makePhoto(kStored)),
                                                {exifSegment([](Exiv2::ExifData& exif) {
                                                     exif["Exif.Image.Orientation"] =
                                                         std::uint16_t(6);
                                                 }),
                                                 xmpSegment(packet)});
    test::TestHome home;
    QStringList paths;
    for (const bool removeLocation : {false, true}) {
        paths << QStringLiteral("%1/%2.jpg").arg(home.path()).arg(paths.size());
        home.writeFile(QFileInfo(paths.last()).fileName(),
                       sign(photo, {.removeLocation = removeLocation}));
    }
    const std::vector<QJsonObject> found = exiftool(paths);
    ASSERT_EQ(found.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject& tags = found[size_t(i)];
        SCOPED_TRACE(i == 1 ? "location removed" : "everything kept");
        // exiftool may write a value as a JSON number or as a string, and toString() on a number
        // gives an empty text. Going through QVariant reads both forms.
        EXPECT_EQ(tags["XMP-xmp:Rating"].toVariant().toString(), "5");
        EXPECT_EQ(tags["XMP-digiKam:ColorLabel"].toVariant().toString(), "1");
        EXPECT_EQ(tags["XMP-digiKam:TagsList"].toString(), "Holiday/Beach");
        EXPECT_EQ(tags["XMP-lr:HierarchicalSubject"].toString(), "Holiday|Beach");
        EXPECT_EQ(tags["XMP-dc:Subject"].toString(), "beach");
        EXPECT_EQ(tags["XMP-dc:Creator"].toString(), "Ana Ferreira");
        EXPECT_EQ(tags["XMP-tiff:Orientation"].toInt(), 1);
        EXPECT_EQ(tags["IFD0:Orientation"].toInt(), 1);
        EXPECT_EQ(tags.contains("XMP-exif:GPSLatitude"), i == 0);
    }
}

TEST(SignedPhotoTest, EveryBlockIsCarriedAsReadButForWhatTheNewPictureMakesWrong) {
    // The four datasets take 10 + 13 + 16 + 16 = 55 bytes, an odd number, so this resource is
    // padded and the next one tests that the padding is stepped over.
    const QByteArray iptc = dataset(25, "beach") + dataset(55, "20151029") +
                            dataset(60, "154444+0200") + dataset(63, "154444+0200");
    const QByteArray resolution =
        resource(0x03ED, QByteArray::fromHex("015e000000010001015e000000010001"));
    const QByteArray thumbnail = resource(0x040C, QByteArray(300, 't'));
    // Version 1.02, unit 1 for dots per inch, then 0x015E = 350 across and down. The last two
    // bytes are the size of a thumbnail, which is why the comparison below takes only the first
    // 12.
    const Segment jfif{0xE0, QByteArray("JFIF\0\x01\x02\x01\x01\x5E\x01\x5E\0\0", 14)};
    const Segment unknown{0xE3, QByteArray("Meta\0 a maker's own block", 25)};
    // The encoder's own JFIF segment is taken out so that the one written here is the only
    // statement of resolution in that block. The same base serves the photo without JFIF further
    // down.
    const QByteArray plain =
        test::withoutSegments(test::makeJpeg(test::makePhoto({40, 24})), {0xE0});
    const QByteArray photo = test::withSegments(
        plain, {
                   jfif,
                   {0xE0, QByteArray("JFXX\0\x10 an old thumbnail", 23)},
                   exifSegment([](Exiv2::ExifData& exif) {
                       // This disagrees with the 350 dpi of the JFIF block. The output must state
                       // 350, so JFIF goes first and Exif serves only where there is no JFIF.
                       exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
                   }),
                   {0xE2, QByteArray("MPF\0II*\0\x08\0\0\0", 12)},
                   unknown,
                   photoshopSegment(resource(0x0404, iptc) + resolution + thumbnail),
                   {0xEE, QByteArray("Adobe\0\x64\0\0\0\0\x01", 12)},
                   {0xFE, "first"},
                   {0xFE, "second"},
               });
    const std::vector<Segment> out = test::headerSegments(sign(photo));
    std::vector<Segment> blocks;
    // Application segments and comments only; the tables and frame header that the encoder writes
    // for the new picture are left aside.
    std::copy_if(out.begin(), out.end(), std::back_inserter(blocks), [](const Segment& s) {
        return (s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE;
    });
    // Nine blocks went in. The JFXX thumbnail, the MPF index and the 0xEE segment describe the old
    // file's pictures or encoding and are dropped; the other six come out in their usual order,
    // with JFIF in front.
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks[0].marker, 0xE0);
    EXPECT_EQ(blocks[0].body.left(12), jfif.body.left(12)) << "version 1.02, 350 dpi";
    EXPECT_TRUE(blocks[1].body.startsWith("Exif"));
    EXPECT_EQ(blocks[2].body, unknown.body);
    EXPECT_EQ(blocks[3].body, photoshopSegment(resource(0x0404, iptc) + resolution).body)
        << "the IPTC records byte for byte, the thumbnail gone";
    EXPECT_EQ(blocks[4].body, "first");
    EXPECT_EQ(blocks[5].body, "second");

    // Without JFIF, the resolution is the Exif's.
    const QByteArray exifOnly =
        test::withSegments(plain, {exifSegment([](Exiv2::ExifData& exif) {
                               // The two fractions are written differently but both mean 300,
                               // which is 0x012C. The units are numbered differently too: 3 is
                               // centimetres in Exif, while JFIF uses 2, the byte expected before
                               // the numbers.
                               exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
                               exif["Exif.Image.YResolution"] = Exiv2::URational(600, 2);
                               exif["Exif.Image.ResolutionUnit"] = std::uint16_t(3);
                           })});
    const Segment written = test::headerSegments(sign(exifOnly)).front();
    EXPECT_EQ(written.body.left(12), QByteArray("JFIF\0\x01\x01\x02\x01\x2C\x01\x2C", 12))
        << "300 dots per centimetre";
}

TEST(SignedPhotoTest, ExtendedXmpIsKeptWholeAndItsGuidStaysTrue) {
    // A segment's two-byte length ends at 65535, so a text of this size forces the packet into
    // several chunks.
    const QByteArray description(100'000, 'd');  // more than one segment holds
    const QByteArray extended =
        xmpPacket("<rdf:Description rdf:about=\"\"" + kXmpNamespaces +
                  ">\n"
                  " <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
                  description +
                  "</rdf:li></rdf:Alt></dc:description>\n"
                  " <exif:GPSLongitude>9,8.5W</exif:GPSLongitude>\n"
                  "</rdf:Description>\n");
    // The GUID is the MD5 of the whole extended packet as 32 upper-case hex digits. The main
    // packet names it in HasExtendedXMP, and a reader joins the two only when they agree.
    const QByteArray guid =
        QCryptographicHash::hash(extended, QCryptographicHash::Md5).toHex().toUpper();
    std::vector<Segment> segments{
        xmpSegment(xmpPacket("<rdf:Description rdf:about=\"\"" + kXmpNamespaces +
                             " xmpNote:HasExtendedXMP=\"" + guid + "\" xmp:Rating=\"2\"/>\n"))};
    const auto chunks = [](const std::vector<Segment>& all) {
        std::vector<Segment> found;
        std::copy_if(all.begin(), all.end(), std::back_inserter(found), [](const Segment& s) {
            return s.body.startsWith("http://ns.adobe.com/xmp/extension/");
        });
        return found;
    };
    const QByteArray header("http://ns.adobe.com/xmp/extension/\0", 35);
    // The packet is a little over 100,000 bytes, so 60,000 at a time gives two chunks. Each has 35
    // bytes of signature, 32 of GUID, then the full size and this chunk's offset as four bytes
    // each, high byte first.
    for (qsizetype at = 0; at < extended.size(); at += 60'000) {
        QByteArray body = header + guid;
        for (const qsizetype value : {extended.size(), at}) {
            for (int shift = 24; shift >= 0; shift -= 8)
                body += char((value >> shift) & 0xFF);
        }
        segments.push_back({0xE1, body + extended.mid(at, 60'000)});
    }
    const QByteArray photo =
        test::withSegments(test::makeJpeg(test::makePhoto({40, 24})), segments);

    const std::vector<Segment> kept = chunks(test::headerSegments(sign(photo)));
    ASSERT_EQ(kept.size(), 2u);
    // Index 0 of `segments` is the main packet, so the chunks are 1 and 2. Without a location to
    // remove the packet is not rewritten, and the chunks keep even their division.
    EXPECT_EQ(kept[0].body, segments[1].body) << "nothing to change: as read";
    EXPECT_EQ(kept[1].body, segments[2].body);

    test::TestHome home;
    const QByteArray out = sign(photo, {.removeLocation = true});
    QByteArray packet;
    QByteArray newGuid;
    for (const Segment& chunk : chunks(test::headerSegments(out))) {
        newGuid = chunk.body.mid(35, 32);
        // 35 + 32 + 8 bytes of header are cut from each chunk. The pieces are joined in the order
        // they stand in the file, so this also expects them to be written by rising offset.
        packet += chunk.body.mid(35 + 32 + 8);
    }
    EXPECT_FALSE(packet.contains("GPS"));
    EXPECT_TRUE(packet.contains(description));
    // With the longitude removed the content has a new hash. The GUID in the chunks must be that
    // hash, and HasExtendedXMP, checked below, must name the same one, or readers would ignore the
    // long description.
    EXPECT_EQ(newGuid, QCryptographicHash::hash(packet, QCryptographicHash::Md5).toHex().toUpper());
    home.writeFile("out.jpg", out);
    const QJsonObject tags = exiftool({home.path() + "/out.jpg"}).at(0);
    EXPECT_EQ(tags["XMP-xmpNote:HasExtendedXMP"].toString(), QString::fromLatin1(newGuid));
    EXPECT_EQ(tags["XMP-dc:Description"].toString().size(), description.size());
    EXPECT_EQ(tags["XMP-xmp:Rating"].toInt(), 2);
    EXPECT_FALSE(tags.contains("XMP-exif:GPSLongitude"));
    EXPECT_FALSE(tags.contains("ExifTool:Warning"))
        << tags["ExifTool:Warning"].toString().toStdString();
}

// `chunk` is how many bytes of the profile go into one segment. The largest is 65519: the 65535 a
// length can state, less its own 2 bytes and the 14 of the profile header. `kept` tells whether
// the signed photo should still have the profile.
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
    // The second row cuts the same profile into pieces of 100 bytes, so it must be joined from
    // many segments and still come out whole. The grey and CMYK profiles describe a number of
    // channels that the signed picture no longer has, and attaching them would give wrong colours.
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
            // The first 14 bytes of each segment are "ICC_PROFILE", a NUL, the chunk's number and
            // the count. What follows is joined in file order and compared with the whole profile,
            // or with nothing where none should be carried.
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
    // A file with a second name is tried apart, because replacing a file by renaming a new one
    // over it would leave the other name with the old contents. The date has to come out right in
    // both situations.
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
            codec.loadFromFile(FilePath::fromEscaped(path));
            QImage picture;
            codec.decodeInto(picture);
            codec.assign(StampedImage(picture));
            codec.encode();
            // Taken just before saving as the lower limit for the new date. The check allows one
            // second less, since a file system may stamp files from a coarser clock that lags a
            // little behind this one.
            timespec before{};
            ::clock_gettime(CLOCK_REALTIME, &before);
            replaceFileContents(FilePath::fromEscaped(path), codec.data(), codec.loaded().identity,
                                SaveOptions{.keepFileDate = keep});
            const timespec now = modifiedOf(path);
            if (keep)
                EXPECT_TRUE(now == kLongAgo) << now.tv_sec;
            else
                EXPECT_GE(now.tv_sec, before.tv_sec - 1);
            // phonePhoto builds the same bytes on every call, so a fresh one can stand for the
            // file before signing. This rules out a date that was kept only because nothing was
            // written.
            EXPECT_NE(test::readFile(path), phonePhoto()) << "signed all the same";
        }
    }
}

// ---- through a Sign run ----------------------------------------------------------------------

// A dot in a corner: a stamp that changes a few pixels, which a photo kept by its blocks keeps so.
const Stamp kDot{.text = Stamp::Text::Own,
                 .ownText = QStringLiteral("."),
                 .family = QStringLiteral("DejaVu Sans"),
                 .size = {8, std::nullopt},
                 .placement = Placement::TopLeft};

// A Sign run over every entry of `job` that stamps a dot, each photo read ahead.
SignSummary signWithADot(const SignJob& job) {
    return signPhotos(job, kDot);
}

TEST(SignedPhotoTest, EachPhotoOfARunKeepsItsOwnInformationAlsoWhenReadAhead) {
    test::TestHome home;
    SignJob job{.folder = FilePath::fromEscaped(home.path() + "/"),
                .options = {.removeLocation = true, .keepFileDate = true}};
    const char* dates[] = {"2011:01:01 10:00:00", "2012:02:02 11:00:00", "2013:03:03 12:00:00"};
    for (int i = 0; i < 3; ++i) {
        job.names << FilePath::fromEscaped(QStringLiteral("%1.jpg").arg(i));
        // Each photo differs in date and in quality, 90, 91 and 92. If reading ahead handed one
        // photo's blocks to another, the wrong date would show below.
        home.writeFile(job.names.last().escaped(), phonePhoto(dates[i], 90 + i));
        // The file dates are one second apart, so a date restored to the wrong file is noticed as
        // well.
        setModified(job.pathOf(i).escaped(), timespec{kLongAgo.tv_sec + i, 0});
    }
    const SignSummary summary = signWithADot(job);
    EXPECT_EQ(summary.saved, 3);
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << job.pathOf(i).escaped();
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

// Kept by its blocks, a photo's information is what it was: exiftool reads the same tags before
// and after, but for the thumbnail, the file's own facts and, when asked, the GPS data. The
// orientation stays, in the photo and in its sidecar.
TEST(SignedPhotoTest, KeptByItsBlocksAPhotoLosesOnlyItsThumbnailAndItsGpsWhenAsked) {
    test::TestHome home;
    const QByteArray photo = phonePhoto();
    const QByteArray sidecar = xmpPacket("<rdf:Description rdf:about=\"\"" + kXmpNamespaces +
                                         " tiff:Orientation=\"6\">\n"
                                         " <exif:GPSLatitude>48,51.4N</exif:GPSLatitude>\n"
                                         "</rdf:Description>\n");
    home.writeFile("before.jpg", photo);
    for (const bool removeLocation : {false, true}) {
        SCOPED_TRACE(removeLocation ? "location removed" : "everything kept");
        // Photo and sidecar are written anew in each round, since the round before changed both.
        // The untouched before.jpg stays as the one to compare with.
        home.writeFile("photo.jpg", photo);
        home.writeFile("photo.jpg.xmp", sidecar);
        SignJob job{.folder = FilePath::fromEscaped(home.path() + "/"),
                    .names = {FilePath::fromEscaped(u"photo.jpg")},
                    .options = {.removeLocation = removeLocation, .keepQuality = true}};
        // A text that draws nothing leaves the file as it is, and one over more than a third of
        // so small a photo is signed in full.
        EXPECT_EQ(signPhotos(job, kDot).blocksKept, 1);
        const std::vector<QJsonObject> found =
            exiftool({home.path() + "/before.jpg", home.path() + "/photo.jpg"});
        ASSERT_EQ(found.size(), 2u);
        QStringList differing;
        // The keys of both files are joined, and value() gives an undefined value for a key that
        // one file lacks. A tag added by the signing therefore counts as a difference just like
        // one lost or altered.
        QStringList keys = found[0].keys() + found[1].keys();
        keys.removeDuplicates();
        for (const QString& key : keys) {
            if (found[0].value(key) == found[1].value(key))
                continue;
            // Facts of the file itself, such as name and date, and the thumbnail may differ in
            // both rounds. The location may differ only when removed, and then also in the
            // Composite group, which exiftool works out from the GPS tags.
            const bool expected =
                key == "SourceFile" || key.startsWith("System:") || key.startsWith("IFD1:") ||
                (removeLocation && (key.startsWith("GPS:") || key.startsWith("XMP-exif:GPS") ||
                                    key.startsWith("Composite:GPS")));
            if (!expected)
                differing << key;
        }
        EXPECT_EQ(differing, QStringList());
        // Shows that the photo had a thumbnail to lose; without this the next check could pass for
        // nothing.
        EXPECT_FALSE(groupsOf(found[0], "IFD1:").isEmpty());
        EXPECT_EQ(groupsOf(found[1], "IFD1:"), QStringList()) << "no thumbnail";
        EXPECT_EQ(groupsOf(found[1], "GPS:").isEmpty(), removeLocation);
        const QByteArray side = test::readFile(home.path() + "/photo.jpg.xmp");
        // Photos kept by their blocks are not turned, so the stored pixels still need orientation
        // 6, and a sidecar reset to 1 would show them lying on their side.
        EXPECT_TRUE(side.contains("tiff:Orientation=\"6\"")) << side.toStdString();
        EXPECT_EQ(side.contains("GPSLatitude"), !removeLocation);
    }
}

TEST(SignedPhotoTest, SidecarsSayWhatThePhotoNowSaysAndNothingElseChanges) {
    test::TestHome home;
    const QByteArray sidecar =
        xmpPacket("<rdf:Description rdf:about=\"\"" + kXmpNamespaces +
                  " tiff:Orientation=\"6\" xmp:Rating=\"4\" tiff:ImageWidth=\"48\">\n"
                  " <exif:GPSLatitude>48,51.4N</exif:GPSLatitude>\n"
                  " <Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
                  "<Iptc4xmpExt:City>Paris</Iptc4xmpExt:City>"
                  "<exif:GPSLongitude>2,21.05E</exif:GPSLongitude></rdf:li></rdf:Bag>"
                  "</Iptc4xmpExt:LocationCreated>\n"
                  "</rdf:Description>\n");
    // The expected text differs from the first in three places: the orientation is 1, and both
    // coordinates are gone, the one at the top level with its line and the one nested in the place
    // record. The city in that record, the rating and the width stay, as the comparison is of the
    // whole file.
    const QByteArray updated =
        xmpPacket("<rdf:Description rdf:about=\"\"" + kXmpNamespaces +
                  " tiff:Orientation=\"1\" xmp:Rating=\"4\" tiff:ImageWidth=\"48\">\n"
                  " <Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
                  "<Iptc4xmpExt:City>Paris</Iptc4xmpExt:City>"
                  "</rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>\n"
                  "</rdf:Description>\n");
    const QByteArray ratingOnly =
        xmpPacket("<rdf:Description rdf:about=\"\"" + kXmpNamespaces + " xmp:Rating=\"1\"/>\n");
    struct Case {
        const char* photo;
        std::vector<std::pair<const char*, QByteArray>> beside;  // and what it holds
        QByteArray after;                                        // the first file's
    };
    // Both ways of naming a sidecar are found, a.jpg.xmp and b.XMP, in either case of the letters.
    // The sidecar c.xmp is left alone because c.CR2 shares its base name. The one beside d.jpg is
    // not closed XML and cannot be edited, and the one beside e.jpg holds nothing that changes.
    const Case cases[] = {
        {"a.jpg", {{"a.jpg.xmp", sidecar}}, updated},
        {"b.JPG", {{"b.XMP", sidecar}}, updated},
        {"c.jpg", {{"c.xmp", sidecar}, {"c.CR2", "a raw file"}}, sidecar},  // the raw file's
        {"d.jpg", {{"d.xmp", "<x:xmpmeta>not closed"}}, "<x:xmpmeta>not closed"},
        {"e.jpg", {{"e.jpg.xmp", ratingOnly}}, ratingOnly},
    };
    SignJob job{.folder = FilePath::fromEscaped(home.path() + "/"),
                .options = {.removeLocation = true, .keepFileDate = true}};
    for (const Case& c : cases) {
        job.names << FilePath::fromNative(c.photo);
        home.writeFile(c.photo, phonePhoto());
        for (const auto& [name, text] : c.beside) {
            home.writeFile(name, text);
            setModified(home.path() + "/" + name, kLongAgo);
        }
    }
    // A second name of a.jpg, passed over in the run, with a sidecar of its own.
    ASSERT_EQ(::link(encodeFileName(home.path() + "/a.jpg").constData(),
                     encodeFileName(home.path() + "/f.jpg").constData()),
              0);
    // As f.jpg is the same file as a.jpg, it must not be signed twice. Its sidecar has a name of
    // its own and still describes the turned picture, so it is updated all the same.
    job.names << FilePath::fromNative("f.jpg");
    home.writeFile("f.jpg.xmp", sidecar);
    const SignSummary summary = signWithADot(job);
    EXPECT_EQ(summary.saved, 5);
    EXPECT_EQ(summary.passedOver, 1);
    EXPECT_EQ(test::readFile(home.path() + "/f.jpg.xmp"), updated);
    // The three are those of a.jpg, b.JPG and f.jpg. Only d.xmp is reported as left alone; c.xmp
    // and e.jpg.xmp needed nothing and are not mentioned.
    EXPECT_EQ(summary.sidecarsUpdated, 3);
    EXPECT_EQ(summary.sidecarsLeftAlone,
              QList<FilePath>{FilePath::fromEscaped(home.path() + "/d.xmp")});
    for (const Case& c : cases) {
        const QString path = home.path() + "/" + c.beside.front().first;
        EXPECT_EQ(test::readFile(path), c.after) << c.photo;
        EXPECT_TRUE(modifiedOf(path) == kLongAgo) << c.photo << ": its date kept";
    }
    EXPECT_EQ(test::readFile(home.path() + "/c.CR2"), "a raw file");
    EXPECT_EQ(metadataLossText(summary),
              "1 sidecar file was left as it was, as it could not be read or written:\n" +
                  home.path() + "/d.xmp");
}

// Pixels turned upright from one orientation and then shown by the orientation that follows the
// turn look as the old pixels looked by the old one, for every pair.
TEST(SidecarOrientationTest, WhatFollowsATurnShowsThePictureAsBefore) {
    // The sides differ as well, so a turn by a quarter gives 2 × 3 and cannot pass for one by a
    // half. The reds run 0, 40, 80 up to 200.
    QImage stored(3, 2, QImage::Format_RGB32);  // every pixel its own colour: no turn hides
    for (int i = 0; i < 6; ++i)
        stored.setPixel(i % 3, i / 3, qRgb(40 * i, 0, 0));
    // All 64 pairs are tried. For example, pixels shown by 8, a quarter anticlockwise, and then
    // turned by 6, a quarter clockwise, must from then on be shown by 3, a half turn, to look as
    // before.
    for (int shown = 1; shown <= 8; ++shown) {
        for (int turnedFrom = 1; turnedFrom <= 8; ++turnedFrom) {
            const int after = orientationAfterTurn(shown, turnedFrom);
            EXPECT_EQ(applyOrientation(applyOrientation(stored, turnedFrom), after),
                      applyOrientation(stored, shown))
                << shown << " after turning from " << turnedFrom << " gave " << after;
        }
    }
    // Only 1 to 8 are orientations; 0 passes through unchanged instead of being mapped to one of
    // them.
    EXPECT_EQ(orientationAfterTurn(0, 6), 0) << "what is no orientation stays as it is";
}

// A sidecar's orientation is its photo manager's rotation of the stored pixels: it follows what
// was done to them, and is never reset to 1 on a photo that was not turned.
TEST(SignedPhotoTest, ASidecarsOrientationFollowsTheTurnOfThePixels) {
    test::TestHome home;
    const auto sidecarSaying = [](const char* orientation) {
        return xmpPacket("<rdf:Description rdf:about=\"\"" + kXmpNamespaces +
                         " tiff:Orientation=\"" + orientation + "\" xmp:Rating=\"2\"/>\n");
    };
    const QByteArray unturned = test::makeJpeg(test::makePhoto(kStored));
    struct Case {
        const char* name;
        QByteArray photo;
        bool keepQuality;
        const char* before;
        const char* after;
    };
    // The turn comes from the photo's Exif and the value from the sidecar, and the two need not
    // agree. In the second row the pixels are turned by 6 while the sidecar says 8, which leaves
    // 3; in the third both say 6, so 1 remains. Without a turn, the first and last rows, 8 stays
    // 8.
    const Case cases[] = {
        {"no Exif orientation", unturned, false, "8", "8"},
        {"turned a quarter clockwise, shown a quarter anticlockwise", phonePhoto(), false, "8",
         "3"},
        {"as the Exif says", phonePhoto(), false, "6", "1"},
        {"kept by its blocks, not turned", phonePhoto(), true, "8", "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home.writeFile("photo.jpg", c.photo);
        home.writeFile("photo.xmp", sidecarSaying(c.before));
        setModified(home.path() + "/photo.xmp", kLongAgo);
        const SignJob job{.folder = FilePath::fromEscaped(home.path() + "/"),
                          .names = {FilePath::fromEscaped(u"photo.jpg")},
                          .options = {.keepQuality = c.keepQuality}};
        const SignSummary summary = signPhotos(job, kDot);
        EXPECT_EQ(summary.saved, 1);
        const bool same = qstrcmp(c.before, c.after) == 0;
        EXPECT_EQ(summary.sidecarsUpdated, same ? 0 : 1);
        EXPECT_EQ(test::readFile(home.path() + "/photo.xmp"), sidecarSaying(c.after));
        // This run does not ask to keep file dates, so writing the sidecar gives it a new one. An
        // old date therefore proves that the file was not written, not even with the same
        // contents.
        EXPECT_EQ(modifiedOf(home.path() + "/photo.xmp") == kLongAgo, same)
            << "a sidecar that needs no change is not touched";
    }
}

}  // namespace
}  // namespace tessoral
