#pragma once

#include <functional>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace tessoral {

// A stamp put on a photo by re-encoding only the blocks under it (JpegCodec::encodeBlocks).
struct BlockStamp {
    // Every pixel the stamp may change, on the upright photo.
    QRect ink;
    // Stamps a picture of part of the upright photo whose top-left corner is at `origin`.
    std::function<void(QImage& region, QPoint origin)> draw;
};

// Why a photo could not keep its blocks and was encoded in full after all.
enum class BlockFallback {
    None,
    Arithmetic,  // arithmetic coding, which the new stream could not keep
    Precision,   // other than 8 bits a sample, or the lossless process
    Colour,      // CMYK, YCCK or another kind of colour than grey, YCbCr or RGB
    LargeStamp,  // the stamp's blocks cover more than a third of the picture
};
inline constexpr int kBlockFallbackKinds = 4;

// The stamp's blocks may cover this share of the picture at most: beyond it, re-encoding them
// saves little and a full encode is as good.
inline constexpr double kMaxBlockShare = 1.0 / 3.0;

// The orientation that turns a picture upright by Exif `orientation` (1 to 8) back as stored.
int inverseOrientation(int orientation);

// `rect` of the upright picture of a photo stored as `stored` with Exif `orientation`, on the
// stored picture; and back.
QRect uprightToStored(QRect rect, QSize stored, int orientation);
QRect storedToUpright(QRect rect, QSize stored, int orientation);

// `rect` widened to whole cells of `cell` (a JPEG stream's MCU), within a picture of `size`.
QRect alignedTo(QRect rect, QSize cell, QSize size);

}  // namespace tessoral
