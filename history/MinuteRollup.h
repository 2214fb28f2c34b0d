#pragma once

#include <cstdint>
#include <vector>

#include "history/Downsample.h"

namespace quorlan {

// Beside its samples the history file keeps one row per site and minute of wall time,
// enough to plot a long span without reading every sample of it.
constexpr std::int64_t kRollupMs = 60'000;

// The minute a moment falls in, counted from the epoch (earlier moments give negatives).
std::int64_t minuteOf(std::int64_t wallMs);
// The start of the minute a moment falls in, and of the first minute that starts at or after it.
std::int64_t floorToMinute(std::int64_t ms);
std::int64_t ceilToMinute(std::int64_t ms);

// What one site's samples of one minute add to a plot.
struct MinuteRollup {
    std::int64_t minute = 0;
    std::int64_t replies = 0;
    PlotPoint fastest, slowest;  // the earliest of equal round trips; meaningful with replies
    std::int64_t lost = 0;
    std::int64_t firstLossMs = 0;  // meaningful with lost
};

// Adds to the columns what the minute's samples would have added one by one; right only
// for a minute that lies in one column.
void addRollup(Downsampler& downsampler, const MinuteRollup& rollup);
// Appends the times of echoes the rollup keeps: its fastest and slowest reply, its first loss.
void keptTimes(const MinuteRollup& rollup, std::vector<std::int64_t>& times);

struct MsRange {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    bool operator==(const MsRange&) const = default;
};

// How a plot reads its span: a minute that lies wholly in one column, at or after the
// moment from which every stored sample has its rollup, comes from its rollup; the rest
// (the minutes a column boundary or a span edge cuts, older data) is read sample by sample.
// Where a column is narrower than a minute, all of it is.
class RollupPlan {
public:
    RollupPlan(const Downsampler& downsampler, std::int64_t rolledUpFromMs);

    // In time order, none touching another.
    const std::vector<MsRange>& sampleRanges() const { return sampleRanges_; }
    // The minutes worth asking rollups for; empty (first > last) when none is.
    std::int64_t firstMinute() const { return firstMinute_; }
    std::int64_t lastMinute() const { return lastMinute_; }
    bool usesRollup(std::int64_t minute) const;

private:
    void addSampleRange(std::int64_t fromMs, std::int64_t toMs);

    std::vector<MsRange> sampleRanges_;
    std::int64_t firstMinute_ = 0;
    std::int64_t lastMinute_ = -1;
};

}  // namespace quorlan
