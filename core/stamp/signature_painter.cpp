#include "core/stamp/signature_painter.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QPainter>

#include "core/stamp/stamped_image.h"

namespace tessoral {

namespace {

constexpr int kDefaultCellHeight =
    16;  // what a height of 0 gets, as the system's default face size

int cellHeightOf(const QFont& font) {
    const QFontMetrics metrics(font);
    return metrics.ascent() + metrics.descent();
}

int nearestPaletteIndex(const QList<QRgb>& palette, QColor color) {
    int best = 0;
    int bestDistance = INT32_MAX;
    for (int i = 0; i < palette.size(); ++i) {
        const int dr = qRed(palette[i]) - color.red();
        const int dg = qGreen(palette[i]) - color.green();
        const int db = qBlue(palette[i]) - color.blue();
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

}  // namespace

QFont referenceFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    return font;
}

QSize measureText(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    return {metrics.horizontalAdvance(text), metrics.ascent() + metrics.descent()};
}

QFont drawingFont(const QString& family, int cellHeight) {
    QFont font(family);
    if (cellHeight <= 0)
        cellHeight = kDefaultCellHeight;
    constexpr int kProbe = 100;
    font.setPixelSize(kProbe);
    const int probeCell = std::max(1, cellHeightOf(font));
    int pixels =
        std::max(1, static_cast<int>(std::lround(double(cellHeight) * kProbe / probeCell)));
    font.setPixelSize(pixels);
    // Metrics round per size; settle on the size whose cell comes nearest.
    for (int step : {-1, 1}) {
        for (;;) {
            const int now = std::abs(cellHeightOf(font) - cellHeight);
            if (pixels + step < 1)
                break;
            font.setPixelSize(pixels + step);
            if (std::abs(cellHeightOf(font) - cellHeight) < now) {
                pixels += step;
            } else {
                font.setPixelSize(pixels);
                break;
            }
        }
    }
    return font;
}

void drawSignature(StampedImage& image, const QString& text, QPoint topLeft,
                   const SignatureStyle& style) {
    image.clearBand();
    if (image.isNull() || text.isEmpty())
        return;

    QFont font = drawingFont(style.family, style.size);
    const bool paletted = image.format() == QImage::Format_Indexed8;
    if (paletted)
        font.setStyleStrategy(QFont::NoAntialias);  // a palette has no in-between shades
    const QFontMetrics metrics(font);
    const int baseline = topLeft.y() + metrics.ascent();

    // Every row a glyph may touch: the text cell and the glyphs' own ink, with a little room.
    const QRect cell(topLeft, QSize(metrics.horizontalAdvance(text), cellHeightOf(font)));
    const QRect ink = metrics.boundingRect(text).translated(topLeft.x(), baseline);
    const QRect rows =
        cell.united(ink).adjusted(0, -2, 0, 2).intersected(QRect(QPoint(0, 0), image.size()));
    if (rows.isEmpty())
        return;

    QImage band = image.openBand(rows.top(), rows.height());
    const QPointF origin(topLeft.x(), baseline - rows.top());
    if (!paletted) {
        QPainter painter(&band);
        painter.setFont(font);
        painter.setPen(style.color);
        painter.drawText(origin, text);
        return;
    }

    QImage mask(band.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(origin, text);
    }
    const auto index = static_cast<uchar>(nearestPaletteIndex(band.colorTable(), style.color));
    for (int y = 0; y < band.height(); ++y) {
        const uchar* m = mask.constScanLine(y);
        uchar* out = band.scanLine(y);
        for (int x = 0; x < band.width(); ++x) {
            if (m[x] >= 128)
                out[x] = index;
        }
    }
}

void drawSignatureSketch(QImage& sketch, qreal scale, const QString& text, QPoint topLeft,
                         const SignatureStyle& style) {
    if (sketch.isNull() || text.isEmpty())
        return;
    const QFont font = drawingFont(style.family, style.size);
    QPainter painter(&sketch);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    painter.setFont(font);
    painter.setPen(style.color);
    painter.drawText(QPointF(topLeft.x(), topLeft.y() + QFontMetrics(font).ascent()), text);
}

}  // namespace tessoral
