/*
 * Loads a photo's compressed bytes, replacing those held only after the whole read succeeded.
 */
#include "stamping/jpeg_codec.h"

#include <QFile>

#include "shell/app_error.h"

namespace tessoral {

JpegCodec::JpegCodec() = default;
JpegCodec::~JpegCodec() = default;

void JpegCodec::loadFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    // readAll reports no failure itself; a partial read shows only in the error state.
    if (file.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    compressed_ = std::move(bytes);
}

}  // namespace tessoral
