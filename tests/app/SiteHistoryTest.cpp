#include "app/SiteHistory.h"

#include <gtest/gtest.h>

#include <optional>

#include "state/ProgramState.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using std::chrono::milliseconds;

const SiteKey kDepot{"10.0.0.1", "Depot"};

// Whole milliseconds of the last hour, so that the retention keeps them.
const std::int64_t kBaseMs =
    std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count() - 3'600'000;
WallTime wallAt(std::int64_t ms) { return WallTime(milliseconds(kBaseMs + ms)); }

ProbeSample sample(std::int64_t ms, std::optional<std::uint32_t> rtt) {
    ProbeSample s;
    s.site = kDepot;
    s.at.wall = wallAt(ms);
    s.timeoutMs = 2000;
    if (rtt) {
        s.outcome = EchoOutcome::Reply;
        s.valid = true;
        s.roundTripUs = *rtt * 1000;
        s.dataSize = 32;
    }
    return s;
}

StateChange change(std::int64_t ms, const char* from, const char* to) {
    return {kDepot, {{}, wallAt(ms)}, statusFromText(from), statusFromText(to), "-", "-"};
}

SiteGrid gridOf(std::initializer_list<SiteKey> sites) {
    SiteGrid grid;
    grid.setRowCount(static_cast<int>(sites.size()) + 1);
    grid.setFixedRows(1);
    int row = 1;
    for (const SiteKey& s : sites) {
        grid.setCell(SiteGrid::Address, row, s.address);
        grid.setCell(SiteGrid::Location, row++, s.location);
    }
    return grid;
}

// One run of the program's history on a file, in simulated time.
struct ProgramRun {
    explicit ProgramRun(const std::string& path) : history({loop, window, events, HistorySettings{path}}) {}
    // The store answers on the loop once what was sent before is written.
    void settle() {
        history.store().flush();
        loop.advance(200);
    }
    test::SimEventLoop loop;
    test::FakeWindowShell window;
    MonitorEventStream events;
    SiteHistory history;
};

TEST(SiteHistory, PlotsTheStoredEchoesDownPeriodsAndAddressChangesOfTheSpan) {
    test::TempDir dir;
    ProgramRun run(dir.file("history.sqlite"));
    run.history.listLoaded(gridOf({kDepot}));
    for (const ProbeSample& s : {sample(1'000, 20), sample(2'000, std::nullopt), sample(3'000, 35), sample(9'000, 5)})
        run.events.publish(s);
    run.events.publish(change(1'500, "Up", "DOWN"));
    run.events.publish(change(2'500, "DOWN", "Up"));
    run.events.publish(AddressChange{kDepot, {{}, wallAt(4'000)}, IpAddress::v4(0x0100000a), IpAddress::v4(0x0200000a)});
    run.events.publish(AddressChange{kDepot, {{}, wallAt(12'000)}, IpAddress::v4(0x0200000a), IpAddress::v4(0x0300000a)});

    std::optional<PreparedPlot> plot;
    // Ten columns of a second each over [0, 10 s); the last reply falls in the last one.
    run.history.requestPlot(kDepot, kBaseMs, kBaseMs + 10'000, 10, [&](PreparedPlot p) { plot = std::move(p); });
    run.settle();
    ASSERT_TRUE(plot.has_value()) << "no plot came";
    EXPECT_EQ(plot->series.line, (std::vector<PlotPoint>{{kBaseMs + 1'000, 20}, {kBaseMs + 3'000, 35}, {kBaseMs + 9'000, 5}}));
    EXPECT_EQ(plot->series.lost, (std::vector<std::int64_t>{kBaseMs + 2'000}));
    EXPECT_EQ(plot->down, (std::vector<DownPeriod>{{kBaseMs + 1'500, kBaseMs + 2'500}}));
    // The change after the span is left out.
    EXPECT_EQ(plot->addressMarks, (std::vector<AddressMark>{{kBaseMs + 4'000, "10.0.0.2"}}));
    EXPECT_TRUE(run.window.messages.empty());
}

// After a restart the table's figures of a span come from the file, over exactly the span
// the plot shows: its six outages (one already going when the span began) included.
TEST(SiteHistory, FiguresOfASpanAfterARestartAgreeWithItsPlot) {
    test::TempDir dir;
    const std::int64_t from = 60'000, to = 120'000;
    {
        ProgramRun first(dir.file("history.sqlite"));
        first.history.listLoaded(gridOf({kDepot}));
        // Left out: before the span and at its end.
        first.events.publish(sample(from - 1'000, 900));
        first.events.publish(sample(to, std::nullopt));
        // Every 5 s in the span; losses at 10, 25 and 40 s, the last one an ICMP error.
        for (std::int64_t t = 0; t < 60'000; t += 5'000) {
            if (t == 10'000 || t == 25'000) {
                first.events.publish(sample(from + t, std::nullopt));
            } else if (t == 40'000) {
                ProbeSample unreachable = sample(from + t, std::nullopt);
                unreachable.outcome = EchoOutcome::IcmpError;
                unreachable.icmpType = 3;
                unreachable.icmpCode = 1;
                unreachable.reporter = 0x09014d0a;  // 10.77.1.9 in network order
                first.events.publish(unreachable);
            } else {
                first.events.publish(sample(from + t, t % 10'000 ? 20 : 10));
            }
        }
        // DOWN for 5 s from before the span, then five more outages of 1 s inside it.
        first.events.publish(change(from - 8'000, "", "Up"));
        first.events.publish(change(from - 3'000, "Up", "DOWN"));
        first.events.publish(change(from + 2'000, "DOWN", "Up"));
        for (std::int64_t t = 10'000; t <= 50'000; t += 10'000) {
            first.events.publish(change(from + t, "Up", "DOWN"));
            first.events.publish(change(from + t + 1'000, "DOWN", "Up"));
        }
        first.history.close();
    }
    ProgramRun second(dir.file("history.sqlite"));
    const SiteKey yard{"10.0.0.2", "Yard"};
    second.history.listLoaded(gridOf({kDepot, yard}));
    std::optional<std::vector<SpanFigures>> figures;
    std::optional<PreparedPlot> plot;
    second.history.requestSpanFigures({kDepot, yard}, kBaseMs + from, kBaseMs + to,
                                      [&](std::vector<SpanFigures> f) { figures = std::move(f); });
    second.history.requestPlot(kDepot, kBaseMs + from, kBaseMs + to, 60,
                               [&](PreparedPlot p) { plot = std::move(p); });
    second.settle();
    ASSERT_TRUE(figures.has_value() && plot.has_value()) << "no answer came";
    ASSERT_EQ(figures->size(), 2u);

    const SpanFigures& depot = (*figures)[0];
    EXPECT_EQ(depot.site, kDepot);
    // Nine replies: four of 10 ms (at 0, 20, 30 and 50 s) and five of 20 ms.
    EXPECT_DOUBLE_EQ(*depot.avgRttMs, (4 * 10.0 + 5 * 20.0) / 9);
    EXPECT_DOUBLE_EQ(*depot.lossPercent, 25.0);
    EXPECT_DOUBLE_EQ(*depot.availabilityPercent, 100.0 * (60 - 2 - 5) / 60);
    EXPECT_EQ(depot.outages, 6);
    EXPECT_EQ(depot.outages, static_cast<int>(plot->down.size()));
    EXPECT_EQ(depot.lastFailure, "host unreachable (ICMP 3/1) from 10.77.1.9");
    EXPECT_EQ(depot.lastFailureAt, wallAt(from + 40'000));

    SpanFigures nothingStored;
    nothingStored.site = yard;
    EXPECT_EQ((*figures)[1], nothingStored);
}

TEST(SiteHistory, ARestartStartsTheListedSitesFromWhatTheFileHolds) {
    test::TempDir dir;
    {
        ProgramRun first(dir.file("history.sqlite"));
        first.history.listLoaded(gridOf({kDepot}));
        for (const ProbeSample& s : {sample(1'000, 20), sample(2'000, 30), sample(3'000, 40), sample(4'000, std::nullopt)})
            first.events.publish(s);
        first.history.close();
    }
    ProgramRun second(dir.file("history.sqlite"));
    const SiteKey yard{"10.0.0.2", "Yard"};
    second.history.listLoaded(gridOf({yard, kDepot}));
    second.settle();

    const std::vector<SiteFigures> rows = second.history.statistics();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].site, yard);
    EXPECT_FALSE(rows[0].lossPercent.has_value()) << "nothing stored of the new site";
    EXPECT_EQ(rows[1].site, kDepot);
    EXPECT_EQ(rows[1].lossPercent, 25.0);
    EXPECT_EQ(rows[1].avgRttMs, 30.0);
    EXPECT_EQ(rows[1].lastFailure, "timed out after 2 s");
    EXPECT_EQ(second.history.lastFailure(kDepot), "timed out after 2 s");
}

// Echoes of the new run come before the stored ones are read back: the stored ones are
// older and go first, and an echo already written is not counted twice.
TEST(SiteHistory, EchoesBeforeTheStoredOnesArriveStayTheLatest) {
    test::TempDir dir;
    {
        ProgramRun first(dir.file("history.sqlite"));
        first.history.listLoaded(gridOf({kDepot}));
        for (const ProbeSample& s : {sample(1'000, 20), sample(2'000, std::nullopt)}) first.events.publish(s);
        first.history.close();
    }
    ProgramRun second(dir.file("history.sqlite"));
    second.history.listLoaded(gridOf({kDepot}));
    ProbeSample shortTimeout = sample(11'000, std::nullopt);
    shortTimeout.timeoutMs = 500;
    for (const ProbeSample& s : {sample(10'000, 40), shortTimeout, sample(12'000, 60)}) second.events.publish(s);
    second.settle();

    const std::vector<SiteFigures> rows = second.history.statistics();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].lastRttMs, 60u) << "the latest reply, not a stored one";
    EXPECT_EQ(rows[0].lastFailure, "timed out after 500 ms");
    EXPECT_EQ(rows[0].lastFailureAt, wallAt(11'000));
    EXPECT_EQ(rows[0].lossPercent, 40.0) << "five echoes, each counted once";
    EXPECT_EQ(rows[0].avgRttMs, 40.0);

    // Echoes of this run already in the file when a second list is loaded count once.
    second.history.listLoaded(gridOf({kDepot, {"10.0.0.2", "Yard"}}));
    second.events.publish(sample(13'000, 100));
    second.settle();
    const std::vector<SiteFigures> again = second.history.statistics();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].lastRttMs, 100u);
    EXPECT_EQ(again[0].lossPercent, 100.0 * 2 / 6);
    EXPECT_EQ(again[0].avgRttMs, 55.0);
}

// Data > Monitor... on the file in use empties the Status cells, so the monitor's next
// result comes as a change from "" to what the site already was.
TEST(SiteHistory, AReloadOfTheSameListCountsNoNewOutageForASiteAlreadyDown) {
    test::TempDir dir;
    ProgramRun run(dir.file("history.sqlite"));
    const auto start = run.loop.now();
    const auto at = [&](std::int64_t ms) { return EventTime{start + milliseconds(ms), wallAt(ms)}; };
    const auto publish = [&](std::int64_t ms, const char* from, const char* to) {
        run.events.publish(StateChange{kDepot, at(ms), statusFromText(from), statusFromText(to), "-", "-"});
    };
    run.history.listLoaded(gridOf({kDepot}));
    publish(1'000, "", "Up");
    publish(2'000, "Up", "DOWN");
    for (int reload = 0; reload < 2; ++reload) {
        run.history.listLoaded(gridOf({kDepot}));
        publish(5'000 + reload * 1'000, "", "DOWN");
    }
    run.loop.advance(10'000);  // now 10 s: DOWN since 2 s

    std::vector<SiteFigures> rows = run.history.statistics();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outages, 1);
    EXPECT_EQ(rows[0].downtime, milliseconds(8'000)) << "the outage goes on from its start";

    // A real recovery and failure after the reload is a second outage.
    publish(11'000, "DOWN", "Up");
    publish(12'000, "Up", "DOWN");
    rows = run.history.statistics();
    EXPECT_EQ(rows[0].outages, 2);
}

}  // namespace
}  // namespace quorlan
