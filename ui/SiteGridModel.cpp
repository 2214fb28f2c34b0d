#include "ui/SiteGridModel.h"

#include <algorithm>

#include "ui/DisplayText.h"

namespace quorlan {

SiteGridModel::SiteGridModel(SiteGrid& grid, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid), lastHeaderShown_(headerShown()) {
    frame_.setSingleShot(true);
    frame_.setInterval(FrameMs);
    connect(&frame_, &QTimer::timeout, this, &SiteGridModel::flushChanges);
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
        // A reset repaints everything; what was gathered is covered by it.
        top_ = -1;
        frame_.stop();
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
    noteChanged(column, row - fixedRows());
}

void SiteGridModel::noteChanged(int column, int row) {
    if (top_ < 0) {
        top_ = bottom_ = row;
        left_ = right_ = column;
    } else {
        top_ = std::min(top_, row);
        bottom_ = std::max(bottom_, row);
        left_ = std::min(left_, column);
        right_ = std::max(right_, column);
    }
    if (!frame_.isActive()) frame_.start();
}

void SiteGridModel::flushChanges() {
    frame_.stop();
    if (top_ < 0) return;
    // The row count may have shrunk since (a load resets, but be safe).
    const int last = std::min(bottom_, rowCount() - 1);
    const int top = top_;
    top_ = -1;
    if (top > last) return;
    emit dataChanged(index(top, left_), index(last, right_), {Qt::DisplayRole});
}

}  // namespace quorlan
