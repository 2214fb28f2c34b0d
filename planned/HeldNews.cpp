/*
 * Keeps each site's current status beside the last one told, so that a change held back by judge
 * can still be told by released.
 */
#include "planned/HeldNews.h"

namespace quorlan {

namespace {

// Only DOWN against anything else counts; two different statuses that are both not DOWN are no
// news.
bool differs(SiteStatus now, SiteStatus told) {
    return now == SiteStatus::Down ? told != SiteStatus::Down : told == SiteStatus::Down;
}

}  // namespace

bool HeldNews::judge(const std::string& site, SiteStatus to, bool held) {
    Site& s = sites_[site];
    s.now = to;
    const bool tell = !held || (to == SiteStatus::Up && s.told == SiteStatus::Down);
    if (tell) s.told = to;
    return tell;
}

std::optional<SiteStatus> HeldNews::released(const std::string& site) {
    const auto it = sites_.find(site);
    if (it == sites_.end() || !differs(it->second.now, it->second.told)) return std::nullopt;
    it->second.told = it->second.now;
    return it->second.now;
}

void HeldNews::forget(const std::string& site) { sites_.erase(site); }

}  // namespace quorlan
