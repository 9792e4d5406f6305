#pragma once

#include <QByteArrayView>
#include <QImage>

namespace tessoral {

// The orientation tag (1 to 8) of a JPEG stream's Exif block, or 1 when there is none or it
// cannot be read. Only the segments before the first scan are looked at.
int exifOrientation(QByteArrayView jpeg);

// Turns a picture as stored into the picture as the camera saw it.
QImage applyOrientation(QImage image, int orientation);

}  // namespace tessoral
