#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QSize>
#include <QString>

namespace tessoral {

class StampedImage;

// The font the text is measured in before it is scaled: the face the system gives for "Tahoma",
// at a character height of 11 pixels (8 points at 96 dpi).
QFont referenceFont();

// The text's advance width and cell height (ascent plus descent) in `font`.
QSize measureText(const QFont& font, const QString& text);

// `family` at the pixel size whose cell (ascent plus descent) is `cellHeight` pixels, or as close
// as the face allows. A height of 0 leaves the choice to the system.
QFont drawingFont(const QString& family, int cellHeight);

struct SignatureStyle {
    QString family;
    int size = 24;  // cell height in photo pixels
    QColor color = Qt::black;
};

// Draws `text` with its cell's top-left corner at `topLeft`, only where glyphs fall (no
// background, no clipping beyond the photo's edges). On a photo with a gray palette the text
// takes the palette entry nearest to the colour.
void drawSignature(StampedImage& image, const QString& text, QPoint topLeft,
                   const SignatureStyle& style);

// The same signature drawn on `sketch`, the photo at `scale` of its size, where drawSignature
// would put it on the photo: a first look while the photo itself is decoded, never saved.
void drawSignatureSketch(QImage& sketch, qreal scale, const QString& text, QPoint topLeft,
                         const SignatureStyle& style);

}  // namespace tessoral
