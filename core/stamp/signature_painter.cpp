#include "core/stamp/signature_painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFontMetrics>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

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

// The box of every pixel the outline's path covers, with the outline's reach.
QRect inkOf(QRectF outline, const SignatureStyle& style) {
    const qreal reach = style.outline ? outlineWidth(style.size) : 0;
    // Antialiased edges cover the pixels the outline's curves pass through, and no others.
    return outline.adjusted(-reach, -reach, reach, reach).toAlignedRect();
}

QRect wholePathInk(const QString& text, const QFont& font, const SignatureStyle& style) {
    QPainterPath path;
    path.addText(QPointF(0, QFontMetrics(font).ascent()), font, text);
    return inkOf(path.boundingRect(), style);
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
    // The box of the text's outline as one path of it gives it, laid out as QPainterPath::addText
    // lays it out, but each distinct glyph's outline measured once: a long text repeats a few
    // dozen glyphs, and a path of every one of them costs seconds and hundreds of megabytes.
    QTextLayout layout(text, font);
    layout.setCacheEnabled(true);  // the glyphs shaped for the line serve its glyph runs
    QTextOption option = layout.textOption();
    option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const qreal baseline = QFontMetrics(font).ascent();

    struct Outlines {
        QRawFont font;
        QHash<quint32, QRectF> bounds;  // empty for a glyph without an outline
    };
    std::vector<Outlines> outlines;
    qreal left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (const QGlyphRun& run : line.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        auto known = std::find_if(outlines.begin(), outlines.end(),
                                  [&](const Outlines& o) { return o.font == raw; });
        if (known == outlines.end())
            known = outlines.insert(outlines.end(), Outlines{raw, {}});
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            auto bounds = known->bounds.constFind(glyphs[i]);
            if (bounds == known->bounds.cend()) {
                const QPainterPath path = raw.pathForGlyph(glyphs[i]);
                // A face without outlines (a bitmap font) is measured as its path draws it.
                if (path.isEmpty() && !raw.boundingRect(glyphs[i]).isEmpty())
                    return wholePathInk(text, font, style);
                bounds = known->bounds.insert(glyphs[i],
                                              path.isEmpty() ? QRectF() : path.boundingRect());
            }
            if (bounds->isNull())
                continue;
            const QPointF at(positions[i].x(), positions[i].y() - line.ascent() + baseline);
            const QRectF glyph = bounds->translated(at);
            left = any ? std::min(left, glyph.left()) : glyph.left();
            top = any ? std::min(top, glyph.top()) : glyph.top();
            right = any ? std::max(right, glyph.right()) : glyph.right();
            bottom = any ? std::max(bottom, glyph.bottom()) : glyph.bottom();
            any = true;
        }
    }
    // A text without outlines is a path of its starting point alone.
    return inkOf(QRectF(left, top, right - left, bottom - top), style);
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
