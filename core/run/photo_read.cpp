/*
 * Loads a photo and decodes it within onPhotoRead, which then checks for damage.
 */
#include "core/run/photo_read.h"

namespace tessoral {

void readPhoto(JpegCodec& codec, const FilePath& path, QImage& bitmap) {
    onPhotoRead(codec, path, [&] {
        codec.loadFromFile(path);
        codec.decodeInto(bitmap);
    });
}

}  // namespace tessoral
