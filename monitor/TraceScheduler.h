#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "monitor/MonitorEvents.h"
#include "net/PathTrace.h"
#include "platform/EventLoop.h"

namespace quorlan {

struct TraceLimits {
    std::size_t running = 16;  // at once: each trace sends dozens of probes
    std::size_t queued = 256;  // waiting; a storm beyond this is counted, not traced
};

// Traces the path to a site when it goes DOWN, and once more when it comes Up again,
// so that the two paths can be compared; each result is published as a TraceTaken on
// the stream it listens to. A few run at once, more wait; what the queue cannot take is
// counted for the storm summary. Sites that go DOWN on one usual path share one DOWN
// trace: each is given the verdict of the one traced, marked as shared.
class TraceScheduler : public MonitorEventListener {
public:
    // A DOWN trace that did not reach its target is given to sites that go DOWN this long
    // after it ended, on a usual path through where it stopped.
    static constexpr std::chrono::seconds SharedFor{60};

    TraceScheduler(EventLoop& loop, PathTracer& tracer, MonitorEventStream& events, TraceLimits limits = {});
    ~TraceScheduler() override;
    TraceScheduler(const TraceScheduler&) = delete;
    TraceScheduler& operator=(const TraceScheduler&) = delete;

    void onSample(const ProbeSample& sample) override;
    void onStateChange(const StateChange& change) override;
    // A list was loaded: what was kept of sites not in it goes. Traces that run or wait
    // still end and are told.
    void keepOnly(const std::vector<SiteKey>& sites);
    // The routers on each site's usual path, nearest first; none where it is not known.
    using UsualRouters = std::function<std::vector<std::string>(const SiteKey&)>;
    void setUsualRouters(UsualRouters routers) { usualRouters_ = std::move(routers); }
    // The address a site's echoes go to: its own, or the one its name last gave.
    std::optional<IpAddress> addressOf(const SiteKey& site) const;

    // Changes for which `untraced` says so are not traced (a site behind a failed parent).
    void leaveOut(std::function<bool(const StateChange&)> untraced) { leaveOut_ = std::move(untraced); }
    // A change left out at the time, traced now after all (its parent answered).
    void traceHeld(const StateChange& change);

    std::size_t running() const { return running_.size(); }
    std::size_t waiting() const { return queue_.size(); }
    bool idle() const { return running_.empty() && queue_.empty(); }
    // Sites not traced since the last call, because the queue was full.
    std::uint64_t takeNotTraced();
    // Runs `done` once, on a later turn, when no trace runs or waits any more.
    void whenIdle(std::function<void()> done);
    // Cancels every trace, running or waiting: no result comes of them.
    void stop();

private:
    struct Wanted {
        SiteKey site;
        SiteStatus status = SiteStatus::NotVisited;
        std::string clockText;
        WallTime outageStart;
        std::optional<IpAddress> target;
        std::string unresolved = {};  // why the name has no address: not traced
        std::vector<std::string> routers = {};  // of its usual path, for a DOWN trace
        std::vector<Wanted> sharers = {};       // DOWN on the same usual path: given this trace
    };
    struct Active;
    struct Recent {
        std::string tracedSite;
        std::vector<std::string> routers;  // the usual path of the site traced
        PathTrace trace;
        std::chrono::nanoseconds endedAt{};
    };

    void trace(const StateChange& change, bool afterKeptDown);
    bool shared(Wanted& wanted);
    bool givenRecent(const Wanted& wanted);
    void publishShared(const Wanted& wanted, const std::string& tracedSite, const PathTrace& trace);
    void want(Wanted wanted);
    void start(Wanted wanted);
    bool isRunning(const Active* active) const;
    void finished(Active* active, const PathTrace& trace);
    void startWaiting();
    void tellIfIdle();

    EventLoop& loop_;
    PathTracer& tracer_;
    MonitorEventStream& events_;
    TraceLimits limits_;
    std::map<SiteKey, IpAddress> inUse_;      // the address each site's last echo went to
    std::map<SiteKey, WallTime> outageOf_;    // when each site's current outage began
    std::map<SiteKey, std::string> unresolved_;  // names whose last visit found no address: why
    std::deque<Wanted> queue_;
    std::list<std::unique_ptr<Active>> running_;
    std::vector<Recent> recent_;  // DOWN traces that stopped short, of the last SharedFor
    UsualRouters usualRouters_;
    std::uint64_t notTraced_ = 0;
    std::function<void()> whenIdle_;
    std::function<bool(const StateChange&)> leaveOut_;
    std::shared_ptr<TraceScheduler*> alive_ = std::make_shared<TraceScheduler*>(this);
};

}  // namespace quorlan
