// The header of any photo reaches the metadata reader, and what it read is written into the
// signed photo, with what follows its picture; any sidecar reaches the XMP reader and its edit.
// They must end with metadata or without it, never with a crash, a leak, undefined behaviour or an
// exception; what is written must fit the segments it goes into, and an edited packet must still be
// one, which a second edit leaves as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>

#include "core/photo/photo_metadata.h"
#include "core/photo/xmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessoral;
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const PhotoMetadata metadata = PhotoMetadata::read(input);
    if (metadata.orientation() < 1 || metadata.orientation() > 8)
        std::abort();
    static_cast<void>(metadata.dateTaken());
    static_cast<void>(metadata.jfif());
    // What follows the picture keeps its size through any edit, and its index is rewritten in
    // place or not at all: here over the input's own picture, as over a new one.
    const PictureTrailer& trailer = metadata.trailer();
    if (trailer.bytesFor(true).size() != trailer.bytes().size())
        std::abort();
    QByteArray picture = input.first(input.size() - trailer.bytes().size()).toByteArray();
    const QByteArray before = picture;
    if (!trailer.rewriteIndex(picture.data(), picture.size()) && picture != before)
        std::abort();
    for (const bool removeLocation : {false, true}) {
        const MetadataEdit edit{QSize(4000, 3000), true, removeLocation};
        for (const PhotoMetadata::Segment& segment : metadata.segmentsFor(edit).segments) {
            if (segment.body.size() > 65533)
                std::abort();
        }
        // The same bytes as a sidecar's text.
        if (const std::optional<XmpPacket> packet = XmpPacket::parse(input.toByteArray())) {
            for (const bool dimensions : {false, true}) {
                const XmpEdit xmpEdit = xmpEditFor(edit, dimensions);
                const std::optional<XmpPacket> edited = XmpPacket::parse(packet->edited(xmpEdit));
                if (!edited || edited->edited(xmpEdit) != edited->text())
                    std::abort();
            }
        }
    }
    return 0;
}
