#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QImage>
#include <QString>

#include "core/app_error.h"
#include "core/files/atomic_file.h"
#include "core/photo/block_stamp.h"
#include "core/photo/photo_metadata.h"
#include "core/stamp/stamped_image.h"

namespace tessoral {

// The coefficient arrays of encodeBlocks, kept from photo to photo.
struct CoefficientMemory;
struct CoefficientMemoryFree {
    void operator()(CoefficientMemory* memory) const;
};

// Thrown by a decode whose stop token was triggered: nobody wants the picture any more.
struct DecodeAbandoned {};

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

// Memory for decoded photos, kept from photo to photo so that the kernel maps a block's pages
// once rather than once a photo, whatever sizes the photos come in. A block comes back when the
// last copy of the picture over it is gone, on whichever thread that happens, so codecs on several
// threads may share a pool. Held by a shared_ptr, which the pictures it gives out keep alive.
class BitmapPool : public std::enable_shared_from_this<BitmapPool> {
public:
    // A picture of `size` and `format` (RGB32 or Indexed8) over the smallest free block that holds
    // it. When none does, the free blocks go, being too small for the photos to come as well, and
    // a new one is made as large as the largest picture asked for since the last trim, so that a
    // series of mixed sizes soon settles on blocks that fit them all. Null when memory runs out.
    QImage take(QSize size, QImage::Format format);
    // Lets go of the free blocks, and of the size new ones were made to.
    void trim();
    // Blocks under a picture now, and the most there were at once.
    int inUse() const;
    int mostInUse() const;

private:
    // Pages mapped for the block alone, huge ones where the kernel allows: the first touch of a
    // small page costs about as much as decoding into it, that of a huge one next to nothing.
    class Block {
    public:
        Block() = default;
        Block(Block&& other) noexcept;
        Block& operator=(Block&& other) noexcept;
        ~Block();
        // Empty when memory runs out.
        static Block map(std::size_t capacity);

        uchar* bytes() const { return bytes_; }
        std::size_t capacity() const { return capacity_; }

    private:
        uchar* bytes_ = nullptr;
        std::size_t capacity_ = 0;
    };
    struct Lease;
    static void giveBack(void* lease);

    mutable std::mutex mutex_;
    std::vector<Block> free_;
    std::size_t largest_ = 0;
    int inUse_ = 0;
    int mostInUse_ = 0;
};

// How a photo is encoded and saved, beyond its picture.
struct EncodeOptions {
    bool removeLocation = false;  // the GPS data is left out
};
struct SaveOptions {
    bool keepFileDate = false;  // the file keeps the modification time it had when loaded
    bool keepInTrash = false;   // the original goes to the Trash first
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
    // Takes over a photo that another codec loaded and decoded, on another thread say, so that
    // this one encodes and saves it as if it had loaded it. The stream held now is dropped.
    void adopt(const Loaded& photo);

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

    // Writes the stream held now over the file at `path`, losing nothing whatever goes wrong:
    // see replaceFileContents. A file changed by another program since it was loaded is refused.
    // The file is given the time of writing, or with `options.keepFileDate` the modification time
    // it had when it was loaded; with `options.keepInTrash` the original goes to the Trash first.
    // Returns the file the name holds now.
    FileIdentity saveToFile(const FilePath& path, const SaveOptions& options = {}) const;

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
