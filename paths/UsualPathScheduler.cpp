#include "paths/UsualPathScheduler.h"

#include <algorithm>

namespace quorlan {

namespace {

std::int64_t secondsOf(WallTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The /24 of an IPv4 address, the /64 of an IPv6 one.
IpAddress prefixOf(IpAddress address) {
    const std::size_t keep = address.isV4() ? 3 : 8;
    std::fill(address.bytes.begin() + static_cast<std::ptrdiff_t>(keep), address.bytes.end(), 0);
    address.scopeId = 0;
    return address;
}

// The TTL of the last hop before the target that answered; 0 when there is none.
int lastRouterTtl(const PathTrace& trace) {
    int ttl = 0;
    for (const TraceHop& hop : trace.hops)
        if (hop.from && *hop.from != trace.target) ttl = hop.ttl;
    return ttl;
}

}  // namespace

UsualPathScheduler::UsualPathScheduler(UsualPathSchedulerDeps deps)
    : d_(std::move(deps)),
      pace_(SharePace::Deps{d_.loop,
                            [this] {
                                const int share = d_.settings ? d_.settings().sharePercent : PathSettings{}.sharePercent;
                                const int rate = d_.echoesPerSecond ? d_.echoesPerSecond() : 0;
                                return std::max(0, rate) * std::max(0, share) / 100.0;
                            },
                            d_.monitorPace}) {
    dueTimer_ = d_.loop.createTimer();
    dueTimer_->setOnTimer([this] { queueDue(); });
    dueTimer_->setInterval(DueCheckMs);
    dueTimer_->setEnabled(true);
}

UsualPathScheduler::~UsualPathScheduler() { stop(); }

std::chrono::nanoseconds UsualPathScheduler::refresh() const {
    const int hours = d_.settings ? d_.settings().refreshHours : PathSettings{}.refreshHours;
    return std::chrono::hours(std::max(1, hours));
}

void UsualPathScheduler::onStateChange(const StateChange& change) {
    if (change.newStatus != SiteStatus::Up || tracedSinceLoad_.contains(change.site)) return;
    want(change.site);
    startWaiting();
}

void UsualPathScheduler::keepOnly(const std::vector<SiteKey>& sites) {
    listed_ = std::set<SiteKey>(sites.begin(), sites.end());
    const auto gone = [this](const auto& entry) { return !listed_.contains(entry.first); };
    std::erase_if(paths_, gone);
    std::erase_if(due_, gone);
    tracedSinceLoad_.clear();
    byTarget_.clear();
    byPrefix_.clear();
    std::erase_if(queue_, [this](const SiteKey& site) { return !listed_.contains(site); });
    std::erase_if(queued_, [this](const SiteKey& site) { return !listed_.contains(site); });
}

void UsualPathScheduler::restore(const SiteKey& site, UsualPath path) {
    if (!listed_.empty() && !listed_.contains(site)) return;
    // A trace of this run knows better than one of an earlier run.
    if (!paths_.contains(site)) paths_[site] = std::move(path);
}

const UsualPath* UsualPathScheduler::pathOf(const SiteKey& site) const {
    const auto it = paths_.find(site);
    return it == paths_.end() ? nullptr : &it->second;
}

void UsualPathScheduler::want(const SiteKey& site) {
    if (!listed_.empty() && !listed_.contains(site)) return;
    if (queued_.insert(site).second) queue_.push_back(site);
}

void UsualPathScheduler::queueDue() {
    const auto now = d_.loop.now();
    const auto stale = [&](const auto& entry) { return now - entry.second.tracedAt >= refresh(); };
    std::erase_if(byTarget_, stale);
    std::erase_if(byPrefix_, stale);
    for (const auto& [site, at] : due_)
        if (at <= now) want(site);
    startWaiting();
}

// A site whose address another site's trace of this round went to takes that path.
bool UsualPathScheduler::joinedKnown(const SiteKey& site, const IpAddress& target) {
    for (const auto& active : running_)
        if (active->target == target) {
            active->sites.push_back(site);
            return true;
        }
    const auto known = byTarget_.find(target);
    if (known == byTarget_.end() || d_.loop.now() - known->second.tracedAt >= refresh()) return false;
    learn(site, known->second.path);
    return true;
}

void UsualPathScheduler::startWaiting() {
    const int share = d_.settings ? d_.settings().sharePercent : PathSettings{}.sharePercent;
    if (share <= 0) return;
    // A site waits while another site of its prefix is traced: the two would share their
    // routers, which answer about once a second; meanwhile sites of other prefixes go. The
    // first trace of a prefix in a round also lets the others start past the hops it finds.
    const auto prefixBusy = [this](const IpAddress& target) {
        const IpAddress prefix = prefixOf(target);
        return std::any_of(running_.begin(), running_.end(),
                           [&](const auto& a) { return a->target != target && prefixOf(a->target) == prefix; });
    };
    for (auto it = queue_.begin(); it != queue_.end() && running_.size() < MaxRunning;) {
        const SiteKey site = *it;
        const std::optional<IpAddress> target = d_.addressOf ? d_.addressOf(site) : std::nullopt;
        if (target && prefixBusy(*target)) {
            ++it;
            continue;
        }
        it = queue_.erase(it);
        queued_.erase(site);
        // A name without an address yet is tried again at its next due time.
        if (!target) {
            due_[site] = d_.loop.now() + refresh();
            continue;
        }
        tracedSinceLoad_.insert(site);
        if (joinedKnown(site, *target)) continue;
        startTrace({site}, *target, false);
    }
}

void UsualPathScheduler::startTrace(std::vector<SiteKey> sites, const IpAddress& target, bool fromTheStart) {
    auto active = std::make_unique<Active>();
    Active* self = active.get();
    active->target = target;
    active->sites = std::move(sites);
    const auto sibling = fromTheStart ? byPrefix_.end() : byPrefix_.find(prefixOf(target));
    if (sibling != byPrefix_.end() && d_.loop.now() - sibling->second.tracedAt < refresh()) {
        const PathTrace& known = sibling->second.path.trace;
        const int last = lastRouterTtl(known);
        for (const TraceHop& hop : known.hops)
            if (hop.ttl < last) active->knownHops.push_back(hop);
        if (last > 0) active->expected = known.hops[static_cast<std::size_t>(last - 1)].from;
    }
    running_.push_back(std::move(active));
    self->run = d_.tracer.traceWithin(target, PathTracer::Options{pace_.pace(), self->knownHops},
                                      [this, self](const PathTrace& trace) { finished(self, trace); });
}

void UsualPathScheduler::finished(Active* active, const PathTrace& trace) {
    const auto it = std::find_if(running_.begin(), running_.end(), [active](const auto& a) { return a.get() == active; });
    if (it == running_.end()) return;
    std::unique_ptr<Active> done = std::move(*it);
    running_.erase(it);
    // The run is not destroyed inside its own callback.
    std::shared_ptr<TraceRun> run(std::move(done->run));
    d_.loop.post([run] {});
    // Started past hops taken from another path, and a different router answered where
    // that path's last one was: the path differs, so it is traced from the first hop.
    if (!done->knownHops.empty() && trace.end != TraceEnd::Failed) {
        const std::size_t at = done->knownHops.size();
        // A router that kept quiet (its answers rate-limited) does not say the path differs.
        const bool other = at >= trace.hops.size() || (trace.hops[at].from && trace.hops[at].from != done->expected);
        if (other) {
            startTrace(std::move(done->sites), done->target, true);
            return;
        }
    }
    const auto due = d_.loop.now() + refresh();
    for (const SiteKey& site : done->sites) due_[site] = due;
    // A trace that could not run tells nothing of the path: the one known stays.
    if (trace.end != TraceEnd::Failed) {
        UsualPath path{d_.wallNow ? secondsOf(d_.wallNow()) : 0, trace};
        byTarget_[done->target] = Shared{path, d_.loop.now()};
        if (trace.end == TraceEnd::Reached) byPrefix_[prefixOf(done->target)] = Shared{path, d_.loop.now()};
        for (const SiteKey& site : done->sites) learn(site, path);
    }
    startWaiting();
}

void UsualPathScheduler::learn(const SiteKey& site, const UsualPath& path) {
    due_[site] = d_.loop.now() + refresh();
    paths_[site] = path;
    if (d_.learned) d_.learned(site, path);
}

void UsualPathScheduler::stop() {
    queue_.clear();
    queued_.clear();
    running_.clear();
}

}  // namespace quorlan
