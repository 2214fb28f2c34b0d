/*
 * Gathers DOWN sites into groups keyed by the last hop that answered their trace and the hop after
 * it on their usual path, and tells of a group once enough sites are in it. A DOWN change only
 * notes its time; the trace that comes later places the site, so a trace without a noted DOWN is
 * ignored. Any other status takes the site out again, and a told group left empty is reported as
 * ended. The groups and memberOf_ mirror each other and have to change together.
 */
#include "causes/RootCauses.h"

#include <algorithm>

#include "rules/Selector.h"

namespace quorlan {

RootCauses::RootCauses(const SiteParents& parents, const BehindNews* behind, RootCauseRules rules)
    : parents_(parents), behind_(behind), rules_(rules) {}

void RootCauses::onStateChange(const StateChange& change) {
    if (change.newStatus == SiteStatus::Down) {
        downAt_[change.site] = change.at.monotonic;
        return;
    }
    downAt_.erase(change.site);
    const auto member = memberOf_.find(change.site);
    if (member == memberOf_.end()) return;
    if (const auto g = groups_.find(member->second); g != groups_.end()) {
        Group& group = g->second;
        const auto at = std::find(group.sites.begin(), group.sites.end(), change.site);
        if (at != group.sites.end()) {
            // `downs` runs parallel to `sites`, so the same index leaves both. The index is taken
            // from `at`, which the erase from `sites` makes invalid, hence this order.
            group.downs.erase(group.downs.begin() + (at - group.sites.begin()));
            group.sites.erase(at);
        }
        if (group.sites.empty()) {
            // Copied first, because erasing the group destroys what `group` refers to.
            const bool told = group.told;
            const std::string hop = group.lastHop;
            groups_.erase(g);
            if (told && ended_) ended_(hop);
        }
    }
    memberOf_.erase(member);
}

// The trace's last answering hop, and the hop after it on the site's usual path.
std::optional<std::pair<std::string, std::string>> RootCauses::hopsOf(const TraceTaken& trace) const {
    const PathTrace& t = trace.trace;
    // Hops count from 1 here: with five hops, 5 reads hops[4], while 0 or 6 names no hop and would
    // index outside the list.
    if (t.end != TraceEnd::Silent || t.lastAnsweringHop <= 0 ||
        static_cast<std::size_t>(t.lastAnsweringHop) > t.hops.size())
        return std::nullopt;
    const auto& from = t.hops[static_cast<std::size_t>(t.lastAnsweringHop) - 1].from;
    if (!from) return std::nullopt;
    const std::string last = lowerCase(toString(*from));
    const std::vector<std::string>* usual = parents_.usualPathOf(trace.site);
    if (!usual) return std::nullopt;
    // The last hop of the usual path has nothing after it, so it can't match. For a path a, b, c,
    // a trace ending at b gives (b, c) and one ending at c gives none. Adding 1 to `i` also keeps
    // an empty path from wrapping below zero.
    for (std::size_t i = 0; i + 1 < usual->size(); ++i)
        if (lowerCase((*usual)[i]) == last) return std::pair{last, (*usual)[i + 1]};
    return std::nullopt;
}

void RootCauses::onTrace(const TraceTaken& trace) {
    if (trace.status != SiteStatus::Down || memberOf_.contains(trace.site)) return;
    const auto down = downAt_.find(trace.site);
    if (down == downAt_.end()) return;  // Up again before its trace ended
    if (behind_ && behind_->behindOf(trace.site)) return;  // its parent speaks for it
    const auto hops = hopsOf(trace);
    if (!hops) return;
    Group& g = groups_[*hops];
    // Sites that went DOWN beyond the hop long before this one, too few to be told, were
    // another matter: the group starts again. A told one goes on gathering while it lasts.
    if (!g.told && !g.sites.empty() && down->second - g.latestDown > rules_.window) {
        // Without this the dropped sites would still count as members, and their later traces
        // would be turned away at the top.
        for (const SiteKey& s : g.sites) memberOf_.erase(s);
        g = Group{};
    }
    g.lastHop = hops->first;
    g.nextHop = hops->second;
    g.sites.push_back(trace.site);
    g.downs.push_back(trace.outageStart);
    // Traces can arrive in another order than the DOWNs, so the latest time is kept rather than
    // the newest arrival's.
    g.latestDown = std::max(g.latestDown, down->second);
    memberOf_[trace.site] = *hops;
    if (g.sites.size() < rules_.fewest) return;
    // Read before `told` is set. With `fewest` at 3, the third site reports all three as joined,
    // and a fourth reports only itself.
    const bool first = !g.told;
    g.told = true;
    if (joined_) {
        if (first)
            for (std::size_t i = 0; i < g.sites.size(); ++i) joined_(g.sites[i], g.downs[i], g.lastHop);
        else
            joined_(trace.site, trace.outageStart, g.lastHop);
    }
    if (found_) found_(causeOfGroup(g, first));
}

RootCause RootCauses::causeOfGroup(const Group& g, bool first) const {
    return RootCause{g.lastHop, g.nextHop, g.sites, first};
}

std::optional<RootCause> RootCauses::causeOf(const SiteKey& site) const {
    const auto member = memberOf_.find(site);
    if (member == memberOf_.end()) return std::nullopt;
    const auto g = groups_.find(member->second);
    // A group still short of `fewest` is no root cause yet, though its sites are already members.
    if (g == groups_.end() || !g->second.told) return std::nullopt;
    return causeOfGroup(g->second, false);
}

std::vector<RootCause> RootCauses::current() const {
    std::vector<RootCause> out;
    for (const auto& [key, g] : groups_)
        if (g.told) out.push_back(causeOfGroup(g, false));
    // Stable, so groups of equal size stay in the map's order by hops.
    std::stable_sort(out.begin(), out.end(), [](const RootCause& a, const RootCause& b) { return a.sites.size() > b.sites.size(); });
    return out;
}

}  // namespace quorlan
