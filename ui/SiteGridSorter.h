#pragma once

#include <QSortFilterProxyModel>

namespace quorlan {

class SiteGridModel;

// The grid as the view shows it, sorted by the column whose title was clicked: addresses
// by number, Status worst first, Since by time, Location as the site list orders texts.
// Rows equal in the column stand in the list's order (reversed when descending), and so
// does every row before a column is chosen; the monitor still visits the list's rows in
// the list's order.
class SiteGridSorter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit SiteGridSorter(SiteGridModel& grid, QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    SiteGridModel& grid_;
};

}  // namespace quorlan
