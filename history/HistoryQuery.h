#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/Downsample.h"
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

// What the History page reads: statistics on the window's thread, plots answered later.
class HistoryQuery {
public:
    virtual ~HistoryQuery() = default;

    // Changes whenever statistics() may return something new; the page polls it, so a
    // burst of samples costs one refresh.
    virtual std::uint64_t version() const = 0;
    virtual std::vector<SiteStatisticsRow> statistics() const = 0;

    // One site's span downsampled to `columns` with its DOWN periods, answered on the
    // loop on a later turn; the reading happens elsewhere, so the window never waits.
    using PlotReady = std::function<void(PreparedPlot)>;
    virtual void requestPlot(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, int columns,
                             PlotReady done) = 0;
};

}  // namespace quorlan
