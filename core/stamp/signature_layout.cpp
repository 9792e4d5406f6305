#include "core/stamp/signature_layout.h"

#include <algorithm>
#include <cmath>

namespace tessoral {

SignatureLayout layoutSignature(QSize photo, int size, QSize extent, Placement placement) {
    constexpr double kReferenceHeight = 11.0;
    constexpr int kMargin = 10;

    const double k = size / kReferenceHeight;
    // Both products are multiples of 1/11, so rounding never meets a tie.
    const int b = static_cast<int>(std::lround(extent.width() * k));
    const int r = static_cast<int>(std::lround(k));
    const int w = photo.width();
    const int h = photo.height();

    const int centreX = (w - b) / 2;  // truncates toward zero, also when the text is wider
    const int rightX = w - b + kMargin;
    const int bottomY = h - extent.height() - kMargin * r;

    QPoint at;
    switch (placement) {
        case Placement::TopCentre:
            at = {centreX, kMargin};
            break;
        case Placement::TopLeft:
            at = {kMargin, kMargin};
            break;
        case Placement::TopRight:
            at = {rightX, kMargin};
            break;
        case Placement::BottomCentre:
            at = {centreX, bottomY};
            break;
        case Placement::BottomLeft:
            at = {kMargin, bottomY};
            break;
        case Placement::BottomRight:
            at = {rightX, bottomY};
            break;
    }
    return {b, r, at};
}

QPoint placeInk(QSize photo, QRect ink, int margin, Placement placement) {
    // A text too large for the margins takes what room is left on both sides, the same on each:
    // the whole text stays inside the photo as long as it fits at all.
    const int spareX = photo.width() - ink.width();
    const int spareY = photo.height() - ink.height();
    const int marginX = std::min(margin, spareX / 2);
    const int marginY = std::min(margin, spareY / 2);
    const int left = marginX - ink.left();
    const int centre = spareX / 2 - ink.left();
    const int right = spareX - marginX - ink.left();
    const int top = marginY - ink.top();
    const int bottom = spareY - marginY - ink.top();
    switch (placement) {
        case Placement::TopCentre:
            return {centre, top};
        case Placement::TopLeft:
            return {left, top};
        case Placement::TopRight:
            return {right, top};
        case Placement::BottomCentre:
            return {centre, bottom};
        case Placement::BottomLeft:
            return {left, bottom};
        case Placement::BottomRight:
            break;
    }
    return {right, bottom};
}

int edgeMargin(int cellHeight, int share) {
    return std::max(kMinMargin, static_cast<int>(std::lround(cellHeight * share / 100.0)));
}

int relativeCellHeight(QSize photo, double percent) {
    const int shorter = std::min(photo.width(), photo.height());
    return std::max(1, static_cast<int>(std::lround(shorter * percent / 100.0)));
}

}  // namespace tessoral
