#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "monitor/MonitorEvents.h"

namespace quorlan {

// What the History page shows of one site.
struct SiteFigures {
    SiteKey site;
    SiteStatus status = SiteStatus::NotVisited;  // before the first change: NotVisited
    std::optional<double> lastRttMs;  // the latest good reply
    // Over the last 100 good replies, in milliseconds to the microsecond; empty before the
    // first. The median of an even count is the mean of the middle two; the 95th
    // percentile is the nearest rank (the 95th of 100, the only one of one).
    std::optional<double> minRttMs, avgRttMs, maxRttMs, meanDeviationMs, medianRttMs, p95RttMs;
    std::optional<double> lossPercent;          // over the last 100 echoes
    std::optional<double> availabilityPercent;  // time Up over time known, since the list loaded
    int outages = 0;                            // changes to DOWN since the list loaded
    std::chrono::milliseconds downtime{0};      // time DOWN since the list loaded, to now
    std::string lastFailure;                    // evidence in words; "" while none
    std::optional<WallTime> lastFailureAt;
};

// The last failure of an echo in words: "timed out after 2 s", "host unreachable
// (ICMP 3/1) from 10.1.1.1", "send failed: Network is unreachable". "" for a good echo.
std::string failureEvidence(const ProbeSample& sample);

// One site's running figures, fed in time order.
class SiteStatistics {
public:
    static constexpr std::size_t Window = 100;

    // Samples fill the windows and the last failure; only changes move the
    // availability and outage figures, so stored samples of an earlier run seed the
    // former alone.
    void addSample(const ProbeSample& sample);
    void addChange(const StateChange& change);
    SiteFigures figures(const SiteKey& site, std::chrono::nanoseconds now) const;

private:
    void addRoundTrips(SiteFigures& f) const;

    std::vector<std::uint32_t> rttsUs_;  // ring of the last Window good round trips
    std::size_t rttNext_ = 0;
    std::vector<bool> lost_;  // ring of the last Window echoes
    std::size_t lostNext_ = 0;
    std::optional<std::uint32_t> lastRttUs_;
    std::string lastFailure_;
    std::optional<WallTime> lastFailureAt_;
    // The last failure tells of the resolver (a name without address, or a stale one);
    // what is left of it once the name resolves again.
    bool resolverInFailure_ = false;
    std::string failureOnceResolved_;

    SiteStatus status_ = SiteStatus::NotVisited;
    std::optional<std::chrono::nanoseconds> statusSince_;  // monotonic
    std::optional<std::chrono::nanoseconds> knownSince_;
    std::chrono::nanoseconds upTime_{0};    // closed Up periods
    std::chrono::nanoseconds downTime_{0};  // closed DOWN periods
    int outages_ = 0;
    std::string downEvidence_;  // "3 failed visits since <time>" while DOWN after more than one
};

// The statistics of every site, kept from the monitor's events. Lives on the loop's
// thread; the window reads snapshots.
class SiteStatisticsTable : public MonitorEventListener {
public:
    // A new list: the figures start again with a row for each of `sites`, in this order.
    void reset(const std::vector<SiteKey>& sites);
    // A changed list: rows follow `sites` in its order; a site that stays keeps its
    // figures, a new one starts empty and waits for the seed, a site gone is dropped.
    void setSites(const std::vector<SiteKey>& sites);
    // Whether a site of the list waits for stored samples.
    bool awaitingSeed() const { return !awaiting_.empty(); }
    // Stored samples, oldest first, for the sites waiting for them; others are skipped.
    // They go in before the events met since the site joined, and a stored sample no older
    // than a site's first such event is one of them, already counted. Only the first seed
    // after a change of the list acts.
    void seed(const std::vector<ProbeSample>& stored);

    void onSample(const ProbeSample& sample) override;
    void onStateChange(const StateChange& change) override;

    // Rows in list order; sites seen only in events follow in the order first seen.
    std::vector<SiteFigures> snapshot(std::chrono::nanoseconds now) const;
    std::optional<SiteFigures> figures(const SiteKey& site, std::chrono::nanoseconds now) const;

    // Counts every change of the figures, for a window that polls.
    std::uint64_t version() const { return version_; }
    // Called after every change of the figures (synchronously: keep it cheap).
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

private:
    static constexpr std::size_t MaxKeptUntilSeeded = 100'000;

    SiteStatistics& rowFor(const SiteKey& site);
    void keepUntilSeeded(const ProbeSample* sample, const StateChange* change);
    void forgetKeptEventsOfSitesNotAwaiting();
    void changed();

    std::map<SiteKey, SiteStatistics> stats_;
    std::vector<SiteKey> order_;
    // The sites waiting for the seed, and their events since they joined, kept until the
    // seed replays them after the stored ones.
    std::set<SiteKey> awaiting_;
    std::vector<ProbeSample> samplesSinceReset_;
    std::vector<StateChange> changesSinceReset_;
    std::uint64_t version_ = 0;
    std::function<void()> onChange_;
};

}  // namespace quorlan
