#include "ui/SiteGridModel.h"

#include "ui/DisplayText.h"

namespace quorlan {

SiteGridModel::SiteGridModel(SiteGrid& grid, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid), lastHeaderShown_(headerShown()) {
    grid_.setObserver([this](int column, int row) { gridChanged(column, row); });
}

SiteGridModel::~SiteGridModel() { grid_.setObserver(nullptr); }

int SiteGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : grid_.rowCount() - fixedRows();
}

int SiteGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : SiteGrid::ColumnCount;
}

QVariant SiteGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int gridRow = index.row() + fixedRows();
    if (role == Qt::ToolTipRole && index.column() == SiteGrid::Status) return statusTooltip(gridRow);
    if (role != Qt::DisplayRole) return {};
    return toDisplayText(grid_.cell(index.column(), gridRow));
}

QVariant SiteGridModel::statusTooltip(int gridRow) const {
    if (!evidence_) return {};
    const std::string why = evidence_(grid_.cell(SiteGrid::Address, gridRow), grid_.cell(SiteGrid::Location, gridRow));
    if (why.empty()) return {};
    return toDisplayText(why);
}

QVariant SiteGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (!headerShown()) return {};
    return toDisplayText(grid_.cell(section, 0));
}

Qt::ItemFlags SiteGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void SiteGridModel::gridChanged(int column, int row) {
    if (column < 0 || row < 0) {
        beginResetModel();
        endResetModel();
        if (headerShown() != lastHeaderShown_) {
            lastHeaderShown_ = headerShown();
            emit headerShownChanged(lastHeaderShown_);
        }
        return;
    }
    if (row < fixedRows()) {
        emit headerDataChanged(Qt::Horizontal, column, column);
        return;
    }
    if (row >= grid_.rowCount()) return;  // beyond the row count: out of sight
    const QModelIndex at = index(row - fixedRows(), column);
    emit dataChanged(at, at, {Qt::DisplayRole});
}

}  // namespace quorlan
