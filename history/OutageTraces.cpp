/*
 * Pairs each DOWN period with the traces taken for its outage. One pass over the traces picks the
 * outage start that fits the period, a second collects that outage's traces by status. The periods
 * must come in time order, since each one's end bounds the next one's search.
 */
#include "history/OutageTraces.h"

#include <chrono>
#include <limits>

#include "state/ProgramState.h"

namespace quorlan {

namespace {

std::int64_t msOf(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::vector<OutageTraces> tracesOfPeriods(const std::vector<DownPeriod>& periods,
                                          const std::vector<StoredTrace>& traces) {
    std::vector<OutageTraces> out(periods.size());
    std::int64_t previousEnd = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < periods.size(); ++i) {
        // The outage this period belongs to: the latest that began at or before it.
        std::optional<std::int64_t> outage;
        for (const StoredTrace& t : traces) {
            const std::int64_t began = msOf(t.outageStart);
            // After a period ending at 200, one from 300 ignores an outage begun at 100 and stays
            // without traces.
            if (began <= periods[i].fromMs && began >= previousEnd && (!outage || began > *outage)) outage = began;
        }
        previousEnd = periods[i].toMs;
        if (!outage) continue;
        for (const StoredTrace& t : traces) {
            if (msOf(t.outageStart) != *outage) continue;
            auto& slot = t.status == SiteStatus::Down ? out[i].down : out[i].up;
            // At equal times the later entry in the list wins.
            if (!slot || slot->at <= t.at) slot = t;
        }
    }
    return out;
}

}  // namespace quorlan
