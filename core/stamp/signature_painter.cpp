#include "core/stamp/signature_painter.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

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

// The outline is the glyphs' edge drawn twice as wide as it reaches out: the inner half lies under
// the text drawn on top of it.
void strokeOutline(QPainter& painter, const QFont& font, QPointF origin, const QString& text,
                   QColor color, int width, bool smooth) {
    QPainterPath path;
    path.addText(origin, font, text);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, smooth);
    painter.strokePath(path, QPen(color, 2 * width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

}  // namespace

QColor outlineColor(QColor text) {
    const int luminance = (299 * text.red() + 587 * text.green() + 114 * text.blue()) / 1000;
    return luminance < 128 ? QColor(Qt::white) : QColor(Qt::black);
}

int outlineWidth(int cellHeight) {
    return std::max(1, static_cast<int>(std::lround(cellHeight / 16.0)));
}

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
    // A stamp is part of the photo, not of the screen: the same grey-scale antialiased, unhinted
    // glyphs whatever the desktop's font settings (subpixel colour fringes, hinting, or none),
    // so that a window and a script make the same file.
    font.setStyleStrategy(
        QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));
    font.setHintingPreference(QFont::PreferNoHinting);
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

QRect signatureInk(const QString& text, const SignatureStyle& style) {
    if (text.isEmpty())
        return {};
    const QFont font = drawingFont(style.family, style.size);
    QPainterPath path;
    path.addText(QPointF(0, QFontMetrics(font).ascent()), font, text);
    const qreal reach = style.outline ? outlineWidth(style.size) : 0;
    // Antialiased edges cover the pixels the outline's curves pass through, and no others.
    return path.boundingRect().adjusted(-reach, -reach, reach, reach).toAlignedRect();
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
    const int outline = style.outline ? outlineWidth(style.size) : 0;

    // Every row a glyph or its outline may touch: the text cell and the glyphs' own ink, with a
    // little room.
    const QRect cell(topLeft, QSize(metrics.horizontalAdvance(text), cellHeightOf(font)));
    const QRect ink = metrics.boundingRect(text).translated(topLeft.x(), baseline);
    const QRect rows = cell.united(ink)
                           .adjusted(0, -2 - outline, 0, 2 + outline)
                           .intersected(QRect(QPoint(0, 0), image.size()));
    if (rows.isEmpty())
        return;

    QImage band = image.openBand(rows.top(), rows.height());
    const QPointF origin(topLeft.x(), baseline - rows.top());
    if (!paletted) {
        QPainter painter(&band);
        if (outline)
            strokeOutline(painter, font, origin, text, outlineColor(style.color), outline, true);
        painter.setFont(font);
        painter.setPen(style.color);
        painter.drawText(origin, text);
        return;
    }

    // Coverage without in-between shades: 255 where the text falls, 128 on its outline.
    constexpr int kText = 255;
    constexpr int kOutline = 128;
    QImage mask(band.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        if (outline)
            strokeOutline(painter, font, origin, text, QColor(kOutline, kOutline, kOutline),
                          outline, false);
        painter.setFont(font);
        painter.setPen(QColor(kText, kText, kText));
        painter.drawText(origin, text);
    }
    const QList<QRgb> palette = band.colorTable();
    const auto textIndex = static_cast<uchar>(nearestPaletteIndex(palette, style.color));
    const auto edgeIndex =
        static_cast<uchar>(nearestPaletteIndex(palette, outlineColor(style.color)));
    for (int y = 0; y < band.height(); ++y) {
        const uchar* m = mask.constScanLine(y);
        uchar* out = band.scanLine(y);
        for (int x = 0; x < band.width(); ++x) {
            if (m[x] >= (kText + kOutline) / 2)
                out[x] = textIndex;
            else if (m[x] >= kOutline / 2)
                out[x] = edgeIndex;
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
    const QPointF origin(topLeft.x(), topLeft.y() + QFontMetrics(font).ascent());
    if (style.outline)
        strokeOutline(painter, font, origin, text, outlineColor(style.color),
                      outlineWidth(style.size), true);
    painter.setFont(font);
    painter.setPen(style.color);
    painter.drawText(origin, text);
}

}  // namespace tessoral
