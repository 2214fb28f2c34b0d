/*
 * Works out one site's figures for a span from counted echoes and status changes, leaving empty
 * those that have nothing to rest on. The echo figures and the status figures are independent, so
 * either can be present alone.
 */
#include "history/SpanFigures.h"

#include <algorithm>

#include "history/SiteStatistics.h"

namespace quorlan {

namespace {

struct KnownTime {
    std::int64_t knownMs = 0;
    std::int64_t downMs = 0;
    int outages = 0;
};

KnownTime knownTime(const std::vector<StatusFrom>& changes, std::int64_t fromMs, std::int64_t toMs) {
    KnownTime t;
    // A first change at or after the span's end means the status was never known within it.
    if (changes.empty() || changes.front().wallMs >= toMs) return t;
    // For a span of 0 to 100'000 with a first change at 20'000 and DOWN from 50'000 to 70'000,
    // 80'000 is known and 20'000 down, which gives 75 %.
    t.knownMs = toMs - std::max(fromMs, changes.front().wallMs);
    for (const DownPeriod& d : downPeriods(changes, fromMs, toMs)) {
        t.downMs += d.toMs - d.fromMs;
        ++t.outages;
    }
    return t;
}

}  // namespace

SpanFigures spanFigures(const SiteKey& site, const SpanTally& tally, const std::vector<StatusFrom>& changes,
                        std::int64_t fromMs, std::int64_t toMs) {
    SpanFigures f;
    f.site = site;
    if (tally.replies > 0) f.avgRttMs = tally.roundTripSumUs / 1000.0 / static_cast<double>(tally.replies);
    if (const std::int64_t echoes = tally.replies + tally.lost; echoes > 0)
        f.lossPercent = 100.0 * static_cast<double>(tally.lost) / static_cast<double>(echoes);
    const KnownTime t = knownTime(changes, fromMs, toMs);
    // Known time that is not DOWN counts as available, whatever the status; an empty span has no
    // known time and gets no figure.
    if (t.knownMs > 0)
        f.availabilityPercent = 100.0 * static_cast<double>(t.knownMs - t.downMs) / static_cast<double>(t.knownMs);
    f.outages = t.outages;
    if (tally.lastFailure) {
        f.lastFailure = failureEvidence(*tally.lastFailure);
        f.lastFailureAt = tally.lastFailure->at.wall;
    }
    return f;
}

}  // namespace quorlan
