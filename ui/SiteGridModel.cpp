/*
 * Presents the site grid to Qt views and paces what they are told. The grid's observer calls
 * gridChanged for each change; resets go out at once, while cell changes and colour changes widen
 * two separate ranges that flushChanges emits when the frame timer fires. painted_ and held_
 * remember each grid row's last colour and hold mark, so only real differences cause a repaint.
 * Both are indexed by grid row, whereas the gathered ranges use model rows, which are one lower
 * once the header is shown.
 */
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
    // Records the present colours and counts as the baseline that later changes are compared with.
    repaintAll();
}

// The observer captures this, so it must be removed before the model goes. The grid is held by
// reference and has to outlive the model.
SiteGridModel::~SiteGridModel() { grid_.setObserver(nullptr); }

int SiteGridModel::rowCount(const QModelIndex& parent) const {
    // The table is flat, so a valid parent has no children. A grid of 5 rows with a fixed row
    // gives 4 model rows, and model row 0 is grid row 1.
    return parent.isValid() ? 0 : grid_.rowCount() - fixedRows();
}

int SiteGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : SiteGrid::ColumnCount;
}

QVariant SiteGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int gridRow = index.row() + fixedRows();
    if (role == Qt::ToolTipRole && index.column() == SiteGrid::Status) return statusTooltip(gridRow);
    if (role == Qt::ToolTipRole && index.column() == SiteGrid::Address) return addressTooltip(gridRow);
    if (role == Qt::DecorationRole && index.column() == SiteGrid::Address) {
        // Reads the remembered mark instead of calling holdNote_ again, so painting stays cheap
        // and agrees with heldCount().
        if (static_cast<std::size_t>(gridRow) >= held_.size() || !held_[static_cast<std::size_t>(gridRow)]) return {};
        // Built on first use and shared by later calls, since views ask for it at every paint.
        static const QIcon mark = heldMark();
        return mark;
    }
    if (role == Qt::DisplayRole) return toDisplayText(grid_.cell(index.column(), gridRow));
    return alarmData(gridRow, index.column(), role);
}

QVariant SiteGridModel::alarmData(int gridRow, int column, int role) const {
    if (role != Qt::BackgroundRole && role != Qt::ForegroundRole && role != Qt::DecorationRole) return {};
    const RowAlarm alarm = alarmOf(gridRow);
    if (alarm == RowAlarm::None) return {};
    if (role == Qt::DecorationRole) {
        // Only the Status cell of a degraded row carries this mark; a DOWN row shows its state
        // through colours alone.
        if (alarm != RowAlarm::Degraded || column != SiteGrid::Status) return {};
        static const QIcon mark = degradedMark();
        return mark;
    }
    // The palette is read on each call, so the colours follow a change of palette at the next
    // paint.
    const RowColours colours = rowColours(alarm, QGuiApplication::palette());
    return role == Qt::BackgroundRole ? colours.background : colours.text;
}

// Joins up to five parts, one below the other: address note, failure evidence, degraded reason,
// hold, parent. A callback that isn't set counts as empty, and a newline is added only after
// earlier text. If all are empty the result is an invalid QVariant, so no tooltip appears.
QVariant SiteGridModel::statusTooltip(int gridRow) const {
    const std::string& address = grid_.cell(SiteGrid::Address, gridRow);
    const std::string& location = grid_.cell(SiteGrid::Location, gridRow);
    std::string tip = addressNote_ ? addressNote_(address) : std::string();
    if (const std::string evidence = evidence_ ? evidence_(address, location) : std::string(); !evidence.empty())
        tip += (tip.empty() ? "" : "\n") + evidence;
    const std::string why = degradedReason_ ? degradedReason_(address, location) : std::string();
    if (!why.empty()) tip += (tip.empty() ? "" : "\n") + why;
    if (const std::string hold = holdNoteOf(gridRow); !hold.empty()) tip += (tip.empty() ? "" : "\n") + hold;
    if (const std::string parent = parentNote_ ? parentNote_(address, location) : std::string(); !parent.empty())
        tip += (tip.empty() ? "" : "\n") + parent;
    if (tip.empty()) return {};
    return toDisplayText(tip);
}

QVariant SiteGridModel::addressTooltip(int gridRow) const {
    const std::string note = holdNoteOf(gridRow);
    if (note.empty()) return {};
    return toDisplayText(note);
}

std::string SiteGridModel::holdNoteOf(int gridRow) const {
    // The fixed row is a heading, not a site, so it is never passed to the callback.
    if (!holdNote_ || gridRow < fixedRows() || gridRow >= grid_.rowCount()) return {};
    return holdNote_(grid_.site(gridRow));
}

void SiteGridModel::setHoldNote(HoldNote note) {
    holdNote_ = std::move(note);
    // Rows looked at before the callback was set count as not held, so they are looked at again
    // now.
    refreshHolds();
}

void SiteGridModel::refreshHolds() {
    for (int row = fixedRows(); row < grid_.rowCount(); ++row) {
        if (!lookAtHold(row)) continue;
        // Widens the band to take in this row: changes in model rows 7 and 3 give 3 to 7. The
        // counts flag is set too, so countsChanged also announces a new heldCount().
        paintTop_ = paintTop_ < 0 ? row - fixedRows() : std::min(paintTop_, row - fixedRows());
        paintBottom_ = std::max(paintBottom_, row - fixedRows());
        countsMoved_ = true;
        if (!frame_.isActive()) frame_.start();
    }
}

// Updates the remembered mark and the running count together, so heldCount_ stays equal to the
// number of ones in held_. Returning true uses the change up: a second call with nothing new
// returns false.
bool SiteGridModel::lookAtHold(int gridRow) {
    const auto row = static_cast<std::size_t>(gridRow);
    if (row >= held_.size()) return false;
    const char now = holdNoteOf(gridRow).empty() ? 0 : 1;
    if (now == held_[row]) return false;
    held_[row] = now;
    heldCount_ += now ? 1 : -1;
    return true;
}

bool SiteGridModel::degraded(int modelRow) const { return alarmOf(gridRow(modelRow)) == RowAlarm::Degraded; }

void SiteGridModel::refreshRow(int gridRow) {
    if (gridRow < fixedRows() || gridRow >= grid_.rowCount()) return;
    if (!repaintRow(gridRow)) return;
    // The Status cell's text stays, but where it sorts moves with the row's colour.
    noteChanged(SiteGrid::Status, gridRow - fixedRows());
    notePainted(gridRow - fixedRows());
}

// Scans the whole grid and doesn't stop at the first match, so duplicates of a site are refreshed
// as well.
void SiteGridModel::refreshSite(const std::string& address, const std::string& location) {
    for (int row = fixedRows(); row < grid_.rowCount(); ++row)
        if (grid_.cell(SiteGrid::Address, row) == address && grid_.cell(SiteGrid::Location, row) == location)
            refreshRow(row);
}

RowAlarm SiteGridModel::alarmOf(int gridRow) const {
    if (gridRow < fixedRows()) return RowAlarm::None;
    const Site& site = grid_.site(gridRow);
    if (site.status == SiteStatus::Down) return RowAlarm::Down;
    // The degraded flag counts only while the site is Up; with another status it is ignored.
    return site.status == SiteStatus::Up && site.degraded ? RowAlarm::Degraded : RowAlarm::None;
}

// Only sets a flag; the signal waits for the next flush or for the end of a reset.
void SiteGridModel::noteCounts() {
    const SiteCounts now = grid_.counts();
    if (now == lastCounts_) return;
    lastCounts_ = now;
    countsMoved_ = true;
}

void SiteGridModel::repaintAll() {
    painted_.resize(static_cast<std::size_t>(grid_.rowCount()));
    for (int row = 0; row < grid_.rowCount(); ++row) painted_[static_cast<std::size_t>(row)] = alarmOf(row);
    const int heldBefore = heldCount_;
    // Marks and count start from zero, so that lookAtHold adds one for each held row. The old
    // total is kept to tell whether the count moved.
    held_.assign(static_cast<std::size_t>(grid_.rowCount()), 0);
    heldCount_ = 0;
    for (int row = fixedRows(); row < grid_.rowCount(); ++row) lookAtHold(row);
    if (heldCount_ != heldBefore) countsMoved_ = true;
    noteCounts();
}

bool SiteGridModel::repaintRow(int gridRow) {
    const auto row = static_cast<std::size_t>(gridRow);
    if (row >= painted_.size()) return false;
    // Done before the colour test, because the counts can move while this row's colour stays the
    // same.
    noteCounts();
    const RowAlarm now = alarmOf(gridRow);
    if (now == painted_[row]) return false;
    painted_[row] = now;
    return true;
}

QVariant SiteGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (!headerShown()) return {};
    // Grid row 0 serves as the heading only once it is fixed; before that it is listed as an
    // ordinary row.
    return toDisplayText(grid_.cell(section, 0));
}

Qt::ItemFlags SiteGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void SiteGridModel::gridChanged(int column, int row) {
    // A negative column or row is how a reset of the whole grid is told.
    if (column < 0 || row < 0) {
        // A reset repaints everything; what was gathered is covered by it.
        top_ = paintTop_ = -1;
        frame_.stop();
        beginResetModel();
        // Runs inside the reset, so views that read the model again after endResetModel find
        // colours and marks for the new rows.
        repaintAll();
        endResetModel();
        // Told after the reset has ended, so that listeners see the model in its new shape.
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
    if (column == SiteGrid::Status && repaintRow(row)) notePainted(row - fixedRows());
}

// Grows one rectangle around the changed cells: row 2, column 3 and then row 5, column 1 give rows
// 2 to 5, columns 1 to 3. Unchanged cells inside are merely read again.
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
    // A running timer is left alone; restarting it at each change would let a steady stream put
    // the repaint off without end.
    if (!frame_.isActive()) frame_.start();
}

void SiteGridModel::notePainted(int row) {
    paintTop_ = paintTop_ < 0 ? row : std::min(paintTop_, row);
    paintBottom_ = std::max(paintBottom_, row);
    if (!frame_.isActive()) frame_.start();
}

void SiteGridModel::flushChanges() {
    // The method can also be called directly, and then the pending timeout has nothing left to do.
    frame_.stop();
    if (countsMoved_) {
        // Cleared before the signal, so a move noted while listeners run is kept for the next
        // frame.
        countsMoved_ = false;
        emit countsChanged();
    }
    // The row count may have shrunk since (a load resets, but be safe).
    const int lastRow = rowCount() - 1;
    // With 4 rows left, a gathered range of 2 to 6 is cut to 2 to 3, and one starting at 5 is
    // dropped.
    if (top_ >= 0 && top_ <= std::min(bottom_, lastRow))
        emit dataChanged(index(top_, left_), index(std::min(bottom_, lastRow), right_), {Qt::DisplayRole});
    // Apart from the texts, so that a sorted view sorts again only when a text changed.
    if (paintTop_ >= 0 && paintTop_ <= std::min(paintBottom_, lastRow))
        emit dataChanged(index(paintTop_, 0), index(std::min(paintBottom_, lastRow), SiteGrid::ColumnCount - 1),
                         {Qt::BackgroundRole, Qt::ForegroundRole, Qt::DecorationRole});
    // The other bounds of the text rectangle may keep old values, since noteChanged overwrites
    // them while top_ is negative.
    top_ = paintTop_ = paintBottom_ = -1;
}

}  // namespace quorlan
