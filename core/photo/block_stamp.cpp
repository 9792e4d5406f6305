/*
 * Converts points and rectangles between a photo as stored and as seen upright, and widens
 * rectangles to a grid. Both directions go through one point mapping, the way back by using the
 * inverse orientation on the upright size. Nothing here keeps state.
 */
#include "core/photo/block_stamp.h"

#include <algorithm>

namespace tessoral {

namespace {

// Pixel `p` of the stored picture (`stored` in size) on the upright one, by Exif `orientation`.
QPoint storedToUpright(QPoint p, QSize stored, int orientation) {
    // The last column and row, not the sizes, so mirroring maps 0 to the far edge. With
    // orientation 6, the corner 0, 0 of a stored 4 by 3 picture lands on 2, 0, the top right of
    // the upright 3 by 4.
    const int w = stored.width() - 1;
    const int h = stored.height() - 1;
    switch (orientation) {
        case 2:
            return {w - p.x(), p.y()};
        case 3:
            return {w - p.x(), h - p.y()};
        case 4:
            return {p.x(), h - p.y()};
        case 5:
            return {p.y(), p.x()};
        case 6:
            return {h - p.y(), p.x()};
        case 7:
            return {h - p.y(), w - p.x()};
        case 8:
            return {p.y(), w - p.x()};
        default:
            return p;
    }
}

template <typename Map>
QRect mapped(QRect rect, Map map) {
    if (rect.isEmpty())
        return {};
    // A mirror or turn can swap the corners, so they are sorted again.
    const QPoint a = map(rect.topLeft());
    const QPoint b = map(rect.bottomRight());
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

}  // namespace

// 6 and 8 are opposite quarter turns; the other orientations undo themselves.
int inverseOrientation(int orientation) {
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

QRect uprightToStored(QRect rect, QSize stored, int orientation) {
    // The stored picture is the upright one turned by the inverse orientation.
    const QSize upright = orientation >= 5 ? stored.transposed() : stored;
    const int inverse = inverseOrientation(orientation);
    return mapped(rect, [&](QPoint p) { return storedToUpright(p, upright, inverse); });
}

QRect storedToUpright(QRect rect, QSize stored, int orientation) {
    return mapped(rect, [&](QPoint p) { return storedToUpright(p, stored, orientation); });
}

QRect alignedTo(QRect rect, QSize cell, QSize size) {
    rect &= QRect(QPoint(0, 0), size);
    if (rect.isEmpty())
        return {};
    const int left = rect.left() / cell.width() * cell.width();
    const int top = rect.top() / cell.height() * cell.height();
    // rect.right() is the last column inside, while this is the first one past the end. Columns 5
    // to 20 with a cell of 16 widen to 0 up to 32, or to 30 in a picture 30 wide.
    const int right = std::min((rect.right() / cell.width() + 1) * cell.width(), size.width());
    const int bottom = std::min((rect.bottom() / cell.height() + 1) * cell.height(), size.height());
    return QRect(left, top, right - left, bottom - top);
}

}  // namespace tessoral
