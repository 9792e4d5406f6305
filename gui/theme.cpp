#include "gui/theme.h"

#include <QLabel>

namespace tessoral::theme {

QFont pixelFont(const QString& family, int pixels, bool bold) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFont resized(const QFont& font, int pixels, bool bold, bool underline) {
    QFont out = font;
    out.setPixelSize(pixels);
    out.setBold(bold);
    out.setUnderline(underline);
    return out;
}

void setColor(QWidget* widget, QPalette::ColorRole role, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

void fill(QWidget* widget, const QColor& color) {
    setColor(widget, QPalette::Window, color);
    widget->setAutoFillBackground(true);
}

void giveLinkLook(QLabel* label) {
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    label->setCursor(Qt::PointingHandCursor);
}

QString panelStyleSheet() {
    // The captions sit on the boxes' frames, as group boxes have them on every desktop.
    return QStringLiteral(
               "QGroupBox { background: %1; border: 1px solid %2; border-radius: 4px;"
               " margin-top: 6px; }"
               "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 1px; }")
        .arg(kPanel.name(), kPanelBorder.name());
}

}  // namespace tessoral::theme
