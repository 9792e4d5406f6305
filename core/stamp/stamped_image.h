#pragma once

#include <QByteArray>
#include <QImage>

namespace tessoral {

// A photo with a signature on it, held as the clean photo plus the band of rows the signature
// touches. Redrawing after every keystroke then costs a copy of those rows, not of the photo, and
// the clean photo is never written to.
class StampedImage {
public:
    StampedImage() = default;
    explicit StampedImage(const QImage& base) : base_(base) {}

    // Starts over on a new clean photo, keeping the band's memory.
    void reset(const QImage& base) {
        base_ = base;
        bandRows_ = 0;
    }

    const QImage& base() const { return base_; }
    bool isNull() const { return base_.isNull(); }
    QSize size() const { return base_.size(); }
    int width() const { return base_.width(); }
    int height() const { return base_.height(); }
    QImage::Format format() const { return base_.format(); }

    int bandTop() const { return bandTop_; }
    int bandRows() const { return bandRows_; }

    // Row y as stamped.
    const uchar* scanLine(int y) const {
        return y >= bandTop_ && y < bandTop_ + bandRows_
                   ? reinterpret_cast<const uchar*>(band_.constData()) +
                         (y - bandTop_) * bandStride_
                   : base_.constScanLine(y);
    }

    // Starts the band over at rows [top, top + rows), copied from the clean photo, and returns an
    // image over exactly those rows to draw on, valid until the band is opened again. The band's
    // memory is kept for the next time, also for photos of another size.
    QImage openBand(int top, int rows);
    void clearBand() { bandRows_ = 0; }
    // Whether the band changes any pixel of the clean photo.
    bool changesBase() const;

    // The whole stamped picture as one image (a copy).
    QImage toImage() const;

private:
    QImage base_;
    QByteArray band_;  // bandRows_ rows of bandStride_ bytes, and maybe room to spare
    qsizetype bandStride_ = 0;
    int bandTop_ = 0;
    int bandRows_ = 0;
};

}  // namespace tessoral
