#include "ui/SiteGridModel.h"

#include <QGuiApplication>

#include <algorithm>

#include "state/ProgramState.h"
#include "ui/DisplayText.h"
#include "ui/GridRowLook.h"

namespace quorlan {

SiteGridModel::SiteGridModel(SiteGrid& grid, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid), lastHeaderShown_(headerShown()) {
    frame_.setSingleShot(true);
    frame_.setInterval(FrameMs);
    connect(&frame_, &QTimer::timeout, this, &SiteGridModel::flushChanges);
    grid_.setObserver([this](int column, int row) { gridChanged(column, row); });
    recountAll();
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
    if (role == Qt::DisplayRole) return toDisplayText(grid_.cell(index.column(), gridRow));
    return alarmData(gridRow, index.column(), role);
}

QVariant SiteGridModel::alarmData(int gridRow, int column, int role) const {
    if (role != Qt::BackgroundRole && role != Qt::ForegroundRole && role != Qt::DecorationRole) return {};
    const RowAlarm alarm = alarmOf(gridRow);
    if (alarm == RowAlarm::None) return {};
    if (role == Qt::DecorationRole) {
        if (alarm != RowAlarm::Degraded || column != SiteGrid::Status) return {};
        static const QIcon mark = degradedMark();
        return mark;
    }
    const RowColours colours = rowColours(alarm, QGuiApplication::palette());
    return role == Qt::BackgroundRole ? colours.background : colours.text;
}

QVariant SiteGridModel::statusTooltip(int gridRow) const {
    const std::string& address = grid_.cell(SiteGrid::Address, gridRow);
    const std::string& location = grid_.cell(SiteGrid::Location, gridRow);
    std::string tip = addressNote_ ? addressNote_(address) : std::string();
    if (const std::string evidence = evidence_ ? evidence_(address, location) : std::string(); !evidence.empty())
        tip += (tip.empty() ? "" : "\n") + evidence;
    const std::string why = degradedReason_ ? degradedReason_(address, location) : std::string();
    if (!why.empty()) tip += (tip.empty() ? "" : "\n") + why;
    if (tip.empty()) return {};
    return toDisplayText(tip);
}

void SiteGridModel::setDegradedReason(DegradedReason reason) {
    degradedReason_ = std::move(reason);
    recountAll();
    if (rowCount() > 0) {
        noteChanged(SiteGrid::Status, 0);
        noteChanged(SiteGrid::Status, rowCount() - 1);
        notePainted(0);
        notePainted(rowCount() - 1);
    }
}

bool SiteGridModel::degraded(int modelRow) const {
    const auto row = static_cast<std::size_t>(gridRow(modelRow));
    return row < seen_.size() && seen_[row] == Seen::Up && degraded_[row];
}

bool SiteGridModel::counted(int modelRow) const {
    const auto row = static_cast<std::size_t>(gridRow(modelRow));
    return row < seen_.size() && seen_[row] != Seen::Unprobed;
}

void SiteGridModel::refreshRow(int gridRow) {
    if (gridRow < fixedRows() || gridRow >= grid_.rowCount()) return;
    if (!recountRow(gridRow)) return;  // the tooltip reads the reason when it is shown
    // The Status cell's text stays, but where it sorts moves with the row's colour.
    noteChanged(SiteGrid::Status, gridRow - fixedRows());
    notePainted(gridRow - fixedRows());
}

void SiteGridModel::refreshSite(const std::string& address, const std::string& location) {
    for (int row = fixedRows(); row < grid_.rowCount(); ++row)
        if (grid_.cell(SiteGrid::Address, row) == address && grid_.cell(SiteGrid::Location, row) == location)
            refreshRow(row);
}

SiteGridModel::Seen SiteGridModel::seenStatus(int gridRow) const {
    if (gridRow < fixedRows()) return Seen::Unprobed;
    const std::string& status = grid_.cell(SiteGrid::Status, gridRow);
    if (status == fixed::Up) return Seen::Up;
    if (status == fixed::Down) return Seen::Down;
    return Seen::Unprobed;
}

bool SiteGridModel::askDegraded(int gridRow) const {
    if (!degradedReason_ || gridRow < fixedRows()) return false;
    return !degradedReason_(grid_.cell(SiteGrid::Address, gridRow), grid_.cell(SiteGrid::Location, gridRow)).empty();
}

void SiteGridModel::addToCounts(int gridRow, int sign) {
    const auto row = static_cast<std::size_t>(gridRow);
    if (seen_[row] == Seen::Up) {
        counts_.up += sign;
        if (degraded_[row]) counts_.degraded += sign;
    } else if (seen_[row] == Seen::Down) {
        counts_.down += sign;
    }
}

void SiteGridModel::recountAll() {
    const auto rows = static_cast<std::size_t>(grid_.rowCount());
    seen_.assign(rows, Seen::Unprobed);
    degraded_.assign(rows, false);
    const SiteCounts before = counts_;
    counts_ = {};
    for (int row = fixedRows(); row < grid_.rowCount(); ++row) {
        seen_[static_cast<std::size_t>(row)] = seenStatus(row);
        degraded_[static_cast<std::size_t>(row)] = askDegraded(row);
        addToCounts(row, +1);
    }
    if (!(counts_ == before)) countsMoved_ = true;
}

bool SiteGridModel::recountRow(int gridRow) {
    const auto row = static_cast<std::size_t>(gridRow);
    if (row >= seen_.size()) return false;
    const SiteCounts before = counts_;
    const RowAlarm was = alarmOf(gridRow);
    addToCounts(gridRow, -1);
    seen_[row] = seenStatus(gridRow);
    degraded_[row] = askDegraded(gridRow);
    addToCounts(gridRow, +1);
    if (!(counts_ == before)) countsMoved_ = true;
    return alarmOf(gridRow) != was;
}

RowAlarm SiteGridModel::alarmOf(int gridRow) const {
    const auto row = static_cast<std::size_t>(gridRow);
    if (row >= seen_.size()) return RowAlarm::None;
    if (seen_[row] == Seen::Down) return RowAlarm::Down;
    return seen_[row] == Seen::Up && degraded_[row] ? RowAlarm::Degraded : RowAlarm::None;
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
        top_ = paintTop_ = -1;
        frame_.stop();
        beginResetModel();
        recountAll();
        endResetModel();
        if (headerShown() != lastHeaderShown_) {
            lastHeaderShown_ = headerShown();
            emit headerShownChanged(lastHeaderShown_);
        }
        if (countsMoved_) {
            countsMoved_ = false;
            emit countsChanged();
        }
        return;
    }
    if (row < fixedRows()) {
        emit headerDataChanged(Qt::Horizontal, column, column);
        return;
    }
    if (row >= grid_.rowCount()) return;  // beyond the row count: out of sight
    noteChanged(column, row - fixedRows());
    // The Status decides the whole row's colour.
    if (column == SiteGrid::Status && recountRow(row)) notePainted(row - fixedRows());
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

void SiteGridModel::notePainted(int row) {
    paintTop_ = paintTop_ < 0 ? row : std::min(paintTop_, row);
    paintBottom_ = std::max(paintBottom_, row);
    if (!frame_.isActive()) frame_.start();
}

void SiteGridModel::flushChanges() {
    frame_.stop();
    if (countsMoved_) {
        countsMoved_ = false;
        emit countsChanged();
    }
    // The row count may have shrunk since (a load resets, but be safe).
    const int lastRow = rowCount() - 1;
    if (top_ >= 0 && top_ <= std::min(bottom_, lastRow))
        emit dataChanged(index(top_, left_), index(std::min(bottom_, lastRow), right_), {Qt::DisplayRole});
    // Apart from the texts, so that a sorted view sorts again only when a text changed.
    if (paintTop_ >= 0 && paintTop_ <= std::min(paintBottom_, lastRow))
        emit dataChanged(index(paintTop_, 0), index(std::min(paintBottom_, lastRow), SiteGrid::ColumnCount - 1),
                         {Qt::BackgroundRole, Qt::ForegroundRole, Qt::DecorationRole});
    top_ = paintTop_ = paintBottom_ = -1;
}

}  // namespace quorlan
