#include "ui/WholeTextToolTips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

namespace quorlan {

bool WholeTextToolTips::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // A tooltip of the model's own (the Status cell's evidence) says more than the text.
    const QString own = index.data(Qt::ToolTipRole).toString();
    const QString text = index.data(Qt::DisplayRole).toString();
    // The size the cell would need, margins included, against the size it has.
    const bool cut = !text.isEmpty() && sizeHint(option, index).width() > option.rect.width();
    if (!own.isEmpty())
        QToolTip::showText(event->globalPos(), own, view->viewport(), option.rect);
    else if (cut)
        QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    else
        QToolTip::hideText();
    return true;
}

}  // namespace quorlan
