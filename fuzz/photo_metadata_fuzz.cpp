// The header of any photo reaches the metadata reader, and what it read is written into the
// signed photo. Both must end with metadata or without it, never with a crash, a leak, undefined
// behaviour or an exception; and what is written must fit the segments it goes into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArrayView>

#include "core/photo/photo_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessoral;
    const QByteArrayView jpeg(reinterpret_cast<const char*>(data), qsizetype(size));
    const PhotoMetadata metadata = PhotoMetadata::read(jpeg);
    if (metadata.orientation() < 1 || metadata.orientation() > 8)
        std::abort();
    static_cast<void>(metadata.dateTaken());
    for (const bool removeLocation : {false, true}) {
        for (const PhotoMetadata::Segment& segment :
             metadata.segmentsFor(QSize(4000, 3000), removeLocation)) {
            if (segment.body.size() > 65533)
                std::abort();
        }
    }
    return 0;
}
