#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tessoral {

// The six places of the signature, numbered as their radio buttons.
enum class Placement {
    TopCentre = 1,
    TopLeft = 2,
    TopRight = 3,
    BottomCentre = 4,
    BottomLeft = 5,
    BottomRight = 6,
};

struct SignatureLayout {
    int estimatedWidth;  // b: the text's reference width scaled to the size
    int rowFactor;       // r: the size in reference heights, rounded
    QPoint topLeft;      // the text cell's top-left corner in photo pixels
};

// Where a text goes on a photo. `size` is the cell height in photo pixels; `extent` is the text's
// advance width and cell height measured in the reference font, which is 11 pixels high: the
// measure is scaled by size / 11 rather than taken again in the chosen face.
SignatureLayout layoutSignature(QSize photo, int size, QSize extent, Placement placement);

// Where a text goes when its drawn extent is known, as for sizes relative to the photo: `ink` is
// the box of every pixel the text and its outline touch, relative to the cell's top-left corner.
// The box keeps `margin` pixels from each edge it is placed against, and is centred between the
// sides for the centre places; a box too large for the margins gets the room there is, the same
// on both sides. Returns the cell's top-left corner in photo pixels.
QPoint placeInk(QSize photo, QRect ink, int margin, Placement placement);

// The smallest margin between the photo's edge and the text, in pixels.
inline constexpr int kMinMargin = 10;

// The margin for a text of `cellHeight` pixels: `share` percent of the cell height, at least
// kMinMargin.
int edgeMargin(int cellHeight, int share);

// The largest size the list offers in pixels.
inline constexpr int kMaxPixelSize = 128;

// The cell height for a size given as `percent` of the photo's shorter side: the same look on
// photos of every size. At least one pixel, and not bounded by the largest size of the list.
int relativeCellHeight(QSize photo, double percent);

}  // namespace tessoral
