/*
 * Reduces timed round trips to a few points per plot column and works out where the drawn line
 * must break. Samples go into a Downsampler through add(), in whatever order, and finish() then
 * gives the line and the loss marks in column order. It does not fill the series' gaps;
 * lineStrokes() merges those a series carries with the down periods and cuts the line at both.
 * Spans are half-open: the start belongs to them, the end does not.
 */
#include "history/Downsample.h"

#include <algorithm>

namespace quorlan {

namespace {

// Position in the sorted intervals that counts as usual: nine tenths of the way up, so a few long
// pauses do not raise it.
constexpr double kUsualShare = 0.9;
constexpr std::int64_t kGapFactor = 3;

}  // namespace

// An empty span or a column count below one leaves no columns. columnOf() then returns -1 before
// it divides by the span, and add() ignores each sample.
Downsampler::Downsampler(std::int64_t fromMs, std::int64_t toMs, int columns)
    : fromMs_(fromMs), toMs_(toMs), columns_(toMs > fromMs && columns > 0 ? static_cast<std::size_t>(columns) : 0) {}

int Downsampler::columnOf(std::int64_t wallMs) const {
    if (columns_.empty() || wallMs < fromMs_ || wallMs >= toMs_) return -1;
    // long double keeps the 64-bit product exact where span × columns would overflow.
    const long double share = static_cast<long double>(wallMs - fromMs_) / static_cast<long double>(toMs_ - fromMs_);
    // With a span of 1000 ms and 4 columns, offset 250 gives column 1 and offset 999 column 3. The
    // min() below holds a share that rounds up to 1 in the last column.
    const auto column = static_cast<std::int64_t>(share * static_cast<long double>(columns_.size()));
    return static_cast<int>(std::min<std::int64_t>(column, static_cast<std::int64_t>(columns_.size()) - 1));
}

void Downsampler::add(const PlotSample& sample) {
    const int c = columnOf(sample.wallMs);
    if (c < 0) return;
    Column& column = columns_[static_cast<std::size_t>(c)];
    // A sample without a round trip is a loss. It sets only the column's earliest loss time and
    // leaves the lowest and highest reply alone.
    if (!sample.rttMs) {
        if (!column.hasLoss || sample.wallMs < column.firstLossMs) column.firstLossMs = sample.wallMs;
        column.hasLoss = true;
        return;
    }
    const PlotPoint point{sample.wallMs, *sample.rttMs};
    if (!column.hasReply) {
        column.hasReply = true;
        column.min = column.max = point;
        return;
    }
    // Among equal round trips the earliest is kept, so the result does not depend on the order of
    // the add() calls.
    auto earlier = [&](const PlotPoint& kept) { return point.rttMs == kept.rttMs && point.wallMs < kept.wallMs; };
    if (point.rttMs < column.min.rttMs || earlier(column.min)) column.min = point;
    if (point.rttMs > column.max.rttMs || earlier(column.max)) column.max = point;
}

DownsampledSeries Downsampler::finish() const {
    DownsampledSeries out;
    for (const Column& column : columns_) {
        if (column.hasReply) {
            // The two extremes go out in time order, which with ascending columns keeps the whole
            // line in time order. A single reply, or several equal ones, gives one point.
            const bool minFirst = column.min.wallMs <= column.max.wallMs;
            out.line.push_back(minFirst ? column.min : column.max);
            if (column.min != column.max) out.line.push_back(minFirst ? column.max : column.min);
        }
        if (column.hasLoss) out.lost.push_back(column.firstLossMs);
    }
    return out;
}

std::vector<DownPeriod> downPeriods(const std::vector<StatusFrom>& changes, std::int64_t fromMs, std::int64_t toMs) {
    std::vector<DownPeriod> out;
    std::optional<std::int64_t> downSince;
    // Clips the period to the span and drops it if nothing is left. For a span of 100 to 200, DOWN
    // at 50 and Up at 130 give 100 to 130.
    auto close = [&](std::int64_t endMs) {
        const std::int64_t from = std::max(*downSince, fromMs), to = std::min(endMs, toMs);
        if (from < to) out.push_back({from, to});
        downSince.reset();
    };
    // In the order the changes were recorded: after the clock stepped back, an Up may carry
    // an earlier time than the DOWN it ends, and that period shows as nothing.
    for (const StatusFrom& c : changes) {
        // Skips rather than stops, since a later change may carry an earlier time. A DOWN still
        // open after the loop lasts to the end of the span.
        if (c.wallMs >= toMs) continue;
        if (c.down && !downSince) downSince = c.wallMs;
        if (!c.down && downSince) close(c.wallMs);
    }
    if (downSince) close(toMs);
    std::sort(out.begin(), out.end(), [](const DownPeriod& a, const DownPeriod& b) { return a.fromMs < b.fromMs; });
    return out;
}

std::vector<std::vector<PlotPoint>> splitAtDownPeriods(const std::vector<PlotPoint>& line,
                                                       const std::vector<DownPeriod>& down) {
    std::vector<std::vector<PlotPoint>> segments;
    // The cursor only moves forward, so the line must be in time order and the periods ordered by
    // start. Several periods between two replies make one break.
    auto period = down.begin();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (i == 0) {
            segments.emplace_back();
        } else {
            const std::int64_t from = line[i - 1].wallMs, to = line[i].wallMs;
            while (period != down.end() && period->toMs <= from) ++period;
            // A period that overlaps the stretch between the two replies breaks the line.
            if (period != down.end() && period->fromMs < to) segments.emplace_back();
        }
        segments.back().push_back(line[i]);
    }
    return segments;
}

std::vector<std::vector<PlotPoint>> lineStrokes(const DownsampledSeries& series, const std::vector<DownPeriod>& down) {
    std::vector<DownPeriod> breaks = down;
    breaks.insert(breaks.end(), series.gaps.begin(), series.gaps.end());
    // Overlapping breaks are fine: the split only needs them ordered by their start.
    std::sort(breaks.begin(), breaks.end(),
              [](const DownPeriod& a, const DownPeriod& b) { return a.fromMs < b.fromMs; });
    return splitAtDownPeriods(series.line, breaks);
}

// Expects ascending times. For 0, 10, 20, 30, 100 the intervals are 10, 10, 10, 70; index 2 of the
// sorted ones is 10, the limit 30, and the gap 30 to 100.
std::vector<DownPeriod> samplingGaps(const std::vector<std::int64_t>& times) {
    std::vector<DownPeriod> gaps;
    if (times.size() < 3) return gaps;  // one interval has nothing to be compared with
    std::vector<std::int64_t> intervals;
    intervals.reserve(times.size() - 1);
    for (std::size_t i = 1; i < times.size(); ++i) intervals.push_back(times[i] - times[i - 1]);
    // nth_element() reorders its input, so it works on a copy; intervals[i] must stay the step
    // from times[i] to times[i + 1].
    std::vector<std::int64_t> sorted = intervals;
    const auto usualAt =
        sorted.begin() + static_cast<std::ptrdiff_t>(kUsualShare * static_cast<double>(sorted.size() - 1));
    std::nth_element(sorted.begin(), usualAt, sorted.end());
    // The floor of 1 keeps the limit above zero when most times coincide.
    const std::int64_t limit = kGapFactor * std::max<std::int64_t>(*usualAt, 1);
    for (std::size_t i = 0; i < intervals.size(); ++i)
        if (intervals[i] > limit) gaps.push_back({times[i], times[i + 1]});
    return gaps;
}

}  // namespace quorlan
