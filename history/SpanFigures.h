#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/Downsample.h"
#include "monitor/MonitorEvents.h"

namespace quorlan {

// What the store holds of one site's echoes over a span, counted.
struct SpanTally {
    std::int64_t replies = 0;
    std::int64_t lost = 0;
    double roundTripSumUs = 0;               // over the replies, whole microseconds
    std::optional<ProbeSample> lastFailure;  // the latest failed echo of the span
};

// The History table's figures of one site over the span its plot shows.
struct SpanFigures {
    SiteKey site;
    std::optional<double> avgRttMs;             // over the span's replies
    std::optional<double> lossPercent;          // of the span's echoes
    std::optional<double> availabilityPercent;  // time Up over the time the status was known
    int outages = 0;                            // DOWN periods that overlap the span, as the plot shades them
    std::string lastFailure;                    // the last failed echo of the span, in words
    std::optional<WallTime> lastFailureAt;
    bool operator==(const SpanFigures&) const = default;
};

// The figures from the span's tally and the site's status changes up to the span's end,
// in time order (those before the span say how it began).
SpanFigures spanFigures(const SiteKey& site, const SpanTally& tally, const std::vector<StatusFrom>& changes,
                        std::int64_t fromMs, std::int64_t toMs);

}  // namespace quorlan
