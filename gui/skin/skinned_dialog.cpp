#include "gui/skin/skinned_dialog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

#include "core/stamp/font_list.h"
#include "gui/input_bindings.h"
#include "gui/shell_services.h"
#include "gui/skin/artwork.h"
#include "gui/skin/image_view.h"
#include "gui/skin/skin_frame.h"
#include "gui/theme.h"

namespace tessoral {

SkinnedDialog::SkinnedDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFont(theme::pixelFont(theme::kUiFamily, theme::kDialogText));
    theme::setColor(this, QPalette::Window, theme::kWindow);
    theme::setColor(this, QPalette::WindowText, theme::kText);
}

void SkinnedDialog::applySkin(ImageView* background, const QString& skin) {
    background->lower();
    frame_ = new SkinFrame(this, background, skin, [this] { return captionBand(); });
    buttons_.resetOver(background);
}

void SkinnedDialog::stretchSkin(QSize size, QMargins fixed) {
    frame_->stretchTo(size, fixed);
}

int SkinnedDialog::addButton(ImageView* normal, ImageView* highlighted, QLabel* label,
                             std::function<void()> handler) {
    normal->setImageAutoSize(artwork(QStringLiteral("button_a")));
    highlighted->setImageAutoSize(artwork(QStringLiteral("button_b")));
    const auto click = guarded(handler);
    for (ImageView* picture : {normal, highlighted})
        connect(picture, &ImageView::clicked, this, click);
    if (label) {
        label->raise();
        bindClick(label, click);
    }
    return buttons_.addHovered(ImageButton{normal, highlighted, label});
}

QPoint SkinnedDialog::firstPosition() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->virtualGeometry() : QRect(0, 0, 1024, 768);
    return desktop.center() - rect().center();
}

void SkinnedDialog::setVisible(bool visible) {
    if (visible && !placed_ && !isVisible()) {
        move(firstPosition());
        placed_ = true;
    }
    QDialog::setVisible(visible);
}

void SkinnedDialog::keyPressEvent(QKeyEvent* event) {
    // QDialog would close on Escape and press a default button on Enter; these dialogs answer
    // only to their own buttons.
    event->ignore();
}

}  // namespace tessoral
