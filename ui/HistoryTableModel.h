#pragma once

#include <QAbstractTableModel>

#include <vector>

#include "history/HistoryQuery.h"

namespace quorlan {

// The History page's table: one row per site. Status and Last RTT are the site's now,
// Median and 95th percentile over its last 100 replies; the other figures cover the span the plot shows, from what is stored, and stay empty
// until the store has answered. Display texts are formatted here; the sort role gives the
// numbers, so "9" sorts before "10".
class HistoryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Address,
        Location,
        Status,
        LastRtt,
        MedianRtt,
        P95Rtt,
        AverageRtt,
        Loss,
        Availability,
        Outages,
        LastFailure,
        ColumnCount
    };
    static constexpr int SortRole = Qt::UserRole;

    using QAbstractTableModel::QAbstractTableModel;

    // Takes a fresh snapshot. The same sites in the same order only repaint the rows
    // that changed; any other difference is a new list and resets the model (true).
    bool update(std::vector<SiteFigures> rows);
    std::vector<SiteKey> sites() const;
    // The figures over the span, matched to the rows by site; rows without one empty theirs.
    void setSpanFigures(const std::vector<SpanFigures>& figures);

    const SiteFigures& row(int r) const { return rows_[static_cast<std::size_t>(r)]; }
    int rowOf(const SiteKey& site) const;  // -1 when the site is not listed

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    bool sameSites(const std::vector<SiteFigures>& rows) const;

    std::vector<SiteFigures> rows_;
    std::vector<std::optional<SpanFigures>> spans_;  // beside rows_
};

}  // namespace quorlan
