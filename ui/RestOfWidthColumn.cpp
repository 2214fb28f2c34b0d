#include "ui/RestOfWidthColumn.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>

namespace quorlan {

RestOfWidthColumn::RestOfWidthColumn(QTableView& table, int column)
    : QObject(&table), table_(table), column_(column) {
    QHeaderView* header = table.horizontalHeader();
    // Sized here alone; the user's drag would be undone at the next resize anyway.
    header->setSectionResizeMode(column, QHeaderView::Fixed);
    table.viewport()->installEventFilter(this);
    // The other columns follow their contents; each change of theirs moves what is left.
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int) {
        if (logical != column_) fit();
    });
    connect(header, &QHeaderView::sectionCountChanged, this, &RestOfWidthColumn::fit);
}

void RestOfWidthColumn::fit() {
    const QHeaderView* header = table_.horizontalHeader();
    if (column_ >= header->count()) return;
    int others = 0;
    for (int c = 0; c < header->count(); ++c) {
        if (c != column_ && !header->isSectionHidden(c)) others += header->sectionSize(c);
    }
    const int rest = table_.viewport()->width() - others;
    table_.horizontalHeader()->resizeSection(column_,
                                             std::max(header->sectionSizeHint(column_), rest));
}

bool RestOfWidthColumn::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) fit();
    return QObject::eventFilter(watched, event);
}

}  // namespace quorlan
