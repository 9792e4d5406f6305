#pragma once

#include <QImage>

namespace tessoral {

// Turns a picture as stored into the picture as the camera saw it, by its Exif orientation (1 to
// 8; see PhotoMetadata::orientation).
QImage applyOrientation(QImage image, int orientation);

// The orientation that shows pixels which were turned upright from `turnedFrom` as `orientation`
// showed them before the turn: a sidecar's, whose photo manager shows the stored pixels by it.
// Both 1 to 8; `orientation` itself when the pixels were not turned.
int orientationAfterTurn(int orientation, int turnedFrom);

}  // namespace tessoral
