#pragma once

#include <QAbstractTableModel>

#include <vector>

#include "history/HistoryQuery.h"

namespace quorlan {

// The History page's table: one row per site with its statistics. Display texts are
// formatted here; the sort role gives the numbers, so "9" sorts before "10".
class HistoryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Address, Location, Status, LastRtt, AverageRtt, Loss, Availability, Outages, LastFailure, ColumnCount };
    static constexpr int SortRole = Qt::UserRole;

    using QAbstractTableModel::QAbstractTableModel;

    // Takes a fresh snapshot. The same sites in the same order only repaint the rows
    // that changed; any other difference is a new list and resets the model.
    void update(std::vector<SiteFigures> rows);

    const SiteFigures& row(int r) const { return rows_[static_cast<std::size_t>(r)]; }
    int rowOf(const SiteKey& site) const;  // -1 when the site is not listed

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    bool sameSites(const std::vector<SiteFigures>& rows) const;

    std::vector<SiteFigures> rows_;
};

}  // namespace quorlan
