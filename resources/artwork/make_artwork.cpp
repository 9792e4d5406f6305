// Draws the program's pictures into resources/images. Run it after changing the look:
//   cmake --build build --target tessoral_artwork && build/tessoral_artwork resources/images
// Every picture is 24-bit (no alpha): the windows cut their outlines from a key colour instead.
#include <cstdio>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// The palette of the whole product; the skins, buttons and icon take their colours from here.
const QColor kWindowGray(153, 153, 153);
const QColor kTopButton(61, 74, 92);
const QColor kTopButtonHot(47, 128, 237);
const QColor kGlyph(255, 255, 255);
const QColor kButtonTop(246, 248, 251);
const QColor kButtonBottom(218, 225, 234);
const QColor kButtonBorder(128, 143, 161);
const QColor kButtonHotTop(255, 255, 255);
const QColor kButtonHotBottom(226, 237, 253);
const QColor kButtonHotBorder(47, 128, 237);

enum class Glyph { About, Help, Minimize, Close };

QImage canvas(QSize size, const QColor& background) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(background);
    return image;
}

void drawGlyph(QPainter& p, Glyph glyph) {
    QPen pen(kGlyph, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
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

QImage topButton(Glyph glyph, bool hot) {
    QImage image = canvas(QSize(24, 24), kWindowGray);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(hot ? kTopButtonHot : kTopButton);
    p.drawEllipse(QRectF(1, 1, 22, 22));
    drawGlyph(p, glyph);
    return image;
}

QImage textButton(bool hot) {
    QImage image = canvas(QSize(118, 31), kWindowGray);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 31);
    fill.setColorAt(0, hot ? kButtonHotTop : kButtonTop);
    fill.setColorAt(1, hot ? kButtonHotBottom : kButtonBottom);
    p.setBrush(fill);
    p.setPen(QPen(hot ? kButtonHotBorder : kButtonBorder, 1.2));
    p.drawRoundedRect(QRectF(1.5, 1.5, 115, 28), 7, 7);
    return image;
}

bool save(const QImage& image, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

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
        Glyph glyph;
    } tops[] = {{"about", Glyph::About},
                {"help", Glyph::Help},
                {"minimize", Glyph::Minimize},
                {"close", Glyph::Close}};
    for (const auto& top : tops) {
        ok &= save(topButton(top.glyph, false), out,
                   QStringLiteral("top_%1_a.png").arg(QLatin1String(top.name)));
        ok &= save(topButton(top.glyph, true), out,
                   QStringLiteral("top_%1_b.png").arg(QLatin1String(top.name)));
    }
    ok &= save(textButton(false), out, QStringLiteral("button_a.png"));
    ok &= save(textButton(true), out, QStringLiteral("button_b.png"));
    return ok ? 0 : 1;
}
