// Draws the program's pictures into resources/images. Run it after changing the look:
//   cmake --build build --target tessoral_artwork && build/tessoral_artwork resources/images
// Skins and buttons are 24-bit (no alpha): a window's outline is cut from its skin by the key
// colour RGB 102, 102, 102, which appears only in the outer 8-pixel frame where the window ends.
// Each picture also comes at twice the resolution, as NAME@2x.png, for screens scaled to 200 %.
// Each skin also comes with an alpha channel, as NAME_alpha.png, for desktops that show a
// window's transparency: there the edge is antialiased, never outside the key-colour outline.
#include <cstdio>
#include <functional>

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// The palette of the whole product.
const QColor kKey(102, 102, 102);
const QColor kBody(238, 241, 245);
const QColor kOutline(125, 138, 153);
const QColor kHeaderTop(255, 255, 255);
const QColor kHeaderBottom(221, 229, 238);
const QColor kHeaderLine(197, 207, 219);
const QColor kAccent(47, 128, 237);
const QColor kInk(38, 50, 66);
const QColor kCard(255, 255, 255);
const QColor kCardLine(201, 210, 220);
const QColor kPanel(133, 184, 229);  // the colour of the main window's group boxes
const QColor kPanelLine(104, 156, 205);
const QColor kFooter(226, 231, 238);
const QColor kTopButton(61, 74, 92);
const QColor kTopButtonHot(47, 128, 237);
const QColor kGlyph(255, 255, 255);
const QColor kButtonTop(250, 251, 253);
const QColor kButtonBottom(222, 228, 236);
const QColor kButtonBorder(128, 143, 161);
const QColor kButtonHotTop(255, 255, 255);
const QColor kButtonHotBottom(226, 237, 253);
const QColor kButtonHotBorder(47, 128, 237);

QFont boldFont(int pixels) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}

struct SkinShape {
    QSize size;
    QMargins margin;  // key-coloured rows and columns along the edges
    int radius;       // corner rounding, in pixels of the top and bottom rows
    int header;       // height of the title area
};

// How one picture is drawn: its resolution, and whether its outside is transparent (an alpha
// skin) instead of the key colour.
struct Look {
    int scale = 1;
    bool alpha = false;
};

// The window's shape in the key colour's surround, with its title area; `inside` adds the rest,
// in the coordinates of the 1x picture.
QImage skin(const SkinShape& shape, Look look,
            const std::function<void(QPainter&, QRect)>& inside) {
    QImage image(shape.size * look.scale,
                 look.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    image.fill(look.alpha ? QColor(Qt::transparent) : kKey);
    const QRect body = QRect(QPoint(0, 0), shape.size).marginsRemoved(shape.margin);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(body), shape.radius, shape.radius);

    QPainter p(&image);
    p.scale(look.scale, look.scale);
    // A crisp edge, every pixel key or not, unless transparency can soften it.
    p.setRenderHint(QPainter::Antialiasing, look.alpha);
    p.setPen(Qt::NoPen);
    p.setBrush(kOutline);
    p.drawPath(outline);
    QPainterPath inner;
    inner.addRoundedRect(QRectF(body.adjusted(1, 1, -1, -1)), shape.radius - 1, shape.radius - 1);
    p.setClipPath(inner);
    p.fillRect(body, kBody);

    QLinearGradient header(0, body.top(), 0, body.top() + shape.header);
    header.setColorAt(0, kHeaderTop);
    header.setColorAt(1, kHeaderBottom);
    p.fillRect(QRect(body.left(), body.top(), body.width(), shape.header), header);
    p.fillRect(QRect(body.left(), body.top(), body.width(), 3), kAccent);
    p.fillRect(QRect(body.left(), body.top() + shape.header, body.width(), 1), kHeaderLine);

    p.setRenderHint(QPainter::Antialiasing, true);
    inside(p, body);
    return image;
}

bool isKey(const QImage& keyed, int x, int y) {
    return (keyed.pixel(x, y) & 0xFFFFFF) == (kKey.rgb() & 0xFFFFFF);
}

// The alpha skin made transparent wherever the 1x key-coloured skin `keyed` cuts the window, so
// that nothing shows outside the outline that remains the window's shape.
QImage cutToOutline(QImage alpha, const QImage& keyed) {
    const int scale = alpha.width() / keyed.width();
    for (int y = 0; y < alpha.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(alpha.scanLine(y));
        for (int x = 0; x < alpha.width(); ++x) {
            if (isKey(keyed, x / scale, y / scale))
                row[x] = 0;
        }
    }
    return alpha;
}

// A key-coloured skin at a higher resolution whose outline is exactly the 1x one enlarged, as
// the window's shape is: the alpha skin laid on the outline colour, key colour outside.
QImage keyedAt(const QImage& alpha, const QImage& keyed) {
    QImage image(alpha.size(), QImage::Format_RGB32);
    image.fill(kOutline);
    QPainter(&image).drawImage(0, 0, alpha);
    const int scale = alpha.width() / keyed.width();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (isKey(keyed, x / scale, y / scale))
                image.setPixel(x, y, kKey.rgb());
        }
    }
    return image;
}

void card(QPainter& p, QRect r, const QColor& fill, const QColor& line) {
    p.setPen(QPen(line, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

QImage mainSkin(Look look) {
    return skin({{643, 579}, QMargins(), 14, 56}, look, [](QPainter& p, QRect body) {
        // The stamp mark and the product's name in the title area.
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRoundedRect(QRectF(22, 17, 26, 26), 6, 6);
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(29, 25), QPointF(41, 25));
        p.drawLine(QPointF(35, 25), QPointF(35, 36));
        p.setPen(kInk);
        p.setFont(boldFont(20));
        p.drawText(QPointF(58, 38), QStringLiteral("Tessoral"));

        card(p, QRect(64, 62, 250, 406), kCard, kCardLine);     // folder and list
        card(p, QRect(318, 58, 240, 404), kPanel, kPanelLine);  // preview and signature
        p.fillRect(QRect(body.left() + 1, 550, body.width() - 2, 28), kFooter);
        p.fillRect(QRect(body.left() + 1, 550, body.width() - 2, 1), kCardLine);
    });
}

QImage dialogSkin(QSize size, int bandBottom, Look look) {
    // The two top rows and the bottom row are cut from edge to edge, one column at each side.
    return skin({size, QMargins(1, 2, 1, 1), 10, bandBottom - 10}, look, [](QPainter&, QRect) {});
}

enum class Glyph { About, Help, Minimize, Close };

void drawGlyph(QPainter& p, Glyph glyph) {
    p.setPen(QPen(kGlyph, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
        case Glyph::About:
            p.drawLine(QPointF(12, 11), QPointF(12, 17.5));
            p.setBrush(kGlyph);
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(12, 7.3), 1.5, 1.5);
            break;
        case Glyph::Help: {
            QPainterPath hook;
            hook.moveTo(8.8, 9.2);
            hook.cubicTo(8.8, 5.2, 15.4, 5.2, 15.4, 9.0);
            hook.cubicTo(15.4, 11.6, 12, 11.6, 12, 14.2);
            p.drawPath(hook);
            p.setBrush(kGlyph);
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(12, 17.6), 1.4, 1.4);
            break;
        }
        case Glyph::Minimize:
            p.drawLine(QPointF(7.5, 15.5), QPointF(16.5, 15.5));
            break;
        case Glyph::Close:
            p.drawLine(QPointF(8, 8), QPointF(16, 16));
            p.drawLine(QPointF(16, 8), QPointF(8, 16));
            break;
    }
}

// A top button drawn over the part of the main skin it covers, so it sits in it seamlessly.
QImage topButton(const QImage& mainSkin, QPoint at, Glyph glyph, bool hot) {
    const int scale = mainSkin.width() / 643;
    QImage image = mainSkin.copy(QRect(at * scale, QSize(24, 24) * scale));
    QPainter p(&image);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(hot ? kTopButtonHot : kTopButton);
    p.drawEllipse(QRectF(1, 1, 22, 22));
    drawGlyph(p, glyph);
    return image;
}

// Text buttons sit on the body colour in every window; the label is drawn by the window.
QImage textButton(bool hot, int scale) {
    QImage image(QSize(118, 31) * scale, QImage::Format_RGB32);
    image.fill(kBody);
    QPainter p(&image);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 31);
    fill.setColorAt(0, hot ? kButtonHotTop : kButtonTop);
    fill.setColorAt(1, hot ? kButtonHotBottom : kButtonBottom);
    p.setBrush(fill);
    p.setPen(QPen(hot ? kButtonHotBorder : kButtonBorder, 1.2));
    p.drawRoundedRect(QRectF(1.5, 1.5, 115, 28), 7, 7);
    return image;
}

QImage icon() {
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 16, 0, 240);
    fill.setColorAt(0, QColor(84, 160, 255));
    fill.setColorAt(1, kAccent.darker(125));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(16, 16, 224, 224), 48, 48);
    // A photo with a mountain, and the stamp's line of text across its foot.
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(52, 60, 152, 118), 12, 12);
    p.setBrush(QColor(133, 184, 229));
    QPainterPath hills;
    hills.moveTo(60, 170);
    hills.lineTo(110, 110);
    hills.lineTo(140, 140);
    hills.lineTo(160, 122);
    hills.lineTo(196, 170);
    hills.closeSubpath();
    p.drawPath(hills);
    p.setBrush(QColor(255, 196, 61));
    p.drawEllipse(QPointF(170, 90), 13, 13);
    p.setPen(QPen(Qt::white, 14, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(72, 206), QPointF(184, 206));
    return image;
}

// The About box shows the product's mark beside its texts.
QImage aboutSkin(Look look) {
    QImage about = dialogSkin({454, 315}, 72, look);
    QPainter p(&about);
    p.scale(look.scale, look.scale);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(40, 92, 140, 140), icon());
    return about;
}

bool save(const QImage& image, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    const QImage out =
        image.hasAlphaChannel() ? image : image.convertToFormat(QImage::Format_RGB888);
    if (!out.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

// The key-coloured skin at a resolution.
QImage keyedSkin(const std::function<QImage(Look)>& draw, int scale) {
    const QImage keyed = draw({});
    return scale == 1 ? keyed : keyedAt(cutToOutline(draw({scale, true}), keyed), keyed);
}

// The name of a picture at a resolution: Qt's NAME@2x.png for twice the pixels.
QString atScale(const QString& name, int scale) {
    return scale == 1 ? name + QStringLiteral(".png")
                      : name + QStringLiteral("@%1x.png").arg(scale);
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = true;

    const struct {
        const char* name;
        std::function<QImage(Look)> draw;
    } skins[] = {
        {"skin_main", mainSkin},
        {"skin_about", aboutSkin},
        {"skin_message",
         [](Look look) {
             return dialogSkin({320, 180}, 66, look);
         }},
        {"skin_offer1",
         [](Look look) {
             return dialogSkin({340, 290}, 80, look);
         }},
        {"skin_offer2",
         [](Look look) {
             return dialogSkin({340, 320}, 80, look);
         }},
    };
    for (const auto& s : skins) {
        const QString name = QLatin1String(s.name);
        const QImage keyed = s.draw({});
        for (const int scale : {1, 2}) {
            ok &= save(keyedSkin(s.draw, scale), out, atScale(name, scale));
            ok &= save(cutToOutline(s.draw({scale, true}), keyed), out,
                       atScale(name + QStringLiteral("_alpha"), scale));
        }
    }

    const struct {
        const char* name;
        Glyph glyph;
        QPoint at;
    } tops[] = {{"about", Glyph::About, {462, 26}},
                {"help", Glyph::Help, {488, 26}},
                {"minimize", Glyph::Minimize, {514, 26}},
                {"close", Glyph::Close, {540, 26}}};
    for (const int scale : {1, 2}) {
        const QImage main = keyedSkin(mainSkin, scale);
        for (const auto& top : tops) {
            const QString name = QLatin1String(top.name);
            ok &= save(topButton(main, top.at, top.glyph, false), out,
                       atScale(QStringLiteral("top_%1_a").arg(name), scale));
            ok &= save(topButton(main, top.at, top.glyph, true), out,
                       atScale(QStringLiteral("top_%1_b").arg(name), scale));
        }
        ok &= save(textButton(false, scale), out, atScale(QStringLiteral("button_a"), scale));
        ok &= save(textButton(true, scale), out, atScale(QStringLiteral("button_b"), scale));
    }
    ok &= save(icon(), out, QStringLiteral("tessoral.png"));
    return ok ? 0 : 1;
}
