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
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    return toDisplayText(grid_.cell(index.column(), index.row() + fixedRows()));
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
