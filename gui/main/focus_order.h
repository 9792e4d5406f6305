#pragma once

#include <initializer_list>
#include <optional>

#include <QList>

class QRadioButton;
class QWidget;

namespace tessoral {

// Of a group of radio buttons, the one that stands for the group in a focus chain: the checked
// one, as the keyboard user expects, or the first.
QWidget* checkedOf(std::initializer_list<QRadioButton*> group);

// Moves the focus from `current` to the next (or previous) control of `chain` that is visible
// and enabled; any button of a radio group in the chain stands for the group's place. Nothing
// when `current` is not in the chain: the window's own order applies then.
std::optional<bool> moveFocusAlong(const QList<QWidget*>& chain, QWidget* current, bool next);

// The arrow `key` on the place button `from` moves the place along its row (the top or the
// bottom edge) and between the rows, as the buttons stand around the preview; the place moves
// with the focus. `places` are the six in the order of the places they stand for. False for any
// other key.
bool movePlace(const QList<QRadioButton*>& places, QRadioButton* from, int key);

}  // namespace tessoral
