#pragma once

#include <QAbstractItemModel>
#include <QFont>

#include <functional>
#include <string>
#include <vector>

#include "sites/SiteCounts.h"

namespace quorlan {

class SiteGridModel;
class SiteGridSorter;

// The grid grouped by the rules' groups, for a tree view: a header row per group with its
// counts ("South region: 3 DOWN of 23, 1 degraded"), and under it the group's sites with
// the grid's own cells. Sites of no group come last, under "No group". The rows, their
// order and the filter are the sorter's, so both views sort and filter alike; sorted by
// Status, the groups with DOWN sites come first (most DOWN first), otherwise they stand in
// the rules file's order. The counts are of the whole group, whatever the filter leaves;
// a group the filter leaves empty is not shown.
//
// A new order or filter moves the rows in place (a layout change), so that the view keeps
// what is collapsed, selected and scrolled to.
class SiteGroupModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr const char* NoGroupName = "No group";

    SiteGroupModel(SiteGridSorter& sorter, SiteGridModel& grid, QObject* parent = nullptr);

    // The groups' names in the file's order, and the group of a row of the grid's model:
    // an index into `names`, or -1 for none. Regroups every row.
    using GroupOf = std::function<int(int gridModelRow)>;
    void setGroups(std::vector<std::string> names, GroupOf groupOf);

    // The row of the grid's model a site row shows; -1 for a group's header row.
    int gridModelRow(const QModelIndex& index) const;
    // The group a header row stands for, by name; "" for a site row.
    std::string groupName(const QModelIndex& index) const;
    QString headerText(int group) const;
    void setHeaderFont(const QFont& font) { headerFont_ = font; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    struct Group {
        std::string name;
        std::vector<int> shown;  // rows of the grid's model, in the sorter's order
        SiteCounts counts;
        int members = 0;
    };
    // internalId of a header row: 0; of a site row: its group's place among the shown + 1.
    void regroup();
    void relayOut();
    void countsMaybeChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    bool recount();
    void emitSiteChanged(int gridModelRow, int column, const QList<int>& roles);
    std::vector<int> groupOrder() const;

    SiteGridSorter& sorter_;
    SiteGridModel& grid_;
    std::vector<std::string> names_;
    GroupOf groupOf_;
    std::vector<int> groupOfRow_;    // per row of the grid's model
    std::vector<Group> groups_;      // names_ then "No group"
    std::vector<int> shownGroups_;   // the groups shown, in their order
    QFont headerFont_;
};

}  // namespace quorlan
