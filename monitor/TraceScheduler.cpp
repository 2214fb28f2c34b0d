#include "monitor/TraceScheduler.h"

#include <algorithm>
#include <set>

#include "platform/Inet.h"
#include "state/ProgramState.h"

namespace quorlan {

namespace {

std::optional<IpAddress> literalAddress(const std::string& text) {
    if (addressAccepted(text)) return IpAddress::v4(InetAddr(text));
    return parseIpv6(text);
}

bool unset(const IpAddress& a) { return a == IpAddress{}; }

}  // namespace

// Held by unique_ptr so that its address stays fixed and callbacks can name it by pointer. `run`
// stays null when there is no address to trace.
struct TraceScheduler::Active {
    Wanted wanted;
    std::unique_ptr<TraceRun> run;
};

TraceScheduler::TraceScheduler(EventLoop& loop, PathTracer& tracer, MonitorEventStream& events, TraceLimits limits)
    : loop_(loop), tracer_(tracer), events_(events), limits_(limits) {}

TraceScheduler::~TraceScheduler() { stop(); }

// A name with no address has no path to trace: the address it once had tells nothing. The
// address book's words say whether the name does not exist or could not be resolved.
static std::string whyUnresolved(const ProbeSample& sample) {
    return sample.detail.starts_with("name not found") ? "name not found" : "the name does not resolve";
}

void TraceScheduler::onSample(const ProbeSample& sample) {
    if (sample.unresolved)
        unresolved_[sample.site] = whyUnresolved(sample);
    else
        unresolved_.erase(sample.site);
    // Only names need it: a site given by its address is traced at that address.
    if (unset(sample.sentTo) || sample.sentTo == literalAddress(sample.site.address)) return;
    inUse_[sample.site] = sample.sentTo;
}

void TraceScheduler::keepOnly(const std::vector<SiteKey>& sites) {
    const std::set<SiteKey> kept(sites.begin(), sites.end());
    const auto gone = [&kept](const auto& entry) { return !kept.contains(entry.first); };
    std::erase_if(inUse_, gone);
    std::erase_if(outageOf_, gone);
    std::erase_if(unresolved_, gone);
}

std::optional<IpAddress> TraceScheduler::addressOf(const SiteKey& site) const {
    if (auto literal = literalAddress(site.address)) return literal;
    const auto it = inUse_.find(site);
    return it == inUse_.end() ? std::nullopt : std::optional(it->second);
}

void TraceScheduler::onStateChange(const StateChange& change) {
    const bool down = change.newStatus == SiteStatus::Down;
    // An outage that goes on from before a restart was traced when it began.
    if (continuesKeptState(change)) {
        if (down) outageOf_[change.site] = change.kept->since;
        return;
    }
    const bool afterKeptDown = change.oldStatus == SiteStatus::NotVisited && change.kept &&
                               change.kept->status == SiteStatus::Down;
    // A site's first Up after start-up follows no outage: there is nothing to compare.
    if (!down && change.oldStatus != SiteStatus::Down && !afterKeptDown) return;
    if (down) outageOf_[change.site] = change.at.wall;
    // Behind a failed parent: the parent's trace speaks for it.
    if (leaveOut_ && leaveOut_(change)) {
        if (!down) outageOf_.erase(change.site);
        return;
    }
    trace(change, afterKeptDown);
}

void TraceScheduler::traceHeld(const StateChange& change) {
    if (change.newStatus == SiteStatus::Down) outageOf_[change.site] = change.at.wall;
    trace(change, false);
}

void TraceScheduler::trace(const StateChange& change, bool afterKeptDown) {
    const bool down = change.newStatus == SiteStatus::Down;
    const auto unresolved = down ? unresolved_.find(change.site) : unresolved_.end();
    const bool noAddress = unresolved != unresolved_.end();
    Wanted wanted{change.site, change.newStatus, change.clockText, change.at.wall,
                  noAddress ? std::nullopt : addressOf(change.site), noAddress ? unresolved->second : std::string()};
    if (down && wanted.target && usualRouters_) wanted.routers = usualRouters_(change.site);
    if (!down) {
        const auto it = outageOf_.find(change.site);
        if (it != outageOf_.end()) {
            wanted.outageStart = it->second;
            outageOf_.erase(it);
        } else if (afterKeptDown) {
            wanted.outageStart = change.kept->since;
        }
    }
    if (shared(wanted) || givenRecent(wanted)) return;
    want(std::move(wanted));
}

void TraceScheduler::want(Wanted wanted) {
    if (queue_.empty() && running_.size() < limits_.running)
        start(std::move(wanted));
    else if (queue_.size() < limits_.queued)
        queue_.push_back(std::move(wanted));
    else
        ++notTraced_;
}

// A DOWN trace running or waiting on the same usual path takes this site with it.
bool TraceScheduler::shared(Wanted& wanted) {
    if (wanted.routers.empty()) return false;
    const auto sameRoute = [&wanted](const Wanted& other) {
        return other.status == SiteStatus::Down && other.routers == wanted.routers;
    };
    for (auto& active : running_)
        if (sameRoute(active->wanted)) {
            active->wanted.sharers.push_back(std::move(wanted));
            return true;
        }
    for (Wanted& waiting : queue_)
        if (sameRoute(waiting)) {
            waiting.sharers.push_back(std::move(wanted));
            return true;
        }
    return false;
}

// A DOWN trace that ended a moment ago and stopped on this site's usual path, short of where
// that path goes on, holds for this site too.
bool TraceScheduler::givenRecent(const Wanted& wanted) {
    if (wanted.routers.empty()) return false;
    const auto now = loop_.now();
    std::erase_if(recent_, [now](const Recent& r) { return now - r.endedAt >= SharedFor; });
    for (const Recent& r : recent_) {
        const std::vector<std::string> reached = routersOf(r.trace);
        const bool onTheWay = !reached.empty() && reached.size() < wanted.routers.size() &&
                              std::equal(reached.begin(), reached.end(), wanted.routers.begin());
        if (r.routers != wanted.routers && !onTheWay) continue;
        loop_.post([alive = std::weak_ptr<TraceScheduler*>(alive_), wanted, r] {
            if (const auto me = alive.lock()) (*me)->publishShared(wanted, r.tracedSite, r.trace);
        });
        return true;
    }
    return false;
}

void TraceScheduler::publishShared(const Wanted& wanted, const std::string& tracedSite, const PathTrace& trace) {
    TraceTaken taken{wanted.site,         {loop_.now(), events_.wallNow()}, wanted.status, wanted.clockText,
                     wanted.outageStart, trace,                            tracedSite};
    taken.trace.verdict += " (shared: the trace of " + tracedSite + ")";
    events_.publish(taken);
}

void TraceScheduler::start(Wanted wanted) {
    auto active = std::make_unique<Active>();
    Active* self = active.get();
    active->wanted = std::move(wanted);
    running_.push_back(std::move(active));
    if (!self->wanted.target) {
        // Told on a later turn, as a trace's result always is; stop() may come first.
        loop_.post([alive = std::weak_ptr<TraceScheduler*>(alive_), self] {
            const auto me = alive.lock();
            if (!me || !(*me)->isRunning(self)) return;
            PathTrace none;
            none.failure = self->wanted.unresolved.empty() ? "the name has no address yet" : self->wanted.unresolved;
            none.verdict = "not traced: " + none.failure;
            (*me)->finished(self, none);
        });
        return;
    }
    self->run = tracer_.trace(*self->wanted.target, [this, self](const PathTrace& trace) { finished(self, trace); });
}

// Compares pointers without following them, so it can be asked about an entry that stop() has
// already destroyed.
bool TraceScheduler::isRunning(const Active* active) const {
    return std::any_of(running_.begin(), running_.end(), [active](const auto& a) { return a.get() == active; });
}

void TraceScheduler::finished(Active* active, const PathTrace& trace) {
    TraceTaken taken{active->wanted.site,
                     {loop_.now(), events_.wallNow()},
                     active->wanted.status,
                     active->wanted.clockText,
                     active->wanted.outageStart,
                     trace};
    // The run is not destroyed inside its own callback: it goes on a later turn.
    std::shared_ptr<TraceRun> run(std::move(active->run));
    if (run) loop_.post([run] {});
    const Wanted wanted = std::move(active->wanted);
    running_.remove_if([active](const auto& a) { return a.get() == active; });
    // A trace that reached its target says nothing of the others' paths: each is traced.
    const bool sharable = !wanted.routers.empty() && trace.end != TraceEnd::Reached && trace.end != TraceEnd::Failed;
    for (const Wanted& sharer : wanted.sharers)
        if (!sharable) want(sharer);
    startWaiting();
    events_.publish(taken);
    if (sharable) {
        recent_.push_back({wanted.site.address, wanted.routers, trace, loop_.now()});
        for (const Wanted& sharer : wanted.sharers) publishShared(sharer, wanted.site.address, trace);
    }
    tellIfIdle();
}

void TraceScheduler::startWaiting() {
    while (!queue_.empty() && running_.size() < limits_.running) {
        Wanted next = std::move(queue_.front());
        queue_.pop_front();
        start(std::move(next));
    }
}

std::uint64_t TraceScheduler::takeNotTraced() {
    const std::uint64_t n = notTraced_;
    notTraced_ = 0;
    return n;
}

// Holds one callback: a second call before the first has run replaces it.
void TraceScheduler::whenIdle(std::function<void()> done) {
    whenIdle_ = std::move(done);
    tellIfIdle();
}

void TraceScheduler::tellIfIdle() {
    if (!whenIdle_ || !idle()) return;
    loop_.post([alive = std::weak_ptr<TraceScheduler*>(alive_)] {
        const auto me = alive.lock();
        // Checked again because a trace may have started since the post; the callback then stays
        // for the next finished() that leaves nothing to do.
        if (!me || !(*me)->idle() || !(*me)->whenIdle_) return;
        // Taken out before the call, so that a second posted turn finds nothing and `done` may set
        // a new callback itself.
        auto done = std::move((*me)->whenIdle_);
        (*me)->whenIdle_ = nullptr;
        done();
    });
}

void TraceScheduler::stop() {
    recent_.clear();
    queue_.clear();
    running_.clear();
}

}  // namespace quorlan
