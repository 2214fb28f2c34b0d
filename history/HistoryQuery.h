#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "monitor/MonitorEvents.h"

namespace quorlan {

// One row of the History page's table, as numbers; the page formats them.
struct SiteStatisticsRow {
    SiteKey site;
    std::string status;  // "Up", "DOWN", or empty before the first visit
    std::optional<double> lastRttMs;
    std::optional<double> averageRttMs;
    std::optional<double> lossPercent;
    std::optional<double> availabilityPercent;
    int outages = 0;
    std::string lastFailure;  // the evidence in words, empty while nothing failed
};

// An echo as a plot needs it: when, and its round trip, or none when it was lost
// (timeout, ICMP error or send error alike).
struct PlotSample {
    std::int64_t wallMs = 0;  // milliseconds since the epoch
    std::optional<double> rttMs;
};

// A span the site was DOWN; `toMs` is the query's end while it still is.
struct DownPeriod {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
};

// What the History page reads. statistics() and version() are called on the window's
// thread; samples() and downPeriods() on a worker thread, so that a 30-day read never
// holds up the window.
class HistoryQuery {
public:
    virtual ~HistoryQuery() = default;

    // Changes whenever statistics() may return something new; the page polls it, so a
    // burst of samples costs one refresh.
    virtual std::uint64_t version() const = 0;
    virtual std::vector<SiteStatisticsRow> statistics() const = 0;

    // Every sample of `site` with fromMs <= wallMs < toMs, in time order.
    virtual void samples(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs,
                         const std::function<void(const PlotSample&)>& each) const = 0;
    // The DOWN periods that overlap [fromMs, toMs), clipped to it, in time order.
    virtual std::vector<DownPeriod> downPeriods(const SiteKey& site, std::int64_t fromMs,
                                                std::int64_t toMs) const = 0;
};

}  // namespace quorlan
