/*
 * Fixes the height of items and lays out combo boxes with a narrow arrow.
 */
#include "gui/skin/item_styles.h"

namespace tessoral {

FixedHeightDelegate::FixedHeightDelegate(int height, QObject* parent)
    : QStyledItemDelegate(parent), height_(height) {}

QSize FixedHeightDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    // Falls back to the asked row while no widest row is set, or once that row is removed.
    const QModelIndex measured = widest_.isValid() ? QModelIndex(widest_) : index;
    return {QStyledItemDelegate::sizeHint(option, measured).width(), height_};
}

QRect CompactComboStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                        SubControl part, const QWidget* widget) const {
    if (control != CC_ComboBox || (part != SC_ComboBoxArrow && part != SC_ComboBoxEditField))
        return QProxyStyle::subControlRect(control, option, part, widget);
    constexpr int kArrowWidth = 15;
    const QRect box = option->rect;
    // QRect::right() is the last pixel inside the box, hence the + 1: in a box 100 wide at 0 the
    // arrow covers 85 to 99, the edit field 2 to 83.
    if (part == SC_ComboBoxArrow)
        return {box.right() - kArrowWidth + 1, box.top(), kArrowWidth, box.height()};
    return {box.left() + 2, box.top() + 2, box.width() - kArrowWidth - 3, box.height() - 4};
}

}  // namespace tessoral
