#pragma once

#include <optional>

#include <QImage>
#include <QPoint>
#include <QRegion>

namespace tessoral {

// The outline of a skinned window: the skin's whole rectangle less every pixel of its 8-pixel
// frame that has the key colour, the colour of pixel (1, 1). The interior always stays.
QRegion CreateSkinRegion(const QImage& bmp);

// The bitmap's rectangle less every key-coloured pixel in columns [left, right) of rows
// [top, bottom), taken off one run of equal colour at a time.
QRegion ExcludeKeyColorRuns(const QImage& bmp, int left, int top, int right, int bottom);

// The band along a skinned window's top that drags the window: y < bottom, and x < right when
// the band stops before some control. Positions are window coordinates, compared strictly.
struct CaptionBand {
    int bottom = 0;
    std::optional<int> right;

    bool contains(QPoint p) const { return p.y() < bottom && (!right || p.x() < *right); }
};

}  // namespace tessoral
