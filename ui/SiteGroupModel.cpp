/*
 * Turns the flat rows of the sorter into a two-level tree, header rows over site rows, by keeping
 * lists of grid row numbers and no copies of the sites. Signals from the sorter and the grid drive
 * it: a reset regroups everything, moved rows are laid out again with the view's persistent
 * indexes carried over, and a changed cell leads to a recount that decides how much to announce.
 * An index finds its site through the order of shown groups and each group's list of shown rows,
 * so those two must change together, inside a reset or a layout change.
 */
#include "ui/SiteGroupModel.h"

#include <QFont>
#include <QGuiApplication>

#include <algorithm>
#include <numeric>

#include "ui/DisplayText.h"
#include "ui/GridRowLook.h"
#include "ui/SiteGridModel.h"
#include "ui/SiteGridSorter.h"

namespace quorlan {

SiteGroupModel::SiteGroupModel(SiteGridSorter& sorter, SiteGridModel& grid, QObject* parent)
    : QAbstractItemModel(parent), sorter_(sorter), grid_(grid) {
    // Whatever moves the sorter's rows moves them here; a changed cell may change counts.
    connect(&sorter_, &QAbstractItemModel::layoutChanged, this, &SiteGroupModel::relayOut);
    connect(&sorter_, &QAbstractItemModel::rowsInserted, this, &SiteGroupModel::relayOut);
    connect(&sorter_, &QAbstractItemModel::rowsRemoved, this, &SiteGroupModel::relayOut);
    connect(&sorter_, &QAbstractItemModel::modelReset, this, &SiteGroupModel::regroup);
    // Taken from the grid, not the sorter, because a site that the filter hides still counts in
    // its group's header.
    connect(&grid_, &QAbstractItemModel::dataChanged, this, &SiteGroupModel::countsMaybeChanged);
    connect(&grid_, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    regroup();
}

void SiteGroupModel::setGroups(std::vector<std::string> names, GroupOf groupOf) {
    names_ = std::move(names);
    groupOf_ = std::move(groupOf);
    regroup();
}

// Every row's group anew, then the rows: a reset, as after a load.
void SiteGroupModel::regroup() {
    beginResetModel();
    // Rows stay at -1, and so under "No group", while no grouping function is set or the grid
    // shows no header.
    groupOfRow_.assign(static_cast<std::size_t>(grid_.rowCount()), -1);
    if (groupOf_ && grid_.headerShown())
        for (int row = 0; row < grid_.rowCount(); ++row) {
            const int g = groupOf_(row);
            // An index outside the names counts as no group: with three names, 3 and -5 both
            // become -1, so later lookups by group stay in range.
            groupOfRow_[static_cast<std::size_t>(row)] = g >= 0 && g < static_cast<int>(names_.size()) ? g : -1;
        }
    // One slot more than there are names: the last is for rows marked -1, and it exists even when
    // no names are set.
    groups_.assign(names_.size() + 1, {});
    for (std::size_t g = 0; g < names_.size(); ++g) groups_[g].name = names_[g];
    groups_.back().name = NoGroupName;
    // Members are counted over all the grid's rows, before the sorter's rows are read, so the
    // filter cannot lower them.
    for (int g : groupOfRow_) ++groups_[g < 0 ? groups_.size() - 1 : static_cast<std::size_t>(g)].members;
    for (Group& group : groups_) group.shown.clear();
    const int rows = sorter_.rowCount();
    for (int r = 0; r < rows; ++r) {
        const int row = sorter_.mapToSource(sorter_.index(r, 0)).row();
        if (row < 0 || row >= static_cast<int>(groupOfRow_.size())) continue;
        const int g = groupOfRow_[static_cast<std::size_t>(row)];
        groups_[g < 0 ? groups_.size() - 1 : static_cast<std::size_t>(g)].shown.push_back(row);
    }
    // Must come before groupOrder(), which compares the DOWN counts when sorted by Status.
    recount();
    shownGroups_ = groupOrder();
    endResetModel();
}

// Rebuilds the shown rows from the sorter but keeps each row's group as regroup() last set it. The
// old indexes must be read before the lists are cleared, since gridModelRow() looks them up there.
void SiteGroupModel::relayOut() {
    emit layoutAboutToBeChanged();
    // Who each index the view keeps stands for: a group by name, a site by its grid row.
    const QModelIndexList before = persistentIndexList();
    struct Identity {
        // Index into groups_, not the place among the shown groups, which may differ after the
        // move.
        int group;
        int row;  // -1 for the header row
        int column;
    };
    std::vector<Identity> who;
    who.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& i : before)
        who.push_back({i.internalId() == 0 ? shownGroups_[static_cast<std::size_t>(i.row())]
                                           : shownGroups_[static_cast<std::size_t>(i.internalId() - 1)],
                       gridModelRow(i), i.column()});

    for (Group& group : groups_) group.shown.clear();
    const int rows = sorter_.rowCount();
    for (int r = 0; r < rows; ++r) {
        const int row = sorter_.mapToSource(sorter_.index(r, 0)).row();
        if (row < 0 || row >= static_cast<int>(groupOfRow_.size())) continue;
        const int g = groupOfRow_[static_cast<std::size_t>(row)];
        groups_[g < 0 ? groups_.size() - 1 : static_cast<std::size_t>(g)].shown.push_back(row);
    }
    recount();
    shownGroups_ = groupOrder();

    // The inverse of shownGroups_: with three groups and {2, 0} shown, placeOf is {1, -1, 0},
    // where -1 marks a group no longer shown.
    std::vector<int> placeOf(groups_.size(), -1);
    for (std::size_t p = 0; p < shownGroups_.size(); ++p) placeOf[static_cast<std::size_t>(shownGroups_[p])] = static_cast<int>(p);
    QModelIndexList after;
    after.reserve(before.size());
    for (const Identity& w : who) {
        const int place = placeOf[static_cast<std::size_t>(w.group)];
        if (place < 0) {
            // An invalid index still takes its place in the list, because the old and new indexes
            // are paired by position.
            after.push_back({});
            continue;
        }
        if (w.row < 0) {
            after.push_back(createIndex(place, w.column, quintptr(0)));
            continue;
        }
        const auto& shown = groups_[static_cast<std::size_t>(w.group)].shown;
        const auto at = std::find(shown.begin(), shown.end(), w.row);
        // A site the filter has taken out gets an invalid index, which ends its selection. The
        // others get their group's new place, even if their row within the group is the same.
        after.push_back(at == shown.end() ? QModelIndex()
                                          : createIndex(static_cast<int>(at - shown.begin()), w.column, quintptr(place + 1)));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

// The counts of every group, from the grid; whether any moved.
bool SiteGroupModel::recount() {
    std::vector<SiteCounts> counts(groups_.size());
    for (std::size_t row = 0; row < groupOfRow_.size(); ++row) {
        const int g = groupOfRow_[row];
        SiteCounts& c = counts[g < 0 ? groups_.size() - 1 : static_cast<std::size_t>(g)];
        const Site& site = grid_.site(static_cast<int>(row));
        if (site.status == SiteStatus::Down) {
            ++c.down;
        } else if (site.status == SiteStatus::Up) {
            ++c.up;
            if (site.degraded) ++c.degraded;
        }
    }
    bool moved = false;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        moved = moved || !(groups_[g].counts == counts[g]);
        groups_[g].counts = counts[g];
    }
    return moved;
}

// The groups with rows to show: in the file's order, "No group" last; sorted by Status,
// those with DOWN sites first, most first (last when descending).
std::vector<int> SiteGroupModel::groupOrder() const {
    std::vector<int> order;
    for (std::size_t g = 0; g < groups_.size(); ++g)
        if (!groups_[g].shown.empty()) order.push_back(static_cast<int>(g));
    if (sorter_.sortColumn() == SiteGrid::Status) {
        // The stable sort keeps groups with equal counts in file order, and "No group" is ranked
        // like the rest. DOWN counts of 0, 3, 3 give the order 1, 2, 0; descending reverses all of
        // it, ties too, to 0, 2, 1.
        std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
            return groups_[static_cast<std::size_t>(a)].counts.down > groups_[static_cast<std::size_t>(b)].counts.down;
        });
        if (sorter_.sortOrder() == Qt::DescendingOrder) std::reverse(order.begin(), order.end());
    }
    return order;
}

void SiteGroupModel::countsMaybeChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    if (!recount()) {
        // The sites' own cells: a change of more than one cell repaints what is in sight,
        // so one signal over the header rows covers the rows under them too.
        if (!shownGroups_.empty() && (topLeft != bottomRight || topLeft.column() != bottomRight.column()))
            emit dataChanged(index(0, topLeft.column()), index(static_cast<int>(shownGroups_.size()) - 1, bottomRight.column()), roles);
        else if (topLeft.isValid())
            emitSiteChanged(topLeft.row(), topLeft.column(), roles);
        return;
    }
    // Counts moved, which can reorder groups only when sorted by Status: 2 and 1 DOWN becoming 2
    // and 3 swaps them.
    if (groupOrder() != shownGroups_) {
        relayOut();
        return;
    }
    // Every column is included, as the alarm colours span the whole header row while its text
    // stands in the first column.
    if (!shownGroups_.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(shownGroups_.size()) - 1, columnCount() - 1));
}

// Translates a grid row into this model's index by searching its group's shown rows. A row out of
// range or hidden by the filter is passed over silently.
void SiteGroupModel::emitSiteChanged(int gridModelRow, int column, const QList<int>& roles) {
    if (gridModelRow < 0 || gridModelRow >= static_cast<int>(groupOfRow_.size())) return;
    const int g = groupOfRow_[static_cast<std::size_t>(gridModelRow)];
    const int group = g < 0 ? static_cast<int>(groups_.size()) - 1 : g;
    const auto place = std::find(shownGroups_.begin(), shownGroups_.end(), group);
    if (place == shownGroups_.end()) return;
    const auto& shown = groups_[static_cast<std::size_t>(group)].shown;
    const auto at = std::find(shown.begin(), shown.end(), gridModelRow);
    if (at == shown.end()) return;
    // The third shown site of the second shown group gets row 2 and internalId 2.
    const QModelIndex i = createIndex(static_cast<int>(at - shown.begin()), column, quintptr(place - shownGroups_.begin() + 1));
    emit dataChanged(i, i, roles);
}

// The index must belong to the present layout: its row and internalId are used as positions
// without a range check.
int SiteGroupModel::gridModelRow(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == 0) return -1;
    const auto& shown = groups_[static_cast<std::size_t>(shownGroups_[static_cast<std::size_t>(index.internalId() - 1)])].shown;
    return shown[static_cast<std::size_t>(index.row())];
}

std::string SiteGroupModel::groupName(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() != 0) return {};
    return groups_[static_cast<std::size_t>(shownGroups_[static_cast<std::size_t>(index.row())])].name;
}

// Takes an index into groups_, not a header's row in the view.
QString SiteGroupModel::headerText(int group) const {
    const Group& g = groups_[static_cast<std::size_t>(group)];
    QString text = QStringLiteral("%1: %2 DOWN of %3").arg(toDisplayText(g.name)).arg(g.counts.down).arg(g.members);
    if (g.counts.degraded > 0) text += QStringLiteral(", %1 degraded").arg(g.counts.degraded);
    return text;
}

QModelIndex SiteGroupModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= columnCount() || row < 0) return {};
    if (!parent.isValid())
        return row < static_cast<int>(shownGroups_.size()) ? createIndex(row, column, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0 || parent.row() >= static_cast<int>(shownGroups_.size())) return {};
    if (row >= rowCount(parent)) return {};
    return createIndex(row, column, quintptr(parent.row() + 1));
}

// Undoes the + 1 of index(): internalId 2 leads to the header in row 1. The parent is in column 0,
// the only column rowCount() gives children.
QModelIndex SiteGroupModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int SiteGroupModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(shownGroups_.size());
    if (parent.internalId() != 0 || parent.column() != 0) return 0;
    return static_cast<int>(groups_[static_cast<std::size_t>(shownGroups_[static_cast<std::size_t>(parent.row())])].shown.size());
}

int SiteGroupModel::columnCount(const QModelIndex&) const { return SiteGrid::ColumnCount; }

QVariant SiteGroupModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // Site rows answer for every role straight from the grid, since the sorter's order is already
    // in the list of shown rows.
    if (index.internalId() != 0) return grid_.index(gridModelRow(index), index.column()).data(role);
    const int group = shownGroups_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole: return index.column() == 0 ? QVariant(headerText(group)) : QVariant();
        case Qt::FontRole: return headerFont_;
        case Qt::BackgroundRole:
        case Qt::ForegroundRole: {
            // Without a DOWN site no colour is given, which leaves the view its own.
            if (groups_[static_cast<std::size_t>(group)].counts.down == 0) return {};
            const RowColours colours = rowColours(RowAlarm::Down, QGuiApplication::palette());
            return role == Qt::BackgroundRole ? colours.background : colours.text;
        }
        default: return {};
    }
}

QVariant SiteGroupModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return grid_.headerData(section, orientation, role);
}

Qt::ItemFlags SiteGroupModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Nothing is reordered here: the sorter's layoutChanged brings the new order back through
// relayOut().
void SiteGroupModel::sort(int column, Qt::SortOrder order) { sorter_.sort(column, order); }

}  // namespace quorlan
