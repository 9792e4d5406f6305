#include "core/photo/exif_orientation.h"

#include <array>

#include <QTransform>

namespace tessoral {

QImage applyOrientation(QImage image, int orientation) {
    switch (orientation) {
        case 2:
            return std::move(image).mirrored(true, false);
        case 3:
            return std::move(image).mirrored(true, true);
        case 4:
            return std::move(image).mirrored(false, true);
        case 5:  // transpose: mirrored, then a quarter turn anticlockwise
            return image.mirrored(true, false).transformed(QTransform().rotate(270));
        case 6:
            return image.transformed(QTransform().rotate(90));
        case 7:  // transverse: mirrored, then a quarter turn clockwise
            return image.mirrored(true, false).transformed(QTransform().rotate(90));
        case 8:
            return image.transformed(QTransform().rotate(270));
        default:
            return image;
    }
}

namespace {

// Where an orientation takes a stored pixel's step right and its step down, as the picture is
// shown (y grows downwards): the linear part of the turn, a 2 × 2 matrix of -1, 0 and 1.
using Turn = std::array<int, 4>;  // {xx, xy, yx, yy}: x' = xx·x + xy·y, y' = yx·x + yy·y

constexpr std::array<Turn, 8> kTurns = {{
    {1, 0, 0, 1},    // 1
    {-1, 0, 0, 1},   // 2: mirrored
    {-1, 0, 0, -1},  // 3: half a turn
    {1, 0, 0, -1},   // 4: upside down
    {0, 1, 1, 0},    // 5: transposed
    {0, -1, 1, 0},   // 6: a quarter turn clockwise
    {0, -1, -1, 0},  // 7: transverse
    {0, 1, -1, 0},   // 8: a quarter turn anticlockwise
}};

constexpr Turn times(const Turn& a, const Turn& b) {
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3]};
}

// The turns are rotations and mirrors: each one's inverse is its transpose.
constexpr Turn inverse(const Turn& a) {
    return {a[0], a[2], a[1], a[3]};
}

}  // namespace

int orientationAfterTurn(int orientation, int turnedFrom) {
    if (orientation < 1 || orientation > 8 || turnedFrom < 1 || turnedFrom > 8)
        return orientation;
    // Shown before: orientation · stored. Stored now: turnedFrom · stored.
    const Turn shown =
        times(kTurns[std::size_t(orientation - 1)], inverse(kTurns[std::size_t(turnedFrom - 1)]));
    for (std::size_t i = 0; i < kTurns.size(); ++i) {
        if (kTurns[i] == shown)
            return int(i) + 1;
    }
    return orientation;  // not reached: the turns form a group
}

}  // namespace tessoral
