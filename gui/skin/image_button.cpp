#include "gui/skin/image_button.h"

#include <QLabel>

#include "gui/skin/image_view.h"
#include "gui/theme.h"

namespace tessoral {

bool ImageButton::isHighlighted() const {
    return !highlighted->isHidden();
}

void ImageButton::setHighlighted(bool on) const {
    highlighted->setVisible(on);
    normal->setVisible(!on);
    if (label) {
        theme::setColor(label, QPalette::WindowText, on ? theme::kLink : theme::kText);
    }
}

int ImageButtonSet::add(const ImageButton& button) {
    buttons_.append(button);
    return int(buttons_.size() - 1);
}

void ImageButtonSet::hover(int index) {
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
