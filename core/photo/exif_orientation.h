#pragma once

#include <QImage>

namespace tessoral {

// Turns a picture as stored into the picture as the camera saw it, by its Exif orientation (1 to
// 8; see PhotoMetadata::orientation).
QImage applyOrientation(QImage image, int orientation);

}  // namespace tessoral
