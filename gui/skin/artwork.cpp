#include "gui/skin/artwork.h"

#include <QGuiApplication>

namespace tessoral {

namespace {

QImage load(const QString& path) {
    QImage image(path);
    // Painted often (hover, exposure): blended fastest in the form the painter keeps.
    if (image.hasAlphaChannel())
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

}  // namespace

QImage artwork(const QString& name) {
    const QString base = QStringLiteral(":/images/") + name;
    // The highest ratio of all screens: a window may be moved to the sharpest one.
    if (qGuiApp && qGuiApp->devicePixelRatio() > 1.0) {
        QImage sharp = load(base + QStringLiteral("@2x.png"));
        if (!sharp.isNull()) {
            sharp.setDevicePixelRatio(2.0);
            return sharp;
        }
    }
    return load(base + QStringLiteral(".png"));
}

}  // namespace tessoral
