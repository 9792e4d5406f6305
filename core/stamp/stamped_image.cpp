#include "core/stamp/stamped_image.h"

#include <cstring>

namespace tessoral {

QImage StampedImage::openBand(int top, int rows) {
    bandTop_ = top;
    bandRows_ = rows;
    if (rows <= 0)
        return {};
    bandStride_ = base_.bytesPerLine();
    const qsizetype bytes = bandStride_ * rows;
    if (band_.size() < bytes)
        band_.resize(bytes);
    // data() detaches from any copy of this picture still in use.
    auto* bits = reinterpret_cast<uchar*>(band_.data());
    std::memcpy(bits, base_.constScanLine(top), size_t(bytes));
    QImage view(bits, base_.width(), rows, bandStride_, base_.format());
    view.setColorTable(base_.colorTable());
    return view;
}

bool StampedImage::changesBase() const {
    // A row's padding is copied from the clean photo with it, so whole rows compare.
    for (int y = bandTop_; y < bandTop_ + bandRows_; ++y) {
        if (std::memcmp(scanLine(y), base_.constScanLine(y), size_t(bandStride_)) != 0)
            return true;
    }
    return false;
}

QImage StampedImage::toImage() const {
    QImage out = base_.copy();
    for (int y = 0; y < bandRows_; ++y)
        std::memcpy(out.scanLine(bandTop_ + y), scanLine(bandTop_ + y),
                    size_t(std::min(out.bytesPerLine(), bandStride_)));
    return out;
}

}  // namespace tessoral
