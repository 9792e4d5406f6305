#include "gui/theme.h"

#include <memory>

#include <QLabel>
#include <QStyle>
#include <QStyleFactory>

namespace tessoral::theme {

QPalette designedPalette() {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette standard = fusion ? fusion->standardPalette() : QPalette(Qt::lightGray);
    QPalette palette;
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            // Setting each colour marks it as the program's own, which a theme cannot replace.
            palette.setBrush(g, r, standard.brush(g, r));
        }
    }
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::Base, kSystemWindow);
    return palette;
}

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
    // Buttons, check boxes among them, fill with the button colour, not the window's.
    setColor(widget, widget->backgroundRole(), color);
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
