#pragma once

#include <optional>
#include <vector>

#include "history/Downsample.h"
#include "history/TraceTable.h"

namespace quorlan {

// The traces of one DOWN period: the one taken when it began and the one when it ended.
struct OutageTraces {
    std::optional<StoredTrace> down;
    std::optional<StoredTrace> up;
};

// For each DOWN period, in order, the traces of its outage. An outage's traces carry the
// time of its DOWN change, where its period begins; a period the span cuts off at its
// start began earlier, so it takes the latest outage that began before it, though never
// one that had ended before the previous period did. The latest trace of each kind wins.
std::vector<OutageTraces> tracesOfPeriods(const std::vector<DownPeriod>& periods,
                                          const std::vector<StoredTrace>& traces);

}  // namespace quorlan
