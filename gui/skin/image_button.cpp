/*
 * Shows a button's state by swapping two pictures, and lets pointer moves light one button of a
 * set at a time. Moves over a button's controls reach hover, moves over the background reach
 * reset, and both pass over buttons that are frozen.
 */
#include "gui/skin/image_button.h"

#include <QLabel>

#include "gui/input_bindings.h"
#include "gui/skin/image_view.h"
#include "gui/theme.h"

namespace tessoral {

bool ImageButton::isHighlighted() const {
    // isHidden tells of the picture's own hiding, so the answer holds even while the window is not
    // on screen.
    return !highlighted->isHidden();
}

void ImageButton::setHighlighted(bool on) const {
    // The picture that shows is shown before the other is hidden: at no moment is the button gone
    // (which would take the focus from it).
    (on ? highlighted : normal)->show();
    (on ? normal : highlighted)->hide();
    if (label) {
        theme::setColor(label, QPalette::WindowText, on ? theme::kLink : theme::kText);
    }
}

int ImageButtonSet::add(const ImageButton& button) {
    buttons_.append(button);
    return int(buttons_.size() - 1);
}

int ImageButtonSet::addHovered(const ImageButton& button) {
    const int index = add(button);
    for (QWidget* control :
         {static_cast<QWidget*>(button.normal), static_cast<QWidget*>(button.highlighted),
          static_cast<QWidget*>(button.label)}) {
        // The handler keeps this and the index: the set must stay in place while the controls
        // live, and indexes stay valid because buttons are only appended.
        if (control)
            bindMouseMove(control, [this, index] { hover(index); });
    }
    return index;
}

void ImageButtonSet::resetOver(QWidget* background) {
    bindMouseMove(background, [this] { reset(); });
}

void ImageButtonSet::hover(int index) {
    // Moves come in streams, so a button already lit is left alone.
    if (isFrozen(index) || buttons_[index].isHighlighted())
        return;
    reset();
    buttons_[index].setHighlighted(true);
}

void ImageButtonSet::reset() {
    for (int i = 0; i < buttons_.size(); ++i) {
        if (!isFrozen(i) && buttons_[i].normal->isHidden())
            buttons_[i].setHighlighted(false);
    }
}

}  // namespace tessoral
