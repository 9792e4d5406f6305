/*
 * Builds a window shape from a bitmap by cutting pixels of a key colour out of its 8-pixel border.
 * Each border band is scanned row by row, starting from the full image rectangle, so intersecting
 * the four results adds up their cuts. The middle is never scanned and stays whole.
 */
#include "core/skin/skin_region.h"

namespace tessoral {

namespace {

constexpr int kFrame = 8;

// Drops the alpha byte, so pixels match on colour alone.
QRgb colourAt(const QImage& bmp, int x, int y) {
    return bmp.pixel(x, y) & 0x00FFFFFF;
}

}  // namespace

QRegion ExcludeKeyColorRuns(const QImage& bmp, int left, int top, int right, int bottom) {
    QRegion result(0, 0, bmp.width(), bmp.height());
    if (bottom <= top || bmp.width() < 2 || bmp.height() < 2)
        return result;
    // The pixel at (1, 1) sets the key colour, hence the size check above.
    const QRgb key = colourAt(bmp, 1, 1);
    left = std::max(left, 0);
    right = std::min(right, bmp.width());
    top = std::max(top, 0);
    bottom = std::min(bottom, bmp.height());
    for (int y = top; y < bottom; ++y) {
        if (left >= right)
            break;
        QRgb runColour = colourAt(bmp, left, y);
        int runStart = left;
        // end is exclusive: a run from 2 to 5 removes pixels 2, 3 and 4.
        const auto close = [&](int end) {
            if (runColour == key)
                result -= QRegion(runStart, y, end - runStart, 1);
        };
        for (int x = left + 1; x < right; ++x) {
            const QRgb c = colourAt(bmp, x, y);
            if (c != runColour) {
                close(x);
                runColour = c;
                runStart = x;
            }
        }
        // The row's last run meets no colour change, so it is closed here.
        close(right);
    }
    return result;
}

QRegion CreateSkinRegion(const QImage& bmp) {
    const int w = bmp.width();
    const int h = bmp.height();
    const QRegion topBand = ExcludeKeyColorRuns(bmp, 0, 0, w, kFrame);
    const QRegion leftBand = ExcludeKeyColorRuns(bmp, 0, kFrame, kFrame, h - kFrame);
    const QRegion rightBand = ExcludeKeyColorRuns(bmp, w - kFrame, kFrame, w, h - kFrame);
    const QRegion bottomBand = ExcludeKeyColorRuns(bmp, 0, h - kFrame, w, h);
    QRegion result = topBand & leftBand;
    result &= rightBand;
    result &= bottomBand;
    result |= QRect(kFrame, kFrame, w - 2 * kFrame, h - 2 * kFrame);
    return result;
}

}  // namespace tessoral
