/*
 * Splits a plot's span between per-minute rollups and single samples, so that no echo is read both
 * ways. RollupPlan asks the downsampler where its columns begin and turns that into sorted sample
 * ranges plus a run of candidate minutes. usesRollup then decides each minute of that run, and a
 * minute it accepts lies in one column, as addRollup needs. A plan fits only the downsampler span
 * and column count it was built from.
 */
#include "history/MinuteRollup.h"

#include <algorithm>

namespace quorlan {

std::int64_t floorToMinute(std::int64_t ms) { return minuteOf(ms) * kRollupMs; }

std::int64_t ceilToMinute(std::int64_t ms) {
    const std::int64_t floor = floorToMinute(ms);
    return floor == ms ? ms : floor + kRollupMs;
}

namespace {

// The first moment of column `c`, exactly as the downsampler's own arithmetic cuts it.
std::int64_t columnStart(const Downsampler& d, int c) {
    const std::int64_t span = d.toMs() - d.fromMs();
    // The division is only a first guess that rounding can put slightly off; the loops then step
    // to the first moment columnOf places in column c or later.
    std::int64_t t = d.fromMs() + static_cast<std::int64_t>(static_cast<long double>(span) * c / d.columns());
    while (t > d.fromMs() && d.columnOf(t - 1) >= c) --t;
    while (t < d.toMs() && d.columnOf(t) < c) ++t;
    return t;
}

}  // namespace

std::int64_t minuteOf(std::int64_t wallMs) {
    const std::int64_t q = wallMs / kRollupMs;
    // Division rounds toward zero, so earlier moments need the step down: -1 gives minute -1, not
    // 0, while -60'000 divides evenly and stays at -1.
    return wallMs % kRollupMs < 0 ? q - 1 : q;
}

void addRollup(Downsampler& downsampler, const MinuteRollup& rollup) {
    if (rollup.replies > 0) {
        downsampler.add({rollup.fastest.wallMs, rollup.fastest.rttMs});
        downsampler.add({rollup.slowest.wallMs, rollup.slowest.rttMs});
    }
    if (rollup.lost > 0) downsampler.add({rollup.firstLossMs, std::nullopt});
}

void keptTimes(const MinuteRollup& rollup, std::vector<std::int64_t>& times) {
    if (rollup.replies > 0) {
        times.push_back(rollup.fastest.wallMs);
        // A lone reply is both fastest and slowest, and its time must be listed once.
        if (rollup.slowest.wallMs != rollup.fastest.wallMs) times.push_back(rollup.slowest.wallMs);
    }
    if (rollup.lost > 0) times.push_back(rollup.firstLossMs);
}

RollupPlan::RollupPlan(const Downsampler& d, std::int64_t rolledUpFromMs) {
    const std::int64_t from = d.fromMs(), to = d.toMs();
    // Without columns the plan stays empty, and the division below is never reached.
    if (d.columns() == 0) return;
    // For a span of 90'000 to 400'000 in 2 columns, all rolled up, whole minutes run from 120'000
    // to 360'000. Column 1 starts near 245'000, so minute 4 is read by sample and minutes 2, 3 and
    // 5 by rollup.
    const std::int64_t rolledFrom = ceilToMinute(std::max(rolledUpFromMs, from));
    const std::int64_t rolledTo = floorToMinute(to);
    const bool columnsHoldMinutes = (to - from) / d.columns() >= kRollupMs;
    if (!columnsHoldMinutes || rolledFrom >= rolledTo) {
        addSampleRange(from, to);
        return;
    }
    addSampleRange(from, rolledFrom);
    for (int c = 1; c < d.columns(); ++c) {
        const std::int64_t start = columnStart(d, c);
        if (start > rolledFrom && start < rolledTo && floorToMinute(start) != start)
            addSampleRange(floorToMinute(start), floorToMinute(start) + kRollupMs);
    }
    addSampleRange(rolledTo, to);
    firstMinute_ = minuteOf(rolledFrom);
    lastMinute_ = minuteOf(rolledTo) - 1;
}

void RollupPlan::addSampleRange(std::int64_t fromMs, std::int64_t toMs) {
    if (fromMs >= toMs) return;
    // Merging looks only at the last range, so calls must come in ascending order; that also keeps
    // the ranges sorted for the binary search in usesRollup.
    if (!sampleRanges_.empty() && sampleRanges_.back().toMs >= fromMs)
        sampleRanges_.back().toMs = std::max(sampleRanges_.back().toMs, toMs);
    else
        sampleRanges_.push_back({fromMs, toMs});
}

bool RollupPlan::usesRollup(std::int64_t minute) const {
    if (minute < firstMinute_ || minute > lastMinute_) return false;
    const std::int64_t start = minute * kRollupMs;
    // The first range that ends after the minute's start; a minute is read one way only.
    const auto range = std::upper_bound(sampleRanges_.begin(), sampleRanges_.end(), start,
                                        [](std::int64_t t, const MsRange& r) { return t < r.toMs; });
    return range == sampleRanges_.end() || range->fromMs >= start + kRollupMs;
}

}  // namespace quorlan
