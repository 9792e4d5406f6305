#pragma once

// The stamp put on a photo's own blocks, for JpegCodec::encodeBlocks. For the files of core/photo
// only: it holds libjpeg's objects.

#include <QByteArray>
#include <QImage>
#include <QRect>

#include "core/photo/block_stamp.h"
#include "core/photo/jpeg_buffer.h"
#include "core/photo/jpeg_glue.h"
#include "core/photo/photo_metadata.h"

namespace tessoral {

// Reads a photo's stream as coefficients, decodes the MCUs a stamp may touch as a stream of their
// own, stamps them, quantizes the blocks it changed with the photo's own tables and sampling, puts
// them in place and writes every block again. Its coefficient arrays are in `memory`, whose
// blocks go back to the pool with the encoder.
class BlockEncoder {
public:
    // Reads the header of `stream`, a photo with Exif `orientation`; both must outlive the encoder.
    BlockEncoder(const QByteArray& stream, int orientation, CoefficientMemory& memory);
    ~BlockEncoder();
    BlockEncoder(const BlockEncoder&) = delete;
    BlockEncoder& operator=(const BlockEncoder&) = delete;

    // Why the photo's blocks cannot be kept under a stamp that may draw on `ink` of the upright
    // photo, or BlockFallback::None. Throws AppError for a photo beyond kMaxPixels.
    BlockFallback fallbackFor(QRect ink);
    // Reads every block of the photo; the first warning of damage, 0 when none.
    int readBlocks();
    // The photo as stored at an eighth of its size, from the average of each block: what the
    // blocks hold at no cost beyond reading them.
    QImage blockAverages();
    // Draws `stamp` on the blocks within its reach and keeps those it changed.
    void stamp(const BlockStamp& stamp);
    // Writes every block into `output` in the photo's coding, baseline or progressive, with the
    // photo's JFIF header, `metadata` and colour profile.
    void write(JpegBuffer& output, const PhotoMetadata::Written& metadata, bool progressive);

private:
    // Encodes a picture of `size` with the photo's own tables and sampling into region_ (`fill`
    // gives it its data between the parameters and the end), then opens that stream through
    // `read`.
    template <typename Fill, typename Read>
    void throughRegion(QSize size, Fill&& fill, Read&& read);
    // The stored picture within reach_, decoded from its blocks alone.
    QImage decodeReach();
    // Quantizes `pixels`, the stamped picture of the MCUs `changed`, into the photo's blocks.
    void putBack(QRect changed, const QImage& pixels);

    const QByteArray& stream_;
    const int orientation_;
    CoefficientMemory& memory_;
    Decompressor decompressor_;
    jpeg_decompress_struct& src_;
    bool grey_ = false;
    QSize stored_;
    QRect reach_;  // the MCUs where the stamp may draw, stored
    jvirt_barray_ptr* arrays_ = nullptr;
    JpegBuffer region_;
};

}  // namespace tessoral
