/*
 * Checks that traces and usual paths written to the SQLite history come back field by field, that
 * a prune drops traces together with the outages they belong to, and that the store answers a
 * query through its event loop. Two fixtures, a silent Down trace and an Up trace derived from it,
 * supply the data, and expectSame compares what was read with what was written. The restart tests
 * write through a HistoryStore in an inner block, so it is destroyed before a separate
 * HistoryDatabase opens the same file. The prune tests drive an in-memory HistoryDatabase
 * directly, with no store or loop.
 */
#include "history/TraceTable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>

#include "history/HistoryDatabase.h"
#include "history/HistoryStore.h"
#include "net/IpAddress.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

const SiteKey Plant{"10.9.9.9", "Plant 1"};
const SiteKey Other{"2001:db8::9", "Plant 2"};

// The base is taken once, so at(1000) in a fixture and at(1000) in a check are the same instant.
// It lies an hour back, which keeps the largest offset used here, 100 seconds, in the past.
WallTime at(std::int64_t ms) {
    static const WallTime base = std::chrono::floor<milliseconds>(std::chrono::system_clock::now()) - hours(1);
    return base + milliseconds(ms);
}

// Lets an address be written in reading order: 0x0a090909 is 10.9.9.9.
IpAddress v4(std::uint32_t hostOrder) { return IpAddress::v4(htonl(hostOrder)); }

// A DOWN trace silent beyond hop 2 with every kind of hop in it, and the Up trace that
// reached the target, both of the outage that began at 1000.
TraceTaken downTrace() {
    TraceTaken t;
    t.site = Plant;
    t.at.wall = at(1500);
    t.status = SiteStatus::Down;
    t.clockText = "clock";
    t.outageStart = at(1000);
    t.trace.target = v4(0x0a090909);
    t.trace.end = TraceEnd::Silent;
    t.trace.lastAnsweringHop = 2;
    t.trace.verdict = "no answer beyond hop 2 (10.0.2.1)";
    // 4'000'000'000 fits an unsigned 32-bit value but not a signed one (at most 2'147'483'647), so
    // a round trip narrowed on its way through the database would fail the comparison. Hop 3 has
    // no address and no answered probe, which checks that an absent address stays absent.
    t.trace.hops = {{1, v4(0x0a000101), "r1.example", {{true, 312}, {false, 0}}, 11, 0},
                    {2, v4(0x0a000201), "", {{true, 4'000'000'000u}, {true, 7}}, 11, 0},
                    {3, std::nullopt, "", {{false, 0}, {false, 0}}, 0, 0}};
    return t;
}

// Copying downTrace keeps its outageStart of at(1000), so both traces belong to one outage
// although this one is taken at 9000.
TraceTaken upTrace() {
    TraceTaken t = downTrace();
    t.at.wall = at(9000);
    t.status = SiteStatus::Up;
    t.trace.end = TraceEnd::Reached;
    t.trace.lastAnsweringHop = 3;
    t.trace.verdict = "reached 10.9.9.9 in 3 hops";
    t.trace.hops[2] = {3, v4(0x0a090909), "", {{true, 900}, {true, 950}}, 0, 0};
    return t;
}

// The site and the clock text are not compared; a caller picks the site through its query.
void expectSame(const StoredTrace& stored, const TraceTaken& t) {
    EXPECT_EQ(stored.outageStart, t.outageStart);
    EXPECT_EQ(stored.at, t.at.wall);
    EXPECT_EQ(stored.status, t.status);
    EXPECT_EQ(stored.trace.target, t.trace.target);
    EXPECT_EQ(stored.trace.end, t.trace.end);
    EXPECT_EQ(stored.trace.lastAnsweringHop, t.trace.lastAnsweringHop);
    EXPECT_EQ(stored.trace.verdict, t.trace.verdict);
    // The loop below indexes both vectors by the written size, so a mismatch must stop here.
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(stored.trace.hops.size(), t.trace.hops.size());
    for (std::size_t i = 0; i < t.trace.hops.size(); ++i) {
        const TraceHop& a = stored.trace.hops[i];
        const TraceHop& b = t.trace.hops[i];
        EXPECT_EQ(a.ttl, b.ttl) << i;
        EXPECT_EQ(a.from, b.from) << i;
        EXPECT_EQ(a.name, b.name) << i;
        EXPECT_EQ(a.icmpType, b.icmpType) << i;
        ASSERT_EQ(a.probes.size(), b.probes.size()) << i;
        for (std::size_t p = 0; p < b.probes.size(); ++p) {
            EXPECT_EQ(a.probes[p].answered, b.probes[p].answered) << i << "/" << p;
            EXPECT_EQ(a.probes[p].roundTripUs, b.probes[p].roundTripUs) << i << "/" << p;
        }
    }
}

TEST(TraceTable, BothTracesOfAnOutageSurviveARestartWithEveryHop) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    {
        test::SimEventLoop loop;
        test::FakeWindowShell window;
        HistoryStore store(loop, window, {path});
        store.onStateChange({Plant, {{}, at(1000)}, SiteStatus::Up, SiteStatus::Down, "clock", "line"});
        store.onTrace(downTrace());
        store.onTrace(upTrace());
        // A second site with an IPv6 hop, so the queries below also show that traces are kept
        // apart by site.
        TraceTaken v6 = downTrace();
        v6.site = Other;
        v6.trace.target = *parseIpv6("2001:db8::9");
        v6.trace.hops = {{1, parseIpv6("2001:db8:1::1"), "", {{true, 50}}, 3, 0}};
        store.onTrace(v6);
        // Queued writes have to be through before the window is checked for messages.
        store.flush();
        EXPECT_TRUE(window.messages.empty());
    }
    HistoryDatabase db;
    ASSERT_TRUE(db.open(path).ok());
    // The span is matched against the outage's start: 1000 lies in 0 to 2000, so the Up trace
    // taken at 9000 is returned too. The later query from 1001 finds nothing, although both traces
    // were taken after that.
    const auto traces = db.traces(Plant, at(0), at(2000));
    ASSERT_EQ(traces.size(), 2u);
    expectSame(traces[0], downTrace());
    expectSame(traces[1], upTrace());
    // Linked by the outage's start, not by when each was taken.
    EXPECT_TRUE(db.traces(Plant, at(1001), at(100'000)).empty());
    const auto other = db.traces(Other, at(0), at(2000));
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].trace.hops.at(0).from, parseIpv6("2001:db8:1::1"));
}

TEST(TraceTable, ThePruneTakesTracesOfOldOutagesWithTheirHops) {
    HistoryDatabase db;
    ASSERT_TRUE(db.open(":memory:").ok());
    TraceTaken old = downTrace();
    // Only the outage's start is moved back; the time the trace was taken stays recent. The prune
    // at 30 days must therefore go by the start, 40 days ago, to remove it.
    old.outageStart = at(0) - hours(24 * 40);
    ASSERT_TRUE(db.writeTrace(old).ok());
    ASSERT_TRUE(db.writeTrace(downTrace()).ok());
    ASSERT_TRUE(db.prune(at(0) - hours(24 * 30)).ok());
    // The span starts at the clock's epoch, so the old trace would show up here had it survived.
    const auto kept = db.traces(Plant, WallTime{}, at(100'000));
    ASSERT_EQ(kept.size(), 1u);
    expectSame(kept[0], downTrace());
}

// An outage whose DOWN stays because it is still open, or ended after the cut, keeps its
// traces; those of an outage that ended before the cut go with its changes.
TEST(TraceTable, AnOutageThatStaysKeepsItsTraces) {
    HistoryDatabase db;
    ASSERT_TRUE(db.open(":memory:").ok());
    const WallTime cut = at(0) - hours(24 * 30);
    const auto outage = [](const SiteKey& site, WallTime start) {
        TraceTaken t = downTrace();
        t.site = site;
        t.outageStart = start;
        return t;
    };
    const auto changeAt = [](const SiteKey& site, WallTime when, SiteStatus from, SiteStatus to) {
        StateChange c;
        c.site = site;
        c.at.wall = when;
        c.oldStatus = from;
        c.newStatus = to;
        return c;
    };
    // Plant: an outage that ended 35 days ago, and one open since 32 days ago.
    // Other: an outage from 40 days ago that ended 10 days ago.
    constexpr SiteStatus Up = SiteStatus::Up, Down = SiteStatus::Down;
    // The times of the Up to Down changes equal the outageStart values of the traces written next;
    // that is what pairs a trace with its outage.
    ASSERT_TRUE(db.write({}, {changeAt(Plant, cut - hours(24 * 10), Up, Down),
                              changeAt(Plant, cut - hours(24 * 5), Down, Up),
                              changeAt(Plant, cut - hours(24 * 2), Up, Down),
                              changeAt(Other, cut - hours(24 * 10), Up, Down),
                              changeAt(Other, at(0) - hours(24 * 10), Down, Up)})
                    .ok());
    // All three outages start before the cut, so judging by start alone would drop every trace.
    // Only the end of the outage, or its absence, tells them apart.
    for (const TraceTaken& t : {outage(Plant, cut - hours(24 * 10)), outage(Plant, cut - hours(24 * 2)),
                                outage(Other, cut - hours(24 * 10))})
        ASSERT_TRUE(db.writeTrace(t).ok());
    ASSERT_TRUE(db.prune(cut).ok());
    const auto plant = db.traces(Plant, WallTime{}, at(100'000));
    ASSERT_EQ(plant.size(), 1u);
    EXPECT_EQ(plant[0].outageStart, cut - hours(24 * 2)) << "the open outage's";
    EXPECT_EQ(db.traces(Other, WallTime{}, at(100'000)).size(), 1u) << "ended after the cut";
}

TEST(TraceTable, TheStoreAnswersTheTracesOfASpanOnTheLoop) {
    test::SimEventLoop loop;
    test::FakeWindowShell window;
    HistoryStore store(loop, window, {":memory:"});
    store.onTrace(downTrace());
    std::optional<std::vector<StoredTrace>> got;
    // The callback writes to got by reference, so got has to outlive the loop's delivery of the
    // answer.
    store.queryTraces(Plant, at(0), at(2000), [&](std::vector<StoredTrace> t) { got = std::move(t); });
    store.flush();
    EXPECT_FALSE(got.has_value()) << "answered on the loop, not the writer";
    // Advancing the simulated loop is what lets the callback run.
    loop.advance(200);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    expectSame(got->front(), downTrace());
}

// The latest usual path of each site, with its time, across a restart; a file of an earlier
// version (no usual_paths table) gains the table as it is opened.
TEST(UsualPathTable, TheLatestPathOfEachSiteSurvivesARestartAndAnEarlierFileGainsTheTable) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    {
        HistoryDatabase db;
        ASSERT_TRUE(db.open(path).ok());
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // With no IF EXISTS, the statement fails unless opening the database had created the table, so
    // this checks that as well.
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE usual_paths", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    {
        test::SimEventLoop loop;
        test::FakeWindowShell window;
        // Opening the file again has to bring the table back before the first path is kept.
        HistoryStore store(loop, window, {path});
        store.keepUsualPath(Plant, 100, downTrace().trace);
        store.keepUsualPath(Plant, 200, upTrace().trace);  // replaces the one before
        store.keepUsualPath(Other, 150, downTrace().trace);
        store.flush();
        EXPECT_TRUE(window.messages.empty());
    }
    HistoryDatabase db;
    ASSERT_TRUE(db.open(path).ok());
    const auto paths = db.usualPaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].site, Plant);
    EXPECT_EQ(paths[0].atSeconds, 200);
    // A usual path has no outage or time taken, so it is wrapped with empty ones to reuse
    // expectSame, and the expected trace has the same two fields cleared below.
    StoredTrace asStored{{}, {}, SiteStatus::Up, paths[0].trace};
    TraceTaken expected = upTrace();
    expected.outageStart = {};
    expected.at.wall = {};
    expectSame(asStored, expected);
    EXPECT_EQ(paths[1].site, Other);
    EXPECT_EQ(paths[1].atSeconds, 150);
    EXPECT_EQ(paths[1].trace.hops.size(), 3u);
    // The silent third hop must come back without an address, not with a zero one.
    EXPECT_FALSE(paths[1].trace.hops[2].from.has_value());
    // Passing a site narrows the answer to that site's path.
    EXPECT_EQ(db.usualPaths(&Other).size(), 1u);
}

}  // namespace
}  // namespace quorlan
