/*
 * Runs tables of small cases through the code that thins a history plot to what its pixel columns
 * can show, and through the helpers that shade outages and break the drawn line. Samples go one by
 * one into a Downsampler, whose finish() returns the points of the line and the marks of lost
 * echoes separately. Outages come from status changes, gaps from the spacing of echo times, and
 * lineStrokes combines both to decide where the line is cut. Times are plain integers, so a case
 * can be checked by hand.
 */
#include "history/Downsample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace quorlan {
namespace {

PlotSample reply(std::int64_t ms, double rtt) { return {ms, rtt}; }
// A sample without a round trip stands for a lost echo; it must end up in the series' lost marks
// and never as a point of the line.
PlotSample lost(std::int64_t ms) { return {ms, std::nullopt}; }

// One downsampling run: the span and column count given to the Downsampler, the samples in the
// order they are added, and the two outputs expected from finish().
struct Case {
    const char* name;
    std::int64_t fromMs, toMs;
    int columns;
    std::vector<PlotSample> samples;
    std::vector<PlotPoint> line;
    std::vector<std::int64_t> lost;
};

// Columns are 10 ms wide over [0, 40) unless a case says otherwise.
const Case kCases[] = {
    {"one reply gives one point", 0, 40, 4, {reply(5, 20)}, {{5, 20}}, {}},
    {"min and max kept in the order they came, the middle dropped", 0, 40, 4,
     {reply(1, 30), reply(2, 10), reply(3, 20), reply(4, 50), reply(5, 40)}, {{2, 10}, {4, 50}}, {}},
    {"a max before the min comes first", 0, 40, 4, {reply(1, 50), reply(8, 10)}, {{1, 50}, {8, 10}}, {}},
    {"equal round trips give one point", 0, 40, 4, {reply(1, 7), reply(2, 7)}, {{1, 7}}, {}},
    {"each column on its own", 0, 40, 4,
     {reply(1, 5), reply(9, 6), reply(11, 1), reply(35, 3)}, {{1, 5}, {9, 6}, {11, 1}, {35, 3}}, {}},
    {"any order in, time order out", 0, 40, 4,
     {reply(35, 3), reply(9, 6), reply(11, 1), reply(1, 5)}, {{1, 5}, {9, 6}, {11, 1}, {35, 3}}, {}},
    {"losses give one mark per column, at the first", 0, 40, 4,
     {lost(7), lost(3), reply(4, 9), lost(25)}, {{4, 9}}, {3, 25}},
    {"a column of losses only draws no line", 0, 40, 4, {lost(12)}, {}, {12}},
    {"the span's start is in, its end is out", 0, 40, 4,
     {reply(0, 1), reply(39, 2), reply(40, 3), reply(-1, 4), lost(40)}, {{0, 1}, {39, 2}}, {}},
    {"a span that is no multiple of the columns", 0, 10, 3,
     {reply(3, 1), reply(4, 2), reply(9, 3)}, {{3, 1}, {4, 2}, {9, 3}}, {}},
    {"an empty span keeps nothing", 10, 10, 4, {reply(10, 1)}, {}, {}},
    {"no columns keep nothing", 0, 40, 0, {reply(10, 1)}, {}, {}},
    {"30 days in milliseconds at epoch times", 1'790'000'000'000, 1'790'000'000'000 + 2'592'000'000, 2,
     {reply(1'790'000'000'000, 1), reply(1'790'000'000'000 + 2'591'999'999, 2)},
     {{1'790'000'000'000, 1}, {1'790'000'000'000 + 2'591'999'999, 2}}, {}},
};

class DownsampleTest : public ::testing::TestWithParam<Case> {};

// The samples are added exactly as listed, so cases that are out of time order show that sorting
// is the Downsampler's work and not the caller's. In the 3-column case over [0, 10), time 3 falls
// in column 3*3/10 = 0 and time 4 in column 4*3/10 = 1.
TEST_P(DownsampleTest, KeepsWhatEachColumnCanShow) {
    const Case& c = GetParam();
    Downsampler d(c.fromMs, c.toMs, c.columns);
    for (const auto& s : c.samples) d.add(s);
    const DownsampledSeries out = d.finish();
    EXPECT_EQ(out.line, c.line);
    EXPECT_EQ(out.lost, c.lost);
}

// Test names may hold only letters, digits and underscores, so everything else becomes '_': "one
// reply gives one point" runs as one_reply_gives_one_point. Two case names that differ only in
// punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Cases, DownsampleTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// However many samples come in, at most two points and one mark a column go out.
TEST(Downsample, AMonthOfSamplesEveryFiveSecondsFitsTheColumns) {
    // The LL matters: 30 days are 2,592,000,000 ms, more than a 32-bit int can hold.
    const std::int64_t month = 30LL * 24 * 3600 * 1000;
    const int columns = 800;
    Downsampler d(0, month, columns);
    double slowest = 0;
    for (std::int64_t t = 0; t < month; t += 5000) {
        // Round trips cycle through 0 to 96, so the slowest value comes back many times in the
        // month and is not always on a sample that is sent as lost.
        const double rtt = static_cast<double>((t / 5000) % 97);
        slowest = std::max(slowest, rtt);
        // Every twelfth sample, one a minute, is a loss. A column covers 2,592,000,000 / 800 =
        // 3,240,000 ms, or 54 minutes, so each column sees losses and must give exactly one mark.
        d.add(t % 60'000 == 0 ? lost(t) : reply(t, rtt));
    }
    const DownsampledSeries out = d.finish();
    EXPECT_LE(out.line.size(), 2u * columns);
    EXPECT_EQ(out.lost.size(), static_cast<std::size_t>(columns));
    // Thinning must not hide the worst echo: the highest round trip of the input has to survive
    // among the points kept.
    double seenSlowest = 0;
    for (const auto& p : out.line) seenSlowest = std::max(seenSlowest, p.rttMs);
    EXPECT_EQ(seenSlowest, slowest);
}

}  // namespace
}  // namespace quorlan

namespace quorlan {
namespace {

// One list of status changes, each a time and whether the site is down from then on, with the
// shaded periods it should give.
struct DownCase {
    const char* name;
    std::vector<StatusFrom> changes;
    std::vector<DownPeriod> expected;  // over the span [100, 200)
};

// The edges to keep: a period begun before 100 is cut to start at 100, one still open runs to 200,
// and one that ended before 100 vanishes. A second DOWN at 115 leaves the start at 110.
const DownCase kDownCases[] = {
    {"no changes, no shading", {}, {}},
    {"down and up again inside", {{110, true}, {120, false}}, {{110, 120}}},
    {"down since before the span", {{50, true}, {130, false}}, {{100, 130}}},
    {"still down at the end", {{150, true}}, {{150, 200}}},
    {"a repeated DOWN does not restart the period", {{110, true}, {115, true}, {120, false}}, {{110, 120}}},
    {"over before the span", {{10, true}, {20, false}}, {}},
    {"changes after the span are left out", {{190, true}, {250, false}, {260, true}}, {{190, 200}}},
    {"two periods", {{100, true}, {110, false}, {120, true}, {130, false}}, {{100, 110}, {120, 130}}},
};

class DownPeriodsTest : public ::testing::TestWithParam<DownCase> {};

// The span is fixed at [100, 200) for all the cases, which is why the expected periods never reach
// outside those two numbers.
TEST_P(DownPeriodsTest, ClipsEveryDownPeriodToTheSpan) {
    EXPECT_EQ(downPeriods(GetParam().changes, 100, 200), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DownPeriodsTest, ::testing::ValuesIn(kDownCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

}  // namespace
}  // namespace quorlan

namespace quorlan {
namespace {

// One set of outages and the number of replies expected in each stroke, which is enough to tell
// where the line was cut.
struct SplitCase {
    const char* name;
    std::vector<DownPeriod> down;
    std::vector<std::size_t> sizes;  // of the segments, over replies at 10, 20, 30 and 40
};

// An outage cuts only when it lies between two replies. With {12, 15} and {31, 33}, the replies
// split into 10, then 20 and 30, then 40, giving sizes 1, 2, 1.
const SplitCase kSplitCases[] = {
    {"no outage, one stroke", {}, {4}},
    {"an outage between two replies cuts there", {{22, 28}}, {2, 2}},
    {"the reply that ends an outage starts the next stroke", {{21, 30}}, {2, 2}},
    {"an outage before the first reply cuts nothing", {{0, 10}}, {4}},
    {"an outage after the last reply cuts nothing", {{45, 50}}, {4}},
    {"two outages, three strokes", {{12, 15}, {31, 33}}, {1, 2, 1}},
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

// Sizes alone would miss a dropped or swapped point, so the segments are also joined again and
// compared with the whole line.
TEST_P(SplitTest, CutsTheLineAtEachOutageBetweenReplies) {
    const std::vector<PlotPoint> line{{10, 1}, {20, 2}, {30, 3}, {40, 4}};
    std::vector<std::size_t> sizes;
    std::vector<PlotPoint> joined;
    for (const auto& segment : splitAtDownPeriods(line, GetParam().down)) {
        sizes.push_back(segment.size());
        joined.insert(joined.end(), segment.begin(), segment.end());
    }
    EXPECT_EQ(sizes, GetParam().sizes);
    EXPECT_EQ(joined, line) << "every point kept, in order";
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitTest, ::testing::ValuesIn(kSplitCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

}  // namespace
}  // namespace quorlan

namespace quorlan {
namespace {

// One run of echo times and the gaps expected in it, each gap reaching from the last echo before
// the pause to the first one after.
struct GapCase {
    const char* name;
    std::vector<std::int64_t> echoes;  // times, in order
    std::vector<DownPeriod> gaps;
};

// With echoes 10 apart, a pause of exactly 30 is still usual and 31 is a gap. Where echoes come in
// pairs 1 apart with 29 between pairs, the short interval cannot be the measure, or every pause
// between visits would count. Two echoes give a single interval and nothing to compare it with.
const GapCase kGapCases[] = {
    {"steady echoes, no gap", {0, 10, 20, 30, 40, 50}, {}},
    {"just three intervals is no gap", {0, 10, 20, 30, 60, 70}, {}},
    {"more than three intervals is", {0, 10, 20, 30, 61, 71}, {{30, 61}}},
    {"pairs of echoes a visit apart: the pause between visits is usual",
     {0, 1, 30, 31, 60, 61, 90, 91, 120, 121}, {}},
    {"pairs of echoes with the monitor stopped between", {0, 1, 30, 31, 60, 61, 90, 91, 400, 401}, {{91, 400}}},
    {"two gaps", {0, 10, 20, 30, 40, 50, 60, 70, 80, 200, 210, 220, 230, 240, 250, 260, 270, 280, 500, 510},
     {{80, 200}, {280, 500}}},
    {"too few echoes to tell", {0, 500}, {}},
};

// Carries no state of its own; samplingGaps is a plain function of the echo times.
class GapTest : public ::testing::TestWithParam<GapCase> {};

TEST_P(GapTest, FindsWhereNoEchoCameForMoreThanThreeUsualIntervals) {
    EXPECT_EQ(samplingGaps(GetParam().echoes), GetParam().gaps);
}

INSTANTIATE_TEST_SUITE_P(Cases, GapTest, ::testing::ValuesIn(kGapCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The first half nests a short DOWN period inside a long one: the cut must go on to 60 although
// the later entry ends at 16, so each of the five replies stands alone. The second half mixes gaps
// and an outage.
TEST(LineStrokes, BreakAtGapsAndDownPeriodsAlike) {
    DownsampledSeries series;
    series.line = {{10, 1}, {20, 2}, {30, 3}, {40, 4}, {50, 5}};
    series.gaps = {{30, 40}};
    const auto strokes = lineStrokes(series, {{12, 60}, {14, 16}});
    // The long DOWN period covers everything after the first reply; the gap adds nothing then.
    ASSERT_EQ(strokes.size(), 5u);
    // The gaps cut between 20 and 30 and between 40 and 50, the outage between 30 and 40. That
    // leaves 10 and 20 together and the other three replies alone.
    series.gaps = {{20, 30}, {40, 50}};
    std::vector<std::size_t> sizes;
    for (const auto& stroke : lineStrokes(series, {{32, 35}})) sizes.push_back(stroke.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1, 1, 1}));
}

}  // namespace
}  // namespace quorlan
