#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "sites/SiteCounts.h"
#include "sites/SiteKey.h"
#include "state/SiteStatus.h"

namespace quorlan {

// Per-site settings beyond the program's own; none yet.
struct SiteOptions {};

// One site of the list and what the monitor knows of it now.
struct Site {
    SiteKey key;  // the address as the list writes it, and the location
    SiteStatus status = SiteStatus::NotVisited;
    std::string since;      // the clock text of its last change of status
    bool degraded = false;  // Up, but with loss or round trips over their warnings
    SiteOptions options;
};

// The sites of the list, one record a row from row 1, and the grid of texts `siteTable_`
// shows, rendered from them: row 0 holds the column titles, a site row the site's address,
// location, status and since. Rows beyond the row count can be read and written and stay
// out of sight; a cell never written reads as the empty text. The counts of Up, DOWN and
// degraded sites are kept as the records change.
class SiteGrid {
public:
    static constexpr int ColumnCount = 4;
    enum Column { Address = 0, Location = 1, Status = 2, Since = 3 };

    // Told after every change, so a view can repaint what it shows: the cell that
    // changed, or (-1, -1) when rows came or went.
    using Observer = std::function<void(int column, int row)>;

    // Holds back notifications while it lives and sends one (-1, -1) at its end, so a
    // load of many rows costs the view one refresh.
    class Batch {
    public:
        explicit Batch(SiteGrid& grid) : grid_(grid) { ++grid_.batchDepth_; }
        ~Batch() {
            if (--grid_.batchDepth_ == 0) grid_.changed(-1, -1);
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        SiteGrid& grid_;
    };

    // The record of a site row (1 and on); an empty one where nothing was written.
    const Site& site(int row) const;
    // Every site row's record from `first` (1 or more) to rowCount() - 1, in order.
    void forEachSite(int first, const std::function<void(int row, const Site& site)>& visit) const;
    // A row's whole record, as a load puts it there.
    void setSite(int row, Site site);
    // A site's new status and the clock text it changed at; or its status alone.
    void setStatus(int row, SiteStatus status, std::string since);
    void setStatus(int row, SiteStatus status) { setStatus(row, status, site(row).since); }
    void setDegraded(int row, bool degraded);

    // A cell's text: row 0's as written, a site row's rendered from its record.
    const std::string& cell(int column, int row) const;
    // The texts of each row from `first` to rowCount() - 1, in order, found in one walk of
    // the records: for passes over every row of a long list.
    using RowTexts = std::array<const std::string*, ColumnCount>;
    void forEachRow(int first, const std::function<void(int row, const RowTexts& texts)>& visit) const;
    // Any cell of row 0; the Address, Location or Since of a site row (its status is set
    // by setStatus).
    void setCell(int column, int row, std::string text);

    int rowCount() const { return rowCount_; }
    // Keeps rows 0 to n-1 with their texts. Lowering it to the fixed-row count or below
    // lowers the fixed-row count, as a grid always has fewer fixed rows than rows.
    void setRowCount(int n);
    // Discards every record of every row from `row` on, also beyond the row count.
    void discardRowsFrom(int row);

    int fixedRows() const { return fixedRows_; }
    void setFixedRows(int n);

    // The site rows below row 0 within the row count, counted.
    SiteCounts counts() const;

    void setObserver(Observer observer) { observer_ = std::move(observer); }
    // Told when a list has replaced the rows (a load's batch has ended), after the observer.
    void setListLoaded(std::function<void()> loaded) { listLoaded_ = std::move(loaded); }

private:
    Site& writable(int row);
    void count(const Site& site, int sign) const;
    bool counted(int row) const { return row >= 1 && row < rowCount_ && !countsStale_; }
    void changed(int column, int row) const;

    std::array<std::string, ColumnCount> titles_;
    std::vector<Site> sites_;  // by row; row 0's record is never used
    int rowCount_ = 1;
    int fixedRows_ = 0;
    mutable SiteCounts counts_;
    mutable bool countsStale_ = false;
    Observer observer_;
    std::function<void()> listLoaded_;
    int batchDepth_ = 0;
};

}  // namespace quorlan
