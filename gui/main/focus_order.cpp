/*
 * Moves keyboard focus along a chain where one button stands for each radio group, and moves the
 * choice within a grid of six. checkedOf picks a group's button for the chain; moveFocusAlong maps
 * its siblings back to that entry. movePlace handles the arrow keys.
 */
#include "gui/main/focus_order.h"

#include <algorithm>

#include <QRadioButton>

namespace tessoral {

QWidget* checkedOf(std::initializer_list<QRadioButton*> group) {
    for (QRadioButton* button : group) {
        if (button->isChecked())
            return button;
    }
    // The group must not be empty.
    return *group.begin();
}

std::optional<bool> moveFocusAlong(const QList<QWidget*>& chain, QWidget* current, bool next) {
    if (auto* radio = qobject_cast<QRadioButton*>(current)) {
        for (QWidget* member : chain) {
            // Radio buttons with the same parent widget count as one group.
            if (member->parentWidget() == radio->parentWidget() &&
                qobject_cast<QRadioButton*>(member))
                current = member;
        }
    }
    const qsizetype at = chain.indexOf(current);
    if (at < 0)
        return std::nullopt;
    const qsizetype count = chain.size();
    for (qsizetype step = 1; step <= count; ++step) {
        // Adding count - step keeps the index from going negative: back from 0 of 5 gives (0 + 4)
        // % 5 = 4. The last step tries the starting entry itself.
        QWidget* candidate = chain[(at + (next ? step : count - step)) % count];
        if (candidate->isVisible() && candidate->isEnabled()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

bool movePlace(const QList<QRadioButton*>& places, QRadioButton* from, int key) {
    // Indexes into `places`, by row from left to right.
    constexpr int kRows[2][3] = {{1, 0, 2}, {4, 3, 5}};
    const int at = int(places.indexOf(from));
    int row = 0;
    int column = 0;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (kRows[r][c] == at) {
                row = r;
                column = c;
            }
        }
    }
    // Moves stop at the edges: from index 2, Left gives 0, then Down gives 3.
    switch (key) {
        case Qt::Key_Left:
            column = std::max(column - 1, 0);
            break;
        case Qt::Key_Right:
            column = std::min(column + 1, 2);
            break;
        case Qt::Key_Up:
            row = 0;
            break;
        case Qt::Key_Down:
            row = 1;
            break;
        default:
            return false;
    }
    QRadioButton* to = places[kRows[row][column]];
    // A disabled target changes nothing, but the key still counts as handled.
    if (to->isEnabled()) {
        to->setFocus(Qt::OtherFocusReason);
        to->setChecked(true);
    }
    return true;
}

}  // namespace tessoral
