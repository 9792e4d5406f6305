#include "core/photo/exif_orientation.h"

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

}  // namespace tessoral
