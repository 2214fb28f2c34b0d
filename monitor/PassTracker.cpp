#include "monitor/PassTracker.h"

namespace quorlan {

void PassTracker::begin(std::chrono::nanoseconds now, int siteRows) {
    const int rows = siteRows > 0 ? siteRows : 0;
    visited_.assign(static_cast<std::size_t>(rows) + 1, false);
    missing_ = rows;
    began_ = now;
}

std::optional<PassComplete> PassTracker::visitEnded(int row, const EventTime& now) {
    // Row 0 is the header; a row beyond the pass's list belongs to no pass.
    if (row < 1 || static_cast<std::size_t>(row) >= visited_.size() || missing_ == 0) return std::nullopt;
    if (visited_[static_cast<std::size_t>(row)]) return std::nullopt;
    visited_[static_cast<std::size_t>(row)] = true;
    if (--missing_ > 0) return std::nullopt;
    PassComplete pass{now, now.monotonic - began_, static_cast<int>(visited_.size()) - 1};
    begin(now.monotonic, pass.sites);
    return pass;
}

}  // namespace quorlan
