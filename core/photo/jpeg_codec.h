#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

#include "core/files/atomic_file.h"
#include "core/stamp/stamped_image.h"

namespace tessoral {

// Memory an encoded stream is collected in. libjpeg's destination grows it with realloc, so it is
// malloc'd; it is kept from photo to photo, so that a series of photos allocates it about once.
struct JpegBuffer {
    struct Free {
        void operator()(unsigned char* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<unsigned char, Free> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;  // of the last stream
};

// The JPEG image object: holds one compressed photo in memory, decodes it at full size and
// encodes a stamped picture as a new stream. Its large buffers live from photo to photo.
//
// libjpeg reports errors by calling an exit routine that must not return. Ours jumps back with
// longjmp to a frame that holds no C++ object, so no destructor is ever skipped; the failure is
// then thrown as an AppError from ordinary C++ code. No exception crosses libjpeg's C frames.
class JpegCodec {
public:
    // No camera comes near this; a header that claims more is refused before a pixel is decoded.
    static constexpr qint64 kMaxPixels = 300'000'000;
    // Real progressive files have a dozen scans; thousands are a way to make decoding endless.
    static constexpr int kMaxScans = 500;
    // A scan passes over every block of the components it holds, at a cost per block that hardly
    // depends on the data: one EOB run of a few bits covers 32767 blocks. So the scans may pass
    // over the picture's blocks this many times on average, which bounds the work per pixel.
    // libjpeg's own progression passes 6 times at most (luma 6, chroma 4) and other encoders stay
    // near that; 16 leaves a wide margin yet keeps a hostile file within a few normal decodes.
    static constexpr int kMaxScanPasses = 16;

    JpegCodec() = default;
    JpegCodec(const JpegCodec&) = delete;
    JpegCodec& operator=(const JpegCodec&) = delete;

    // Reads the whole file into memory and parses its header. The path may carry a name's bytes
    // that are not UTF-8 (see native_name.h). Throws AppError: "Cannot open file "<path>".
    // <reason>", the path as displayFileName shows it, or "JPEG error #<code>".
    void loadFromFile(const QString& path);
    void loadFromData(QByteArray bytes);

    // Whether the loaded stream has more than one scan; the encoder then writes progressive.
    bool progressive() const { return progressive_; }
    // The loaded stream's picture size as stored, before any turn.
    QSize storedSize() const { return storedSize_; }
    // The Exif orientation of the loaded stream (1 to 8).
    int orientation() const { return orientation_; }

    // Decodes the loaded photo at full size into `bitmap`, turned upright: colour and CMYK
    // photos as RGB32, grayscale ones as 8-bit with a palette of 236 grays. `bitmap` is left as it
    // was when decoding fails. The previous picture's memory is reused when it can be. A photo
    // beyond kMaxPixels, kMaxScans or kMaxScanPasses is refused before its memory is taken.
    void decodeInto(QImage& bitmap);

    // Takes the picture to encode; the loaded stream is dropped, the progressive flag stays.
    void assign(const StampedImage& picture);
    // Encodes the assigned picture in memory (quality 90, 4:2:0, JFIF, no other markers) and lets
    // go of the picture.
    void encode();

    // Writes the stream held now over the file at `path`, losing nothing whatever goes wrong:
    // see replaceFileContents. A file changed by another program since it was loaded is refused.
    void saveToFile(const QString& path) const;

    // The stream held now: the loaded file, or the last encoded picture.
    QByteArrayView data() const;

private:
    QByteArray input_;
    QString loadedPath_;
    FileIdentity loadedIdentity_;
    bool progressive_ = false;
    QSize storedSize_;
    int orientation_ = 1;
    QImage spare_;  // the decode target, swapped with the caller's picture on success
    StampedImage picture_;
    JpegBuffer output_;
    bool holdsEncoded_ = false;
};

}  // namespace tessoral
