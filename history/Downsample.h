#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorlan {

// An echo as a plot needs it: when, and its round trip, or none when it was lost
// (timeout, ICMP error or send error alike).
struct PlotSample {
    std::int64_t wallMs = 0;  // milliseconds since the epoch
    std::optional<double> rttMs;
};

// A span the site was DOWN; `toMs` is the span's end while it still is.
struct DownPeriod {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    bool operator==(const DownPeriod&) const = default;
};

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
    // Stretches without any echo (the monitor was not running): the line breaks there.
    std::vector<DownPeriod> gaps;
};

// Cuts [fromMs, toMs) into `columns` equal pixel columns and keeps only what a column
// can show. Samples may come in any order, with the same result: of equal round trips
// the earliest is kept. Those outside the span are left out.
class Downsampler {
public:
    Downsampler(std::int64_t fromMs, std::int64_t toMs, int columns);

    void add(const PlotSample& sample);
    DownsampledSeries finish() const;

    // The column a moment falls in, or -1 outside the span.
    int columnOf(std::int64_t wallMs) const;
    std::int64_t fromMs() const { return fromMs_; }
    std::int64_t toMs() const { return toMs_; }
    int columns() const { return static_cast<int>(columns_.size()); }

private:
    struct Column {
        bool hasReply = false;
        PlotPoint min, max;
        bool hasLoss = false;
        std::int64_t firstLossMs = 0;
    };
    std::int64_t fromMs_;
    std::int64_t toMs_;
    std::vector<Column> columns_;
};

// A named site's address changed here; the plot marks it with a thin vertical line.
struct AddressMark {
    std::int64_t wallMs = 0;
    std::string newAddress;
    bool operator==(const AddressMark&) const = default;
};

struct PreparedPlot {
    DownsampledSeries series;
    std::vector<DownPeriod> down;
    std::vector<AddressMark> addressMarks;
};

// Where no echo came for more than three times the usual interval between a site's echoes,
// from their times in order: each stretch runs from the echo before it to the echo after it.
// The usual interval is the one that nine in ten intervals do not exceed, so that the pauses
// between visits count as usual even when a visit sends several echoes close together.
std::vector<DownPeriod> samplingGaps(const std::vector<std::int64_t>& echoTimesMs);

// The line cut where the site was DOWN between two replies, so that no stroke bridges an
// outage as if it had round trips. Both lists in time order.
std::vector<std::vector<PlotPoint>> splitAtDownPeriods(const std::vector<PlotPoint>& line,
                                                       const std::vector<DownPeriod>& down);

// The line's strokes: cut where the site was DOWN and where no echo came (its gaps).
std::vector<std::vector<PlotPoint>> lineStrokes(const DownsampledSeries& series, const std::vector<DownPeriod>& down);

// A site's status from a moment on.
struct StatusFrom {
    std::int64_t wallMs = 0;
    bool down = false;
};

// The DOWN periods that overlap [fromMs, toMs), clipped to it and in time order, from the
// site's status changes in the order they were recorded; changes before the span say how
// it began.
std::vector<DownPeriod> downPeriods(const std::vector<StatusFrom>& changes, std::int64_t fromMs, std::int64_t toMs);

}  // namespace quorlan
