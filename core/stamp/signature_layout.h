#pragma once

#include <QPoint>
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

// The largest size the list offers in pixels.
inline constexpr int kMaxPixelSize = 128;

// The cell height for a size given as `percent` of the photo's shorter side: the same look on
// photos of every size. At least one pixel, and not bounded by the largest size of the list.
int relativeCellHeight(QSize photo, double percent);

}  // namespace tessoral
