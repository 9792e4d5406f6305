#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QSize>

namespace tessoral {

// What a photo says of itself beside its pixels: its Exif, XMP and IPTC data, its comment and,
// given by the decoder, its colour profile. Read once when the photo is loaded, and written into
// every stream made of it. Damaged or hostile data is never an error: what cannot be read is
// left out, and the photo is still a photo. Copies share the data.
class PhotoMetadata {
public:
    // One segment of a JPEG stream's header: its marker (0xE1 for APP1, 0xFE for COM ...) and its
    // body without the length bytes, never longer than a segment can hold.
    struct Segment {
        int marker = 0;
        QByteArray body;
    };

    // Nothing known: orientation 1, no date, nothing to carry.
    PhotoMetadata() = default;
    // The metadata in the header of the JPEG stream `jpeg`. `iccProfile` is the profile to carry,
    // empty when there is none or it does not describe the pictures the encoder writes.
    static PhotoMetadata read(QByteArrayView jpeg, QByteArray iccProfile = {});

    // The Exif orientation (1 to 8); 1 when there is none or it cannot be trusted.
    int orientation() const;
    // The Exif DateTimeOriginal as the camera recorded it, in its local time and unconverted; at
    // midnight when only the date is there. None when it is missing or not a date.
    std::optional<QDateTime> dateTaken() const;
    const QByteArray& iccProfile() const;

    // The segments a new stream carries for an upright picture of `size` (all but the colour
    // profile, which the encoder writes itself): the Exif with orientation 1, the new pixel
    // dimensions and no thumbnail, the XMP likewise, the IPTC and the comment. With
    // `removeLocation` the GPS data stays behind. A block that does not fit in one segment is
    // left out.
    std::vector<Segment> segmentsFor(QSize size, bool removeLocation) const;

private:
    struct Data;
    std::shared_ptr<const Data> data_;
};

}  // namespace tessoral
