#include "core/photo/exif_orientation.h"

#include <cstdint>
#include <optional>

#include <QTransform>

namespace tessoral {

namespace {

class TiffReader {
public:
    TiffReader(QByteArrayView data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}

    std::optional<std::uint16_t> u16(qsizetype at) const {
        if (at < 0 || at + 2 > data_.size())
            return std::nullopt;
        const auto b0 = static_cast<std::uint8_t>(data_[at]);
        const auto b1 = static_cast<std::uint8_t>(data_[at + 1]);
        return static_cast<std::uint16_t>(bigEndian_ ? (b0 << 8) | b1 : (b1 << 8) | b0);
    }

    std::optional<std::uint32_t> u32(qsizetype at) const {
        const auto hi = u16(bigEndian_ ? at : at + 2);
        const auto lo = u16(bigEndian_ ? at + 2 : at);
        if (!hi || !lo)
            return std::nullopt;
        return (std::uint32_t(*hi) << 16) | *lo;
    }

private:
    QByteArrayView data_;
    bool bigEndian_;
};

int orientationFromTiff(QByteArrayView tiff) {
    if (tiff.size() < 8)
        return 1;
    bool bigEndian;
    if (tiff.startsWith("II"))
        bigEndian = false;
    else if (tiff.startsWith("MM"))
        bigEndian = true;
    else
        return 1;
    const TiffReader in(tiff, bigEndian);
    if (in.u16(2) != 42)
        return 1;
    const auto ifd = in.u32(4);
    if (!ifd)
        return 1;
    const auto count = in.u16(*ifd);
    if (!count)
        return 1;
    for (int i = 0; i < *count; ++i) {
        const qsizetype entry = qsizetype(*ifd) + 2 + 12 * i;
        const auto tag = in.u16(entry);
        if (!tag)
            return 1;
        if (*tag != 0x0112)
            continue;
        const auto type = in.u16(entry + 2);
        const auto value = in.u16(entry + 8);
        if (type != 3 || !value || *value < 1 || *value > 8)  // SHORT, 1..8
            return 1;
        return *value;
    }
    return 1;
}

}  // namespace

int exifOrientation(QByteArrayView jpeg) {
    if (jpeg.size() < 4 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
        return 1;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size()) {
        if (uchar(jpeg[at]) != 0xFF)
            return 1;
        const uchar marker = uchar(jpeg[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)  // start of scan, end of image
            return 1;
        const qsizetype length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (length < 2 || at + 2 + length > jpeg.size())
            return 1;
        const QByteArrayView body = jpeg.sliced(at + 4, length - 2);
        if (marker == 0xE1 && body.startsWith(QByteArrayView("Exif\0\0", 6)))
            return orientationFromTiff(body.sliced(6));
        at += 2 + length;
    }
    return 1;
}

QImage applyOrientation(QImage image, int orientation) {
    switch (orientation) {
        case 2:
            return std::move(image).mirrored(true, false);
        case 3:
            return std::move(image).mirrored(true, true);
        case 4:
            return std::move(image).mirrored(false, true);
        case 5:  // transpose: mirrored, then a quarter turn anticlockwise
            return image.mirrored(true, false).transformed(QTransform().rotate(270));
        case 6:
            return image.transformed(QTransform().rotate(90));
        case 7:  // transverse: mirrored, then a quarter turn clockwise
            return image.mirrored(true, false).transformed(QTransform().rotate(90));
        case 8:
            return image.transformed(QTransform().rotate(270));
        default:
            return image;
    }
}

}  // namespace tessoral
