#pragma once

#include <QStyledItemDelegate>

namespace quorlan {

// Draws cells as usual; a cell too narrow for its text shows the whole text as its
// tooltip, followed by the model's own tooltip (the Status cell's evidence) where it has
// one; a cell that shows all of its text and has no tooltip of its own shows none.
class WholeTextToolTips : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

}  // namespace quorlan
