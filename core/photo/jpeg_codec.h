#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QImage>
#include <QString>

#include "core/app_error.h"
#include "core/files/atomic_file.h"
#include "core/photo/bitmap_pool.h"
#include "core/photo/block_stamp.h"
#include "core/photo/jpeg_buffer.h"
#include "core/photo/jpeg_limits.h"
#include "core/photo/photo_metadata.h"
#include "core/stamp/stamped_image.h"

namespace tessoral {

// The coefficient arrays of encodeBlocks, kept from photo to photo.
struct CoefficientMemory;
struct CoefficientMemoryFree {
    void operator()(CoefficientMemory* memory) const;
};

// How a photo is encoded, beyond its picture.
struct EncodeOptions {
    bool removeLocation = false;  // the GPS data is left out
};

// The JPEG image object: holds one compressed photo in memory, decodes it at full size and
// encodes a stamped picture as a new stream. Its large buffers live from photo to photo.
//
// libjpeg reports errors by calling an exit routine that must not return. Ours jumps back with
// longjmp to a frame that holds no C++ object, so no destructor is ever skipped; the failure is
// then thrown as an AppError from ordinary C++ code. No exception crosses libjpeg's C frames.
class JpegCodec {
public:
    // Decoded pictures come from `pool`, or from a pool of the codec's own.
    JpegCodec() : JpegCodec(std::make_shared<BitmapPool>()) {}
    explicit JpegCodec(std::shared_ptr<BitmapPool> pool) : pool_(std::move(pool)) {}
    JpegCodec(const JpegCodec&) = delete;
    JpegCodec& operator=(const JpegCodec&) = delete;

    // Reads the whole file into memory and parses its header, by the path's own bytes. Throws
    // AppError naming the path as FilePath::display shows it: "Cannot open file: <reason>.", or
    // what is wrong with the stream in plain words
    // ("This is not a JPEG file.", "The file is empty.") with libjpeg's code.
    void loadFromFile(const FilePath& path);
    void loadFromData(QByteArray bytes);

    // Whether the loaded stream has more than one scan; the encoder then writes progressive.
    bool progressive() const { return progressive_; }
    // The loaded stream's picture size as stored, before any turn.
    QSize storedSize() const { return storedSize_; }
    // The Exif orientation of the loaded stream (1 to 8).
    int orientation() const { return orientation_; }
    // What the loaded stream says of the photo, carried into the streams encoded from it.
    const PhotoMetadata& metadata() const { return metadata_; }

    // Decodes the loaded photo at full size into `bitmap`, turned upright: colour and CMYK
    // photos as RGB32, grayscale ones as 8-bit with a palette of 236 grays. `bitmap` is left as it
    // was when decoding fails. The picture's memory comes from the codec's pool, where the
    // previous picture's goes back once no copy of it is left. A photo beyond kMaxPixels,
    // kMaxScans or kMaxScanPasses is refused before its memory is taken. A stop requested through
    // `stop` ends the decode within a few rows with DecodeAbandoned.
    void decodeInto(QImage& bitmap, std::stop_token stop = {});
    // Whether the last decodeInto or encodeBlocks found part of the picture missing from the stream
    // (its data ending early, a bad Huffman code, a marker inside the data), which it decoded as
    // grey or noise: the error that refuses such a photo, "The photo is damaged: <how>.". As
    // libjpeg tells them: libjpeg-turbo's fast Huffman path, taken while more than a few kilobytes
    // of the scan are ahead, decodes a bad code as zero without a warning.
    std::optional<AppError> damage() const;
    // A quick, rougher decode of the loaded photo at an eighth, a quarter or half its size, the
    // smallest that still covers a picture of it fitted into `box`; upright and RGB32. Null when
    // no such reduction saves much: the photo is less than four times the box's size, or
    // progressive.
    QImage decodeSketch(QSize box, std::stop_token stop = {});
    const std::shared_ptr<BitmapPool>& bitmapPool() const { return pool_; }

    // All the codec knows of the photo loaded last but its stream.
    struct Loaded {
        FilePath path;  // empty when loaded from memory
        FileIdentity identity;
        bool progressive = false;
        QSize storedSize;
        int orientation = 1;
        std::optional<QDateTime> dateTaken;  // the Exif DateTimeOriginal, as recorded
        PhotoMetadata metadata;
    };
    Loaded loaded() const {
        return Loaded{loadedPath_,  loadedIdentity_, progressive_, storedSize_,
                      orientation_, dateTaken_,      metadata_};
    }
    // Takes the picture to encode; the loaded stream is dropped, the progressive flag and the
    // metadata stay.
    void assign(const StampedImage& picture);
    // Encodes the assigned picture in memory (quality 90, 4:2:0, JFIF first, with the photo's
    // JFIF version and resolution) with the loaded photo's metadata (see
    // PhotoMetadata::segmentsFor; its colour profile where the picture is in its colour space),
    // without its GPS data when `options` say so, and lets go of the picture. What followed the
    // photo's picture follows the new one, byte for byte (see PictureTrailer).
    void encode(const EncodeOptions& options = {});
    // The loaded photo's size upright, as decodeInto gives it.
    QSize uprightSize() const { return orientation_ >= 5 ? storedSize_.transposed() : storedSize_; }
    // Stamps the loaded photo by re-encoding only the blocks of whole MCUs that the stamp
    // changes, with the photo's own quantization tables and sampling, and copying every other
    // block as it was: the new stream keeps the photo's baseline or progressive coding, its
    // orientation (the picture is not turned), its colour profile and JFIF header, and the
    // metadata encode carries, but for the orientation, which stays. A grey photo stays grey, the
    // stamp in the greys of its colours. With `sketch`, the photo upright at an eighth of its
    // size, from its blocks' averages, unstamped. Returns why the photo cannot be stamped so,
    // with the codec left as it was. Throws AppError as decodeInto does, and a photo found
    // damaged on the way (see damage()) with the error damage() gives, nothing encoded.
    BlockFallback encodeBlocks(const BlockStamp& stamp, const EncodeOptions& options = {},
                               QImage* sketch = nullptr);

    // The metadata blocks the last encode could not carry (MetadataBlock flags).
    unsigned leftOut() const { return leftOut_; }

    // The stream held now: the loaded file, or the last encoded picture.
    QByteArrayView data() const;

private:
    // The loaded photo decoded at 1/`denominator` of its size, upright.
    // With `damage`, the first warning of damage the decode met goes there, 0 when none.
    QImage decode(int denominator, std::stop_token stop, int* damage = nullptr);
    // Parses the header of `bytes` and takes them as the loaded stream; `bytes` gets the old one.
    void take(QByteArray& bytes);
    // Puts what followed the photo's picture after the new one just encoded, and points the
    // multi-picture index at it again (or says it is left out).
    void appendTrailer(bool removeLocation);

    std::shared_ptr<BitmapPool> pool_;
    QByteArray input_;      // emptied, not freed, between photos
    QByteArray nextInput_;  // where the next file is read to
    FilePath loadedPath_;
    FileIdentity loadedIdentity_;
    bool progressive_ = false;
    QSize storedSize_;
    int orientation_ = 1;
    std::optional<QDateTime> dateTaken_;
    PhotoMetadata metadata_;
    StampedImage picture_;
    JpegBuffer output_;
    bool holdsEncoded_ = false;
    int damage_ = 0;  // libjpeg's warning, as the last decodeInto found it
    unsigned leftOut_ = 0;
    std::unique_ptr<CoefficientMemory, CoefficientMemoryFree> coefficients_;
};

}  // namespace tessoral
