#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace quorlan {

// The site grid `siteTable_` as plain data: cells by (column, row), a row count and a fixed-row
// count. Cells beyond the row count can be read and written and stay out of sight; a
// cell never written reads as the empty text.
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

    const std::string& cell(int column, int row) const;
    // The texts of each row from `first` to rowCount() - 1, in order, found in one walk of
    // the cells rather than a search for each: for passes over every row of a long list.
    using RowTexts = std::array<const std::string*, ColumnCount>;
    void forEachRow(int first, const std::function<void(int row, const RowTexts& texts)>& visit) const;
    void setCell(int column, int row, std::string text);

    int rowCount() const { return rowCount_; }
    // Keeps rows 0 to n-1 with their texts. Lowering it to the fixed-row count or below
    // lowers the fixed-row count, as a grid always has fewer fixed rows than rows.
    void setRowCount(int n);
    // Discards every cell of every row from `row` on, also beyond the row count.
    void discardRowsFrom(int row);

    int fixedRows() const { return fixedRows_; }
    void setFixedRows(int n);

    void setObserver(Observer observer) { observer_ = std::move(observer); }
    // Told when a list has replaced the rows (a load's batch has ended), after the observer.
    void setListLoaded(std::function<void()> loaded) { listLoaded_ = std::move(loaded); }

private:
    void changed(int column, int row) const;

    std::map<std::pair<int, int>, std::string> cells_;  // (row, column)
    int rowCount_ = 1;
    int fixedRows_ = 0;
    Observer observer_;
    std::function<void()> listLoaded_;
    int batchDepth_ = 0;
};

}  // namespace quorlan
