#include "core/stamp/stamped_image.h"

#include <cstring>

namespace tessoral {

QImage StampedImage::openBand(int top, int rows) {
    bandTop_ = top;
    bandRows_ = rows;
    if (rows <= 0)
        return {};
    if (band_.width() != base_.width() || band_.height() < rows || band_.format() != base_.format())
        band_ = QImage(base_.width(), rows, base_.format());
    if (band_.isNull())
        throw std::bad_alloc();
    band_.setColorTable(base_.colorTable());
    const qsizetype rowBytes = std::min(band_.bytesPerLine(), base_.bytesPerLine());
    uchar* bits = band_.bits();  // detaches from any copy of this picture still in use
    for (int y = 0; y < rows; ++y)
        std::memcpy(bits + y * band_.bytesPerLine(), base_.constScanLine(top + y), rowBytes);
    QImage view(bits, band_.width(), rows, band_.bytesPerLine(), band_.format());
    view.setColorTable(base_.colorTable());
    return view;
}

QImage StampedImage::toImage() const {
    QImage out = base_.copy();
    for (int y = 0; y < bandRows_; ++y)
        std::memcpy(out.scanLine(bandTop_ + y), band_.constScanLine(y),
                    std::min(out.bytesPerLine(), band_.bytesPerLine()));
    return out;
}

}  // namespace tessoral
