#pragma once

#include <cstdint>
#include <vector>

#include "history/HistoryQuery.h"

namespace quorlan {

struct PlotPoint {
    std::int64_t wallMs = 0;
    double rttMs = 0;
    bool operator==(const PlotPoint&) const = default;
};

struct DownsampledSeries {
    // Per pixel column the fastest and the slowest reply, in the order they came, so the
    // drawn line keeps every spike; a column of one reply gives one point.
    std::vector<PlotPoint> line;
    // Per pixel column that lost an echo, the time of its first loss.
    std::vector<std::int64_t> lost;
};

// Cuts [fromMs, toMs) into `columns` equal pixel columns and keeps only what a column
// can show. Samples may come in any order; those outside the span are left out.
class Downsampler {
public:
    Downsampler(std::int64_t fromMs, std::int64_t toMs, int columns);

    void add(const PlotSample& sample);
    DownsampledSeries finish() const;

private:
    struct Column {
        bool hasReply = false;
        PlotPoint min, max;
        bool hasLoss = false;
        std::int64_t firstLossMs = 0;
    };
    int columnOf(std::int64_t wallMs) const;

    std::int64_t fromMs_;
    std::int64_t toMs_;
    std::vector<Column> columns_;
};

}  // namespace quorlan

namespace quorlan {

struct PreparedPlot {
    DownsampledSeries series;
    std::vector<DownPeriod> down;
};

// Reads one site's span from `history` and downsamples it as the rows come.
PreparedPlot preparePlot(const HistoryQuery& history, const SiteKey& site, std::int64_t fromMs, std::int64_t toMs,
                         int columns);

}  // namespace quorlan
