#include "ui/SiteGridSorter.h"

#include "sites/SiteOrder.h"
#include "ui/DisplayText.h"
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

void SiteGridSorter::setFilterText(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == filter_) return;
    filter_ = trimmed;
    invalidateRowsFilter();
}

void SiteGridSorter::setRowTerms(RowTerms terms) {
    terms_ = std::move(terms);
    if (!filter_.isEmpty()) invalidateRowsFilter();
}

// Matched as shown: the cells' display texts, so that a Latin-1 location is found by what
// the user reads.
bool SiteGridSorter::contains(const std::string& text) const {
    return !text.empty() && toDisplayText(text).contains(filter_, Qt::CaseInsensitive);
}

bool SiteGridSorter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    // Before a list is loaded the titles are an ordinary row.
    if (filter_.isEmpty() || !grid_.headerShown()) return true;
    if (contains(grid_.cellText(SiteGrid::Address, sourceRow)) || contains(grid_.cellText(SiteGrid::Location, sourceRow)) ||
        contains(grid_.cellText(SiteGrid::Status, sourceRow)))
        return true;
    if (grid_.degraded(sourceRow) && QStringLiteral("degraded").contains(filter_, Qt::CaseInsensitive)) return true;
    if (!terms_) return false;
    for (const std::string& term : terms_(sourceRow))
        if (contains(term)) return true;
    return false;
}

}  // namespace quorlan
