#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "history/HistoryStore.h"

namespace quorlan {

// One time a site was DOWN: from the change that made it DOWN (the DOWN decision) to the
// next change to Up. It began with the first failed echo of the visits that decided it.
struct OutagePeriod {
    std::int64_t downMs = 0;
    std::optional<std::int64_t> firstFailureMs;  // none where the change did not record it
    std::optional<std::int64_t> upMs;  // none while it is still DOWN
    // The change before the DOWN (its last Up), or none: the failure that made it DOWN
    // lies after it.
    std::optional<std::int64_t> previousChangeMs;
    std::string cause = {};         // see OutageCauseNote; "" for its own
    std::string causeAddress = {};  // the parent's address, or the last answering hop's
};

// A site's outages from its changes in the order they were recorded. A DOWN while DOWN
// (a restart or a list load in the middle of an outage) goes on with the same outage,
// its first failure too.
std::vector<OutagePeriod> outagePeriods(const std::vector<StoredChange>& changes);

// Whether the outage lies at least partly in [fromMs, toMs).
bool overlaps(const OutagePeriod& outage, std::int64_t fromMs, std::int64_t toMs);

}  // namespace quorlan
