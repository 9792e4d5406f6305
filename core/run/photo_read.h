#pragma once

#include <optional>

#include <QImage>

#include "core/app_error.h"
#include "core/files/file_errors.h"
#include "core/files/native_name.h"
#include "core/photo/jpeg_codec.h"
#include "core/run/run_error.h"

namespace tessoral {

// Reads the photo at `path` into `codec` and decodes it at full size into `bitmap`. Throws
// AppError naming the photo and saying it is left unchanged, also when memory runs out on the way
// and when the photo is damaged (see JpegCodec::damage): such a photo is never signed.
void readPhoto(JpegCodec& codec, const FilePath& path, QImage& bitmap);

// Runs `step`, which reads the photo at `path` with `codec`, and refuses a photo found damaged.
template <typename Step>
void onPhotoRead(JpegCodec& codec, const FilePath& path, Step&& step) {
    try {
        onPhotoRoad(path, step);
        // Signed, the grey or noise where the data is missing would pass for the photo.
        if (const std::optional<AppError> damage = codec.damage())
            throw *damage;
    } catch (const AppError& error) {
        throw error.withPath(path.display()).withOutcome(photoLeftUnchanged());
    }
}

}  // namespace tessoral
