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
    switch (column) {
        case SiteGrid::Address: return compareAddresses(x, y) < 0;
        case SiteGrid::Status: return statusRank(x, grid_.degraded(a)) < statusRank(y, grid_.degraded(b));
        case SiteGrid::Since: return compareSinceTexts(x, y) < 0;
        default: return compareTextsIgnoringCase(x, y) < 0;
    }
}

}  // namespace quorlan
