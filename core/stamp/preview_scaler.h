#pragma once

#include <vector>

#include <QImage>
#include <QSize>

namespace tessoral {

class StampedImage;

// Makes the small picture of the preview box: the stamped photo fitted into a box with its
// proportions kept. Shrinking averages a grid of source pixels under each target pixel. The clean
// photo's picture is made once; after that a redraw only redoes the rows the signature touches, so
// a keystroke costs as much on a 24-megapixel photo as on a small one.
class PreviewScaler {
public:
    // `box` is in layout pixels; the picture is made in the pixels of a screen with
    // `devicePixelRatio` of them to one layout pixel, and carries that ratio, so that it shows
    // sharp there.
    QImage render(const StampedImage& image, QSize box, qreal devicePixelRatio = 1.0);

    // The size a picture of `source` takes in `box`: as large as fits, proportions kept.
    static QSize fittedSize(QSize source, QSize box);

private:
    void shrinkRows(const StampedImage& image, QImage& target, int firstRow, int lastRow) const;
    void prepare(const StampedImage& image, QSize target, qreal devicePixelRatio);

    qint64 cacheKey_ = 0;
    QSize targetSize_;
    QImage clean_;                  // the clean photo's picture
    std::vector<int> columnStart_;  // source column where each target column begins (+1 entry)
    std::vector<int> rowStart_;     // the same for rows
};

}  // namespace tessoral
