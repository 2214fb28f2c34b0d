#include "history/KeptState.h"

#include <filesystem>

#include "history/HistoryDatabase.h"

namespace quorlan {

std::optional<KeptSiteState> keptStateOf(const std::vector<StoredChange>& changes) {
    std::optional<KeptSiteState> kept;
    for (const StoredChange& c : changes) {
        if (c.newStatus == SiteStatus::NotVisited) continue;
        if (kept && kept->status == c.newStatus) continue;
        if (kept) ++kept->changes;
        const std::uint64_t count = kept ? kept->changes : 0;
        kept = KeptSiteState{c.newStatus, c.clockText, c.at, true, count};
    }
    return kept;
}

std::map<SiteKey, KeptSiteState> readKeptStates(const std::string& path, const std::vector<SiteKey>& sites) {
    std::map<SiteKey, KeptSiteState> kept;
    std::error_code ec;
    // Reading must not leave an empty history behind where there was none.
    if (path.empty() || !std::filesystem::exists(path, ec)) return kept;
    HistoryDatabase db;
    if (!db.openForReading(path).ok()) return kept;
    for (const SiteKey& site : sites)
        if (auto state = keptStateOf(db.changes(site, WallTime{}, WallTime::max()))) kept.emplace(site, std::move(*state));
    return kept;
}

}  // namespace quorlan
