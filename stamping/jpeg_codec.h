#pragma once

#include <QByteArray>
#include <QString>

namespace tessoral {

// The JPEG image object: holds one compressed photo in memory, decodes it and encodes the
// stamped result.
class JpegCodec {
public:
    JpegCodec();
    ~JpegCodec();
    JpegCodec(const JpegCodec&) = delete;
    JpegCodec& operator=(const JpegCodec&) = delete;

    // Reads the whole file into memory. Throws AppError
    // "Cannot open file "<path>". <reason>" when it cannot be read.
    void loadFromFile(const QString& path);

    const QByteArray& compressed() const { return compressed_; }

private:
    QByteArray compressed_;
};

}  // namespace tessoral
