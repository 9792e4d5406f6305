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

int relativeCellHeight(QSize photo, double percent) {
    const int shorter = std::min(photo.width(), photo.height());
    return std::max(1, static_cast<int>(std::lround(shorter * percent / 100.0)));
}

}  // namespace tessoral
