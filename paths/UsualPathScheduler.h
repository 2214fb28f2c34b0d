#pragma once

#include <chrono>
#include <cstddef>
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
#include "paths/PathSettings.h"
#include "paths/SharePace.h"
#include "paths/UsualPath.h"
#include "platform/EventLoop.h"

namespace quorlan {

struct UsualPathSchedulerDeps {
    EventLoop& loop;
    PathTracer& tracer;  // the session's: its per-hop limits hold for these traces too
    std::function<PathSettings()> settings;
    std::function<int()> echoesPerSecond;
    PathTracer::Pace monitorPace;  // what every probe goes through after the share's turn
    // The address a site's echoes go to; none while a name has none yet.
    std::function<std::optional<IpAddress>(const SiteKey&)> addressOf;
    std::function<WallTime()> wallNow;
    // Every usual path learned, of every site it holds for.
    std::function<void(const SiteKey&, const UsualPath&)> learned;
};

// Learns every site's usual path in the background: a trace after the site's first Up
// (after start-up or a list load), and again every [Paths] Refresh= hours, its probes at
// no more than [Paths] Share= percent of EchoesPerSecond. Sites share the work:
//  - sites whose echoes go to one address share one trace: a path traced this round holds
//    for all of them;
//  - a site in the same /24 (IPv4) or /64 (IPv6) as one whose trace of this round reached
//    its target is probed only from that path's last router on; the hops before it are
//    taken from that path when the last router is the same one, and the site is traced
//    from the first hop when it is not;
//  - one site of a prefix is traced at a time, so that traces of other prefixes, through
//    other routers, use the share meanwhile.
class UsualPathScheduler : public MonitorEventListener {
public:
    static constexpr std::size_t MaxRunning = 8;
    static constexpr std::uint32_t DueCheckMs = 60'000;

    explicit UsualPathScheduler(UsualPathSchedulerDeps deps);
    ~UsualPathScheduler() override;
    UsualPathScheduler(const UsualPathScheduler&) = delete;
    UsualPathScheduler& operator=(const UsualPathScheduler&) = delete;

    void onStateChange(const StateChange& change) override;
    // A list was loaded: every listed site is traced again after its first Up; what was
    // kept of sites not in it goes.
    void keepOnly(const std::vector<SiteKey>& sites);
    // A path the history kept from an earlier run: known until a trace replaces it.
    void restore(const SiteKey& site, UsualPath path);

    const UsualPath* pathOf(const SiteKey& site) const;
    std::size_t running() const { return running_.size(); }
    std::size_t waiting() const { return queue_.size(); }
    bool idle() const { return running_.empty() && queue_.empty(); }
    // Probes the background traces sent, since the start.
    std::uint64_t probesSent() const { return pace_.sent(); }
    // Cancels every trace, running or waiting.
    void stop();

private:
    struct Active {
        IpAddress target;
        std::vector<SiteKey> sites;
        std::unique_ptr<TraceRun> run;
        std::vector<TraceHop> knownHops;    // taken from a path of the same prefix
        std::optional<IpAddress> expected;  // the router that path had after them
    };
    struct Shared {
        UsualPath path;
        std::chrono::nanoseconds tracedAt{};
    };

    std::chrono::nanoseconds refresh() const;
    void want(const SiteKey& site);
    void startWaiting();
    void startTrace(std::vector<SiteKey> sites, const IpAddress& target, bool fromTheStart);
    bool joinedKnown(const SiteKey& site, const IpAddress& target);
    void finished(Active* active, const PathTrace& trace);
    void learn(const SiteKey& site, const UsualPath& path);
    void queueDue();

    UsualPathSchedulerDeps d_;
    SharePace pace_;
    std::map<SiteKey, UsualPath> paths_;
    std::map<SiteKey, std::chrono::nanoseconds> due_;  // when each traced site is due again
    std::set<SiteKey> listed_;
    std::set<SiteKey> tracedSinceLoad_;
    std::map<IpAddress, Shared> byTarget_;  // this round's paths, for sites of one address
    std::map<IpAddress, Shared> byPrefix_;  // this round's paths that reached their target
    std::deque<SiteKey> queue_;
    std::set<SiteKey> queued_;
    std::list<std::unique_ptr<Active>> running_;
    std::unique_ptr<Timer> dueTimer_;
    std::shared_ptr<UsualPathScheduler*> alive_ = std::make_shared<UsualPathScheduler*>(this);
};

}  // namespace quorlan
