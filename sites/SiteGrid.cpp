#include "sites/SiteGrid.h"

namespace quorlan {

namespace {
const std::string kEmpty;
}

const std::string& SiteGrid::cell(int column, int row) const {
    auto it = cells_.find({row, column});
    return it == cells_.end() ? kEmpty : it->second;
}

void SiteGrid::forEachRow(int first, const std::function<void(int row, const RowTexts& texts)>& visit) const {
    auto it = cells_.lower_bound({first, 0});
    for (int row = first; row < rowCount_; ++row) {
        RowTexts texts;
        texts.fill(&kEmpty);
        for (; it != cells_.end() && it->first.first == row; ++it)
            if (it->first.second >= 0 && it->first.second < ColumnCount) texts[static_cast<std::size_t>(it->first.second)] = &it->second;
        visit(row, texts);
    }
}

void SiteGrid::setCell(int column, int row, std::string text) {
    const std::pair key{row, column};
    if (text.empty())
        cells_.erase(key);
    else if (cells_.empty() || cells_.rbegin()->first < key)
        cells_.emplace_hint(cells_.end(), key, std::move(text));  // a load fills rows in order
    else
        cells_[key] = std::move(text);
    changed(column, row);
}

void SiteGrid::setRowCount(int n) {
    if (n < 1) n = 1;
    rowCount_ = n;
    if (fixedRows_ >= rowCount_) fixedRows_ = rowCount_ - 1;
    changed(-1, -1);
}

void SiteGrid::discardRowsFrom(int row) {
    cells_.erase(cells_.lower_bound({row, 0}), cells_.end());
    changed(-1, -1);
}

void SiteGrid::setFixedRows(int n) {
    if (n >= rowCount_) n = rowCount_ - 1;
    fixedRows_ = n < 0 ? 0 : n;
    changed(-1, -1);
}

void SiteGrid::changed(int column, int row) const {
    if (batchDepth_ != 0) return;
    if (observer_) observer_(column, row);
    if (column < 0 && listLoaded_) listLoaded_();
}

}  // namespace quorlan
