/*
 * Folds one site's status changes into outages in a single forward pass, and tests an outage
 * against a time span. A change to Down opens an entry and the next change to Up closes it, so at
 * most the last entry is open. The changes must therefore come in recorded order.
 */
#include "history/OutageLedger.h"

#include <algorithm>

#include "state/ProgramState.h"

namespace quorlan {

namespace {

std::int64_t msOf(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::vector<OutagePeriod> outagePeriods(const std::vector<StoredChange>& changes) {
    std::vector<OutagePeriod> outages;
    bool down = false;
    std::optional<std::int64_t> previous;
    for (const StoredChange& c : changes) {
        const std::int64_t at = msOf(c.at);
        if (c.newStatus == SiteStatus::Down && !down) {
            OutagePeriod outage{at, std::nullopt, std::nullopt, previous};
            // A first failure after its DOWN cannot be: a clock stepped back between them.
            if (c.firstFailureAt) outage.firstFailureMs = std::min(msOf(*c.firstFailureAt), at);
            outage.cause = c.cause;
            outage.causeAddress = c.causeAddress;
            outages.push_back(outage);
            down = true;
        } else if (c.newStatus == SiteStatus::Up && down) {
            outages.back().upMs = at;
            down = false;
        }
        previous = at;
    }
    return outages;
}

bool overlaps(const OutagePeriod& outage, std::int64_t fromMs, std::int64_t toMs) {
    // Both ends are half-open: an outage from 100 to 200 misses [200, 300), and an open one
    // reaches any later span.
    return outage.downMs < toMs && (!outage.upMs || *outage.upMs > fromMs);
}

}  // namespace quorlan
