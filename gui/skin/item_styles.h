#pragma once

#include <QPersistentModelIndex>
#include <QProxyStyle>
#include <QStyledItemDelegate>

namespace tessoral {

// Gives list and drop-down items one fixed height, as the layouts expect.
class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject* parent);

    // A view of uniform rows measures one row only, the last: measuring the widest instead keeps
    // every name within the scrolling width.
    void setWidestRow(const QModelIndex& row) { widest_ = row; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int height_;
    QPersistentModelIndex widest_;
};

// A combo box with a narrow arrow and small margins, for boxes laid out as narrow as Windows draws
// them.
class CompactComboStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override;
};

}  // namespace tessoral
