#include "core/run/sign_run.h"

#include <new>

#include <QImage>

#include "core/files/native_name.h"
#include "core/photo/jpeg_codec.h"
#include "core/stamp/stamped_image.h"

namespace tessoral {

namespace {

// Runs one stretch of a photo's road; a lack of memory on the way is told in the program's words,
// not the library's.
template <typename Step>
void onPhotoRoad(const QString& path, Step&& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        throw AppError(notEnoughMemoryFor(displayFileName(path)));
    }
}

}  // namespace

void readPhoto(JpegCodec& codec, const QString& path, QImage& bitmap) {
    onPhotoRoad(path, [&] {
        codec.loadFromFile(path);
        codec.decodeInto(bitmap);
    });
}

SignSummary runSign(const SignJob& job, JpegCodec& codec, QImage& workBitmap,
                    const SignSteps& steps) {
    SignSummary summary;
    const int count = int(job.names.size());
    for (int i = 0; i < count; ++i) {
        if (!steps.isChecked(i))
            continue;
        const QString path = job.pathOf(i);
        if (!isFile(path)) {  // follows links, as opening it would
            ++summary.missing;
            continue;
        }
        try {
            steps.yield();
            readPhoto(codec, path, workBitmap);
            onPhotoRoad(path, [&] {
                steps.stamp(i);
                steps.yield();
                codec.assign(steps.stamped());
                codec.encode();
            });
            codec.saveToFile(path);
        } catch (const AppError& error) {
            throw SignRunError(i, error.message());
        }
        ++summary.saved;
        if (steps.progress)
            steps.progress(SignProgress{i, summary.saved});
    }
    return summary;
}

}  // namespace tessoral
