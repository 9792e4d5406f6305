#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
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
// as the face allows, antialiased in grey and unhinted whatever the desktop's settings. A height
// of 0 leaves the choice to the system.
QFont drawingFont(const QString& family, int cellHeight);

struct SignatureStyle {
    QString family;
    int size = 24;  // cell height in photo pixels
    QColor color = Qt::black;
    bool outline = false;  // a thin edge in the contrasting colour around every glyph
};

// The outline's colour: white around dark text, black around light text.
QColor outlineColor(QColor text);
// How far the outline reaches beyond the glyphs, in pixels, for a cell height: it grows with the
// size so that it looks the same at every size, and never vanishes.
int outlineWidth(int cellHeight);

// The box of every pixel drawSignature may change for `text` drawn with its cell's top-left corner
// at (0, 0): the glyphs as the painter outlines them in the drawing font, with the outline's reach
// when the style has one. Empty for an empty text.
QRect signatureInk(const QString& text, const SignatureStyle& style);

// Draws `text` with its cell's top-left corner at `topLeft`, only where glyphs fall (no
// background, no clipping beyond the photo's edges), and the outline around them when the style
// asks for it. On a photo with a gray palette the text and its outline take the palette entries
// nearest to their colours.
void drawSignature(StampedImage& image, const QString& text, QPoint topLeft,
                   const SignatureStyle& style);

// The same signature drawn on `sketch`, the photo at `scale` of its size, where drawSignature
// would put it on the photo: a first look while the photo itself is decoded, never saved.
void drawSignatureSketch(QImage& sketch, qreal scale, const QString& text, QPoint topLeft,
                         const SignatureStyle& style);

}  // namespace tessoral
