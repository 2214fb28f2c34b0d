#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "monitor/MonitorEvents.h"

namespace quorlan {

// Knows when every site row has had a finished visit since the pass began. The cycle
// begins a pass at each start and restart; a completed pass begins the next at once.
class PassTracker {
public:
    // A new pass over rows 1..siteRows, begun at `now` (the loop's clock).
    void begin(std::chrono::nanoseconds now, int siteRows);
    // Row `row`'s visit has ended. Returns the pass when it was the last row missing;
    // the next pass then begins at `now`.
    std::optional<PassComplete> visitEnded(int row, const EventTime& now);

private:
    std::vector<bool> visited_;
    int missing_ = 0;
    std::chrono::nanoseconds began_{0};
};

}  // namespace quorlan
