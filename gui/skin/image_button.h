#pragma once

#include <functional>

#include <QList>

class QLabel;
class QWidget;

namespace tessoral {

class ImageView;

// A push button made of two pictures of one size at one place, the normal one (A) and the
// highlighted one (B), with an optional label over them. Its state is which picture shows.
struct ImageButton {
    ImageView* normal;
    ImageView* highlighted;
    QLabel* label = nullptr;

    bool isHighlighted() const;
    void setHighlighted(bool on) const;
};

// The buttons of one window and the hover rule they share: the pointer over a button lights it
// after putting every other button back; the pointer over the window's background puts them all
// back. A button that is `frozen` at the moment keeps its state through both.
class ImageButtonSet {
public:
    // Buttons are reset in the order they are added.
    int add(const ImageButton& button);
    // Adds `button` and lets the pointer light it: a move over any of its controls is `hover`.
    int addHovered(const ImageButton& button);
    // A move of the pointer over `background` is `reset`.
    void resetOver(QWidget* background);

    // The pointer moved over a control of button `index`.
    void hover(int index);
    // The pointer moved over the background.
    void reset();

    const ImageButton& button(int index) const { return buttons_[index]; }

    std::function<bool(int index)> frozen;

private:
    bool isFrozen(int index) const { return frozen && frozen(index); }

    QList<ImageButton> buttons_;
};

}  // namespace tessoral
