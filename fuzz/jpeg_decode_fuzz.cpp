// Any file under a ".jpg" name reaches the codec. It must end with a picture or an AppError,
// never a crash, a leak or undefined behaviour. Pictures above 4 megapixels are skipped only to
// keep each run short: the codec's own size limit is tested by the unit tests.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QImage>

#include "core/app_error.h"
#include "core/photo/jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessoral;
    JpegCodec codec;
    try {
        codec.loadFromData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        if (qint64(codec.storedSize().width()) * codec.storedSize().height() > 4'000'000)
            return 0;
        QImage picture;
        codec.decodeInto(picture);
        codec.assign(StampedImage(picture));
        codec.encode();
    } catch (const AppError&) {
    }
    return 0;
}
