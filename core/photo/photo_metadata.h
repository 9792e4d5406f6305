#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QSize>

#include "core/photo/exif_block.h"
#include "core/photo/picture_trailer.h"
#include "core/photo/shot_facts.h"

namespace tessoral {

struct XmpEdit;

// What a new picture makes wrong in the metadata of the photo it was made from.
struct MetadataEdit {
    QSize size;           // the new picture's, as stored
    bool upright = true;  // its pixels were turned upright: the orientation becomes 1
    bool removeLocation = false;
};

// The blocks of metadata, as the user is told of one that could not be kept.
enum MetadataBlock : unsigned {
    kExifBlock = 1,
    kXmpBlock = 2,
    kExtendedXmpBlock = 4,
    kPhotoshopBlock = 8,  // the IPTC data and other Photoshop records
    // The multi-picture index, where it names pictures a new stream cannot point at (see
    // PictureTrailer::Index::LeftOut): the original is the only file that keeps it right.
    kPictureIndex = 16,
};

// The edit of an XMP packet, in the photo or in a sidecar, for `edit`. `dimensions` false leaves
// the pixel dimensions and the thumbnail alone, as a sidecar describes the photo rather than one
// stream of it.
XmpEdit xmpEditFor(const MetadataEdit& edit, bool dimensions);

// What a photo says of itself beside its pixels, read once when the photo is loaded and written
// into every stream made of it. Blocks are carried as they were read, byte for byte, but for the
// few values a new picture makes wrong; what describes the old stream's coding or layout is left
// behind. Damaged or hostile data is never an error: what cannot be read is left out, and said
// so. Copies share the data.
class PhotoMetadata {
public:
    // One segment of a JPEG stream's header: its marker (0xE1 for APP1, 0xFE for COM ...) and its
    // body without the length bytes, never longer than a segment can hold.
    struct Segment {
        int marker = 0;
        QByteArray body;
    };

    // The JFIF header of a new stream.
    struct Jfif {
        int major = 1;
        int minor = 1;
        Resolution resolution;
    };

    // What a new stream carries.
    struct Written {
        std::vector<Segment> segments;
        // Where among them the colour profile goes, which the encoder writes itself.
        std::size_t profileAt = 0;
        // The blocks that could not be carried (MetadataBlock flags): unreadable, or too large for
        // a segment.
        unsigned leftOut = 0;
    };

    // Nothing known: orientation 1, no date, nothing to carry.
    PhotoMetadata() = default;
    // The metadata in the header of the JPEG stream `jpeg`. `iccProfile` is the profile to carry,
    // empty when there is none or it does not describe the pictures the encoder writes.
    static PhotoMetadata read(QByteArrayView jpeg, QByteArray iccProfile = {});

    // The Exif orientation (1 to 8); 1 when there is none or it cannot be trusted.
    int orientation() const;
    // When the photo was taken, as its camera or editor recorded it, in its local time and
    // unconverted; at midnight when only the date is there. In the order cameras and editors
    // fill them in: Exif DateTimeOriginal, XMP exif:DateTimeOriginal or photoshop:DateCreated,
    // Exif DateTimeDigitized, XMP xmp:CreateDate, IPTC DateCreated and TimeCreated. None when
    // none of them is a date.
    std::optional<QDateTime> dateTaken() const;
    // The camera, lens, exposure and owner the photo names.
    const ShotFacts& shot() const;
    const QByteArray& iccProfile() const;
    // The photo's JFIF version and resolution; without a JFIF header, its Exif resolution.
    Jfif jfif() const;
    // What follows the photo's picture in its file.
    const PictureTrailer& trailer() const;

    // The segments for a new stream of the photo, in the order the photo had them: the Exif, the
    // XMP (extended XMP included) edited as `edit` asks, and without thumbnails; the Photoshop
    // records without their thumbnail; comments and other application blocks as they were; the
    // multi-picture index as it was, for PictureTrailer::rewriteIndex, where it can be kept true.
    // Left behind: the JFIF and its extension (the encoder writes its own) and Adobe's colour
    // transform, which describe the old stream. An XMP packet that is no XML is kept as it is
    // where none of the names the edit would change is in its bytes, and left out otherwise.
    Written segmentsFor(const MetadataEdit& edit) const;

private:
    struct Data;
    std::shared_ptr<const Data> data_;
};

}  // namespace tessoral
