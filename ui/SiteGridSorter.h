#pragma once

#include <QSortFilterProxyModel>

#include <functional>
#include <string>
#include <vector>

namespace quorlan {

class SiteGridModel;

// The grid as the view shows it, sorted by the column whose title was clicked: addresses
// by number, Status worst first, Since by time, Location as the site list orders texts.
// Rows equal in the column stand in the list's order (reversed when descending), and so
// does every row before a column is chosen; the monitor still visits the list's rows in
// the list's order.
//
// A filter keeps the rows whose address, location, status ("degraded" too, for a degraded
// row) or one of the row's further terms (its group and tags) contains the filter's text,
// without regard to case. The counts beside the tabs come from the whole grid, never from
// what the filter leaves.
class SiteGridSorter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit SiteGridSorter(SiteGridModel& grid, QObject* parent = nullptr);

    // All rows when empty.
    void setFilterText(const QString& text);
    QString filterText() const { return filter_; }
    // The further texts a row of the grid's model is found by; none while unset.
    using RowTerms = std::function<std::vector<std::string>(int modelRow)>;
    void setRowTerms(RowTerms terms);
    const RowTerms& rowTerms() const { return terms_; }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool contains(const std::string& text) const;

    SiteGridModel& grid_;
    QString filter_;
    RowTerms terms_;
};

}  // namespace quorlan
