#include "core/photo/photo_metadata.h"

#include <cstdint>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <string>
#include <utility>

namespace tessoral {

namespace {

constexpr qsizetype kMaxSegmentBody = 65533;
constexpr int kApp1 = 0xE1;
constexpr int kApp13 = 0xED;
constexpr int kComment = 0xFE;
const QByteArrayView kExifHeader("Exif\0\0", 6);
const QByteArrayView kXmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArrayView kPhotoshopHeader("Photoshop 3.0\0", 14);

// Exiv2's XMP toolkit keeps state of its own for the whole process, and photos are read on
// several threads: every use of it goes through this lock. Recursive, because the toolkit takes it
// again through the callback given at its start.
std::recursive_mutex& xmpLock() {
    static std::recursive_mutex lock;
    return lock;
}

void lockXmp(void* lock, bool take) {
    auto& mutex = *static_cast<std::recursive_mutex*>(lock);
    if (take)
        mutex.lock();
    else
        mutex.unlock();
}

// Exiv2 is set up once, before any thread uses it. Its complaints about damaged data are no
// business of the user's: the photo is read without what is damaged.
void startExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmp, &xmpLock());
    });
}

// The metadata blocks of a stream's header, as they are stored.
struct Blocks {
    QByteArrayView exif;  // TIFF data
    QByteArrayView xmp;   // the packet
    QByteArray photoshop;
    QByteArrayView comment;
};

// The blocks in the segments before the first scan. Each is read apart, so that a damaged one
// costs only itself; Exiv2's reader of whole files gives up on everything for one. A segment cut
// short ends the header. The colour profile is libjpeg's to read.
Blocks blocksOf(QByteArrayView jpeg) {
    Blocks blocks;
    if (jpeg.size() < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
        return blocks;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const uchar marker = uchar(jpeg[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)  // start of scan, end of image
            break;
        const qsizetype length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (length < 2 || at + 2 + length > jpeg.size())
            break;
        const QByteArrayView body = jpeg.sliced(at + 4, length - 2);
        // The first of each, as other readers take it; a photo's Photoshop block may go on over
        // several segments.
        if (marker == kApp1 && body.startsWith(kExifHeader) && blocks.exif.isNull())
            blocks.exif = body.sliced(kExifHeader.size());
        else if (marker == kApp1 && body.startsWith(kXmpHeader) && blocks.xmp.isNull())
            blocks.xmp = body.sliced(kXmpHeader.size());
        else if (marker == kApp13 && body.startsWith(kPhotoshopHeader))
            blocks.photoshop += body.sliced(kPhotoshopHeader.size());
        else if (marker == kComment && blocks.comment.isNull())
            blocks.comment = body;
        at += 2 + length;
    }
    return blocks;
}

const Exiv2::byte* bytesOf(QByteArrayView data) {
    return reinterpret_cast<const Exiv2::byte*>(data.data());
}

// The IPTC records of a Photoshop block, which may hold several.
Exiv2::IptcData iptcOf(const QByteArray& photoshop) {
    Exiv2::IptcData iptc;
    QByteArray records;
    const Exiv2::byte* at = bytesOf(photoshop);
    const Exiv2::byte* const end = at + photoshop.size();
    const Exiv2::byte* record = nullptr;
    std::uint32_t header = 0;
    std::uint32_t size = 0;
    while (at < end &&
           Exiv2::Photoshop::locateIptcIrb(at, long(end - at), &record, &header, &size) == 0) {
        records.append(reinterpret_cast<const char*>(record + header), qsizetype(size));
        at = record + header + size + (size & 1);
    }
    if (!records.isEmpty() &&
        Exiv2::IptcParser::decode(iptc, bytesOf(records), std::uint32_t(records.size())) != 0)
        iptc.clear();
    return iptc;
}

// Only a single SHORT from 1 to 8 is an orientation; anything else is read as upright.
int orientationOf(const Exiv2::ExifData& exif) {
    const auto tag = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (tag == exif.end() || tag->typeId() != Exiv2::unsignedShort || tag->count() < 1)
        return 1;
    const long value = tag->toLong(0);
    return value >= 1 && value <= 8 ? int(value) : 1;
}

// "YYYY:MM:DD HH:MM:SS", as the camera's clock showed it: no time zone is known, so none is
// applied.
std::optional<QDateTime> dateOf(const Exiv2::ExifData& exif) {
    const auto tag = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
    if (tag == exif.end())
        return std::nullopt;
    const QString text = QString::fromLatin1(tag->toString());
    const QDate date = QDate::fromString(text.left(10), u"yyyy:MM:dd");
    if (!date.isValid())
        return std::nullopt;
    QTime time;
    if (text.size() >= 19 && text[10] == u' ')
        time = QTime::fromString(text.mid(11, 8), u"HH:mm:ss");
    return QDateTime(date, time.isValid() ? time : QTime(0, 0), Qt::LocalTime);
}

template <typename Data, typename Drop>
void eraseIf(Data& data, Drop drop) {
    for (auto it = data.begin(); it != data.end();) {
        if (drop(it->key()))
            it = data.erase(it);
        else
            ++it;
    }
}

// The Exif for the new picture: upright, of its size, without the old picture's thumbnail.
QByteArray exifFor(const Exiv2::ExifData& original, Exiv2::ByteOrder byteOrder, QSize size,
                   bool removeLocation) {
    Exiv2::ExifData exif = original;
    Exiv2::ExifThumb(exif).erase();
    if (removeLocation) {
        eraseIf(exif, [](const std::string& key) {
            return key.starts_with("Exif.GPSInfo.") || key == "Exif.Image.GPSTag";
        });
    }
    exif["Exif.Image.Orientation"] = std::uint16_t(1);
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t(size.width());
    exif["Exif.Photo.PixelYDimension"] = std::uint32_t(size.height());
    const std::pair<const char*, int> stored[] = {{"Exif.Image.ImageWidth", size.width()},
                                                  {"Exif.Image.ImageLength", size.height()}};
    for (const auto& [key, value] : stored) {
        const auto tag = exif.findKey(Exiv2::ExifKey(key));
        if (tag != exif.end())
            tag->setValue(std::to_string(value));
    }
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, byteOrder, exif);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

QByteArray xmpFor(const Exiv2::XmpData& original, QSize size, bool removeLocation) {
    Exiv2::XmpData xmp = original;
    const auto update = [&](const char* key, const std::string& value) {
        const auto property = xmp.findKey(Exiv2::XmpKey(key));
        if (property != xmp.end())
            property->setValue(value);
    };
    update("Xmp.tiff.Orientation", "1");
    update("Xmp.tiff.ImageWidth", std::to_string(size.width()));
    update("Xmp.tiff.ImageLength", std::to_string(size.height()));
    update("Xmp.exif.PixelXDimension", std::to_string(size.width()));
    update("Xmp.exif.PixelYDimension", std::to_string(size.height()));
    eraseIf(xmp, [&](const std::string& key) {
        return key.starts_with("Xmp.xmp.Thumbnails") ||
               (removeLocation && key.starts_with("Xmp.exif.GPS"));
    });
    std::string packet;
    const std::lock_guard lock(xmpLock());
    if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat) != 0)
        return {};
    return QByteArray::fromStdString(packet);
}

}  // namespace

struct PhotoMetadata::Data {
    int orientation = 1;
    std::optional<QDateTime> dateTaken;
    Exiv2::ByteOrder byteOrder = Exiv2::littleEndian;
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    std::string comment;
    QByteArray icc;
};

PhotoMetadata PhotoMetadata::read(QByteArrayView jpeg, QByteArray iccProfile) {
    startExiv2();
    auto data = std::make_shared<Data>();
    data->icc = std::move(iccProfile);
    const Blocks blocks = blocksOf(jpeg);
    // Each block apart: Exiv2 throws on damage it finds, and allocates for sizes a block claims.
    try {
        if (!blocks.exif.isEmpty()) {
            const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(
                data->exif, bytesOf(blocks.exif), std::uint32_t(blocks.exif.size()));
            if (order == Exiv2::bigEndian)
                data->byteOrder = order;
        }
    } catch (const std::exception&) {
        data->exif.clear();
    }
    try {
        const std::lock_guard lock(xmpLock());
        if (!blocks.xmp.isEmpty() &&
            Exiv2::XmpParser::decode(data->xmp, blocks.xmp.toByteArray().toStdString()) != 0)
            data->xmp.clear();
    } catch (const std::exception&) {
        data->xmp.clear();
    }
    try {
        data->iptc = iptcOf(blocks.photoshop);
    } catch (const std::exception&) {
        data->iptc.clear();
    }
    data->comment = blocks.comment.toByteArray().toStdString();
    data->orientation = orientationOf(data->exif);
    data->dateTaken = dateOf(data->exif);
    PhotoMetadata metadata;
    metadata.data_ = std::move(data);
    return metadata;
}

int PhotoMetadata::orientation() const {
    return data_ ? data_->orientation : 1;
}

std::optional<QDateTime> PhotoMetadata::dateTaken() const {
    return data_ ? data_->dateTaken : std::nullopt;
}

const QByteArray& PhotoMetadata::iccProfile() const {
    static const QByteArray none;
    return data_ ? data_->icc : none;
}

std::vector<PhotoMetadata::Segment> PhotoMetadata::segmentsFor(QSize size,
                                                               bool removeLocation) const {
    std::vector<Segment> segments;
    if (!data_)
        return segments;
    const Data& data = *data_;
    const auto add = [&](int marker, QByteArrayView header, const QByteArray& body) {
        if (!body.isEmpty() && header.size() + body.size() <= kMaxSegmentBody)
            segments.push_back({marker, header.toByteArray() + body});
    };
    startExiv2();
    // Each block on its own: one that Exiv2 cannot write does not take the others with it.
    try {
        if (!data.exif.empty())
            add(kApp1, kExifHeader, exifFor(data.exif, data.byteOrder, size, removeLocation));
    } catch (const std::exception&) {
    }
    try {
        if (!data.xmp.empty())
            add(kApp1, kXmpHeader, xmpFor(data.xmp, size, removeLocation));
    } catch (const std::exception&) {
    }
    try {
        if (!data.iptc.empty()) {
            const Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, data.iptc);
            add(kApp13, kPhotoshopHeader,
                QByteArray(reinterpret_cast<const char*>(irb.pData_), qsizetype(irb.size_)));
        }
    } catch (const std::exception&) {
    }
    add(kComment, {}, QByteArray::fromStdString(data.comment));
    return segments;
}

}  // namespace tessoral
