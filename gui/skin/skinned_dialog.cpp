/*
 * Builds dialogs from a skin picture, picture buttons and two keys. applySkin() makes the frame
 * that stretchSkin() uses, so it has to come first; addButton() returns the buttons that setKeys()
 * then takes. A click on a button's parts, and Return or Escape through keyPressEvent(), end in
 * the same handler.
 */
#include "gui/skin/skinned_dialog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

#include "core/stamp/font_list.h"
#include "gui/accessibility.h"
#include "gui/focus_ring.h"
#include "gui/input_bindings.h"
#include "gui/shell_services.h"
#include "gui/skin/artwork.h"
#include "gui/skin/image_view.h"
#include "gui/skin/skin_button.h"
#include "gui/skin/skin_frame.h"
#include "gui/theme.h"

namespace tessoral {

SkinnedDialog::SkinnedDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFont(theme::pixelFont(theme::kUiFamily, theme::kDialogText));
    theme::setColor(this, QPalette::Window, theme::kWindow);
    theme::setColor(this, QPalette::WindowText, theme::kText);
    new FocusRing(this);
}

void SkinnedDialog::applySkin(ImageView* background, const QString& skin) {
    background->lower();
    makePresentational(background);
    frame_ = new SkinFrame(this, background, skin, [this] { return captionBand(); });
    buttons_.resetOver(background);
}

void SkinnedDialog::stretchSkin(QSize size, QMargins fixed) {
    frame_->stretchTo(size, fixed);
}

SkinButton* SkinnedDialog::addButton(ImageView* normal, ImageView* highlighted, QLabel* label,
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
    const ImageButton button{normal, highlighted, label};
    buttons_.addHovered(button);
    auto* key = new SkinButton(button, this);
    connect(key, &SkinButton::clicked, this, click);
    return key;
}

void SkinnedDialog::setKeys(SkinButton* defaultButton, SkinButton* cancelButton,
                            bool focusDefault) {
    defaultButton_ = defaultButton;
    cancelButton_ = cancelButton;
    focusDefault_ = focusDefault;
}

void SkinnedDialog::setWindowName(const QString& name) {
    setAccessibleName(name);
}

QPoint SkinnedDialog::firstPosition() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->virtualGeometry() : QRect(0, 0, 1024, 768);
    // Subtracting the dialog's own centre gives its top left corner: on the fallback desktop a 400
    // by 300 dialog goes to (511, 383) - (199, 149) = (312, 234).
    return desktop.center() - rect().center();
}

void SkinnedDialog::setVisible(bool visible) {
    // Places the dialog once, before it is shown. The explicit move() also keeps QDialog from
    // choosing a position of its own at the first showing.
    if (visible && !placed_ && !isVisible()) {
        move(firstPosition());
        placed_ = true;
    }
    QDialog::setVisible(visible);
    // Runs at each showing, so a reopened dialog does not keep the focus where it was last left.
    if (visible && focusDefault_ && defaultButton_)
        defaultButton_->setFocus(Qt::ActiveWindowFocusReason);
}

void SkinnedDialog::keyPressEvent(QKeyEvent* event) {
    // QDialog's own keys would close the dialog without its buttons' handlers; these dialogs
    // answer through their buttons.
    SkinButton* pressed = nullptr;
    // A focused SkinButton takes a plain Return itself, so the default button gets it only when
    // the focused widget passes it on. Enter on the keypad carries KeypadModifier, which is let
    // through; with Shift or Ctrl neither key presses a button.
    if (!(event->modifiers() & ~Qt::KeypadModifier)) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            pressed = defaultButton_;
        else if (event->key() == Qt::Key_Escape)
            pressed = cancelButton_;
    }
    // A key without a button, or whose button is hidden, presses nothing and is not handed to
    // QDialog.
    if (!pressed || !pressed->isVisible()) {
        event->ignore();
        return;
    }
    // Repeats of a held key are taken but do not click again.
    if (!event->isAutoRepeat())
        pressed->click();
}

}  // namespace tessoral
