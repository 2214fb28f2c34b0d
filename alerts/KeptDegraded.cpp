#include "alerts/KeptDegraded.h"

#include "alerts/ChangeNews.h"
#include "history/KeptState.h"

namespace quorlan {

KeptDegraded::KeptDegraded(std::function<void(std::string)> keep, const PlannedNews* planned)
    : keep_(std::move(keep)), planned_(planned) {}

void KeptDegraded::takeKeptStates(const std::map<SiteKey, KeptSiteState>& kept) {
    for (const auto& [site, state] : kept)
        if (state.degraded) told_.emplace(site, state.degradedTold);
}

// Told is decided as every channel decides it; a link degraded all along keeps its verdict
// (one found degraded after a restart that was told then: told).
void KeptDegraded::onDegradedChange(const DegradedChange& change) {
    bool changed = false;
    if (!change.degraded) {
        changed = told_.erase(change.site) > 0;
    } else {
        const auto it = told_.find(change.site);
        const bool told = change.wasDegraded ? (it == told_.end() || it->second) : isNews(change, planned_);
        changed = it == told_.end() || it->second != told;
        told_[change.site] = told;
    }
    if (changed && keep_) keep_(degradedRecordText(told_));
}

}  // namespace quorlan
