#include "ui/SiteGridSorter.h"

#include "sites/SiteOrder.h"
#include "ui/SiteGridModel.h"

namespace quorlan {

SiteGridSorter::SiteGridSorter(SiteGridModel& grid, QObject* parent) : QSortFilterProxyModel(parent), grid_(grid) {
    setSourceModel(&grid_);
}

bool SiteGridSorter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const int a = left.row(), b = right.row();
    // Before a list is loaded the titles are an ordinary row: they stay on top.
    if (!grid_.headerShown()) return a < b;
    const int column = left.column();
    const std::string& x = grid_.cellText(column, a);
    const std::string& y = grid_.cellText(column, b);
    int order = 0;
    switch (column) {
        case SiteGrid::Address: order = compareAddresses(x, y); break;
        case SiteGrid::Status:
            order = statusRank(grid_.site(a).status, grid_.degraded(a)) - statusRank(grid_.site(b).status, grid_.degraded(b));
            break;
        case SiteGrid::Since: order = compareSinceTexts(x, y); break;
        default: order = compareTextsIgnoringCase(x, y); break;
    }
    // Equals by the list's order: a row that moves while sorted lands where a fresh sort
    // would put it.
    return order != 0 ? order < 0 : a < b;
}

}  // namespace quorlan
