/*
 * Keeps one record per site row and renders the grid's texts from it on request. Writers grow the
 * storage through writable(), adjust the running counts around the change, then report through
 * changed(). Changes to the row range mark the counts stale instead, and the next counts() call
 * rebuilds them.
 */
#include "sites/SiteGrid.h"

namespace quorlan {

namespace {
const std::string kEmpty;
const Site kNoSite;
}  // namespace

// A returned reference into sites_ holds only until a write grows or shrinks the vector.
const Site& SiteGrid::site(int row) const {
    if (row < 1 || row >= static_cast<int>(sites_.size())) return kNoSite;
    return sites_[static_cast<std::size_t>(row)];
}

// Callers rule out negative rows first. Growing fills the gap with default records and leaves
// rowCount_ alone: writing row 5 to an empty vector makes six records, slot 0 included.
Site& SiteGrid::writable(int row) {
    if (row >= static_cast<int>(sites_.size())) sites_.resize(static_cast<std::size_t>(row) + 1);
    return sites_[static_cast<std::size_t>(row)];
}

void SiteGrid::forEachSite(int first, const std::function<void(int row, const Site& site)>& visit) const {
    for (int row = std::max(first, 1); row < rowCount_; ++row) visit(row, site(row));
}

void SiteGrid::setSite(int row, Site site) {
    if (row < 1) return;
    // The old record must leave the counts before it is overwritten, as its status is lost
    // afterwards.
    if (counted(row)) count(this->site(row), -1);
    Site& s = writable(row);
    s = std::move(site);
    if (counted(row)) count(s, +1);
    changed(-1, -1);
}

void SiteGrid::setStatus(int row, SiteStatus status, std::string since) {
    if (row < 1) return;
    Site& s = writable(row);
    if (counted(row)) count(s, -1);
    s.status = status;
    // Compared before the move below empties the argument; an unchanged text sends no Since
    // notification.
    const bool sinceChanged = s.since != since;
    s.since = std::move(since);
    if (counted(row)) count(s, +1);
    changed(Status, row);
    if (sinceChanged) changed(Since, row);
}

void SiteGrid::setDegraded(int row, bool degraded) {
    if (row < 1 || site(row).degraded == degraded) return;
    Site& s = writable(row);
    if (counted(row)) count(s, -1);
    s.degraded = degraded;
    if (counted(row)) count(s, +1);
    changed(Status, row);
}

const std::string& SiteGrid::cell(int column, int row) const {
    if (column < 0 || column >= ColumnCount || row < 0) return kEmpty;
    if (row == 0) return titles_[static_cast<std::size_t>(column)];
    const Site& s = site(row);
    switch (column) {
        case Address: return s.key.address;
        case Location: return s.key.location;
        case Status: return statusText(s.status);
        default: return s.since;
    }
}

void SiteGrid::forEachRow(int first, const std::function<void(int row, const RowTexts& texts)>& visit) const {
    for (int row = first; row < rowCount_; ++row)
        visit(row, {&cell(Address, row), &cell(Location, row), &cell(Status, row), &cell(Since, row)});
}

void SiteGrid::setCell(int column, int row, std::string text) {
    if (column < 0 || column >= ColumnCount || row < 0) return;
    if (row == 0) {
        titles_[static_cast<std::size_t>(column)] = std::move(text);
    } else if (column == Status) {
        return;  // a site's status is no text: see setStatus
    } else {
        Site& s = writable(row);
        std::string& field = column == Address ? s.key.address : column == Location ? s.key.location : s.since;
        field = std::move(text);
    }
    changed(column, row);
}

void SiteGrid::setRowCount(int n) {
    if (n < 1) n = 1;
    rowCount_ = n;
    // With one fixed row, setRowCount(1) drops fixedRows_ to 0, and growing again does not restore
    // it.
    if (fixedRows_ >= rowCount_) fixedRows_ = rowCount_ - 1;
    countsStale_ = true;
    changed(-1, -1);
}

void SiteGrid::discardRowsFrom(int row) {
    if (row < 1) {
        titles_ = {};
        // Slot 0 stays, so the row number remains the index into sites_.
        row = 1;
    }
    if (row < static_cast<int>(sites_.size())) sites_.resize(static_cast<std::size_t>(row));
    countsStale_ = true;
    changed(-1, -1);
}

void SiteGrid::setFixedRows(int n) {
    if (n >= rowCount_) n = rowCount_ - 1;
    fixedRows_ = n < 0 ? 0 : n;
    changed(-1, -1);
}

// The degraded flag counts only while the site is Up, so a status change must take the site out
// and put it back whole.
void SiteGrid::count(const Site& site, int sign) const {
    if (site.status == SiteStatus::Up) {
        counts_.up += sign;
        if (site.degraded) counts_.degraded += sign;
    } else if (site.status == SiteStatus::Down) {
        counts_.down += sign;
    }
}

SiteCounts SiteGrid::counts() const {
    if (countsStale_) {
        countsStale_ = false;
        counts_ = {};
        // Row 0 holds titles: a row count of 6 means 5 sites, including rows never written.
        counts_.sites = rowCount_ - 1;
        for (int row = 1; row < rowCount_; ++row) count(site(row), +1);
    }
    return counts_;
}

void SiteGrid::changed(int column, int row) const {
    // Notifications inside a batch are dropped, not queued; the outermost Batch sends a single
    // (-1, -1) once the depth is back at 0.
    if (batchDepth_ != 0) return;
    if (observer_) observer_(column, row);
    if (column < 0 && listLoaded_) listLoaded_();
}

}  // namespace quorlan
