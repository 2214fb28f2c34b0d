#include "ui/WholeTextToolTips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

namespace quorlan {

bool WholeTextToolTips::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    // The text's width on one line against the room the style leaves it in the cell.
    const QStyle* style = view->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &item, view);
    const bool cut = !text.isEmpty() && item.fontMetrics.horizontalAdvance(text) > room.width() - 2 * margin;
    // The model's own tooltip (why a Status is DOWN) follows the whole text.
    QStringList tip;
    if (cut) tip << text;
    const QString own = index.data(Qt::ToolTipRole).toString();
    if (!own.isEmpty()) tip << own;
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), tip.join(QLatin1Char('\n')), view->viewport(), option.rect);
    return true;
}

}  // namespace quorlan
