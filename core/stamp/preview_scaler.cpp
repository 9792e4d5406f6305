/*
 * Shrinks a stamped photo to preview size and keeps the unsigned result for later redraws. A
 * render first works out the target size in device pixels; a target larger than the photo is
 * scaled directly and not cached. Otherwise the cached picture is rebuilt if the photo, size or
 * pixel ratio changed, then copied, and the target rows under the signature band are averaged
 * again from the stamped photo. Row shrinking reads the edge tables, so they must be prepared for
 * the same sizes beforehand.
 */
#include "core/stamp/preview_scaler.h"

#include <algorithm>

#include "core/stamp/stamped_image.h"

namespace tessoral {

namespace {

// At most this many samples a side under one target pixel: plenty to smooth a thumbnail.
constexpr int kSamplesPerSide = 6;

int sampleStep(int span) {
    return std::max(1, span / kSamplesPerSide);
}

}  // namespace

QSize PreviewScaler::fittedSize(QSize source, QSize box) {
    if (source.isEmpty() || box.isEmpty())
        return {};
    // A very flat photo can round down to nothing: 10000 x 10 in a box of 100 x 100 gives 100 x 0,
    // raised here to 100 x 1.
    return source.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

void PreviewScaler::prepare(const StampedImage& image, QSize target, qreal devicePixelRatio) {
    targetSize_ = target;
    cacheKey_ = image.base().cacheKey();
    const auto starts = [](int source, int count) {
        std::vector<int> edge(static_cast<size_t>(count) + 1);
        // Target cell i covers source positions from edge i up to, but not including, edge i + 1.
        // Shrinking 10 to 4 gives 0, 2, 5, 7, 10; the extra entry closes the last cell. The
        // product is taken in 64 bits so that it cannot overflow an int.
        for (int i = 0; i <= count; ++i)
            edge[static_cast<size_t>(i)] = static_cast<int>(qint64(i) * source / count);
        return edge;
    };
    columnStart_ = starts(image.width(), target.width());
    rowStart_ = starts(image.height(), target.height());
    clean_ = QImage(target, QImage::Format_RGB32);
    clean_.setDevicePixelRatio(devicePixelRatio);  // copies share it, and so never detach for it
    shrinkRows(StampedImage(image.base()), clean_, 0, target.height() - 1);
}

void PreviewScaler::shrinkRows(const StampedImage& image, QImage& target, int firstRow,
                               int lastRow) const {
    const bool paletted = image.format() == QImage::Format_Indexed8;
    const QList<QRgb> palette = image.base().colorTable();
    const int columns = target.width();
    for (int ty = firstRow; ty <= lastRow; ++ty) {
        const int y0 = rowStart_[static_cast<size_t>(ty)];
        const int y1 = std::max(y0 + 1, rowStart_[static_cast<size_t>(ty) + 1]);
        const int yStep = sampleStep(y1 - y0);
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(ty));
        for (int tx = 0; tx < columns; ++tx) {
            const int x0 = columnStart_[static_cast<size_t>(tx)];
            const int x1 = std::max(x0 + 1, columnStart_[static_cast<size_t>(tx) + 1]);
            const int xStep = sampleStep(x1 - x0);
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int y = y0; y < y1; y += yStep) {
                const uchar* row = image.scanLine(y);
                for (int x = x0; x < x1; x += xStep) {
                    // Paletted rows hold one index byte per pixel, and an index past the colour
                    // table reads as 0, which is black. Other rows are read as 32-bit pixels.
                    const QRgb p =
                        paletted ? palette.value(row[x]) : reinterpret_cast<const QRgb*>(row)[x];
                    r += qRed(p);
                    g += qGreen(p);
                    b += qBlue(p);
                    ++n;
                }
            }
            // Adding half of n rounds to the nearest value: a sum of 5 over 2 samples gives 3. The
            // spans are at least one pixel wide, so n is never zero.
            out[tx] = qRgb(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n));
        }
    }
}

QImage PreviewScaler::render(const StampedImage& image, QSize box, qreal devicePixelRatio) {
    const QSize target = fittedSize(image.size(), (QSizeF(box) * devicePixelRatio).toSize());
    if (target.isEmpty())
        return {};
    if (target.width() > image.width() || target.height() > image.height()) {
        // A photo smaller than the box is enlarged; it is small, so the whole of it is cheap.
        QImage enlarged = image.toImage()
                              .convertToFormat(QImage::Format_RGB32)
                              .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        enlarged.setDevicePixelRatio(devicePixelRatio);
        return enlarged;
    }
    if (image.base().cacheKey() != cacheKey_ || target != targetSize_ ||
        clean_.devicePixelRatio() != devicePixelRatio)
        prepare(image, target, devicePixelRatio);

    // The copy shares its pixels until shrinkRows asks for a writable row; it detaches then, and
    // clean_ stays without a signature.
    QImage picture = clean_;
    if (image.bandRows() > 0) {
        const int top = image.bandTop();
        const int bottom = top + image.bandRows();  // exclusive
        // The first row is the last one starting at or before the band's top, the last row the
        // last one starting before its end. With starts 0, 2, 5, 7, 10, a band over source rows 5
        // and 6 redoes target row 2 alone.
        const auto first =
            std::upper_bound(rowStart_.begin(), rowStart_.end(), top) - rowStart_.begin() - 1;
        const auto last =
            std::lower_bound(rowStart_.begin(), rowStart_.end(), bottom) - rowStart_.begin() - 1;
        shrinkRows(image, picture, static_cast<int>(std::max<qsizetype>(first, 0)),
                   static_cast<int>(std::min<qsizetype>(last, target.height() - 1)));
    }
    return picture;
}

}  // namespace tessoral
