/*
 * Feeds status changes to ChangeStorms on a simulated loop and compares what reaches a recording
 * sink, line by line and to the millisecond. StormsRun plays bursts: it moves the simulated clock
 * to each burst, hands in its changes without turning the loop between them, and then runs on to
 * an end time. As the storms object judges changes from the loop, a test sees nothing until it
 * advances the loop or runs what is ready. Other tests connect traces and parents to the same
 * setup.
 */
#include "alerts/ChangeStorms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/TraceScheduler.h"
#include "rules/RulesReader.h"
#include "rules/RulesResolver.h"
#include "tests/support/ScriptedPathTracer.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

// Writes down what reaches it, stamped with the simulated time in ms.
struct RecordingSink : AlertSink {
    explicit RecordingSink(test::SimEventLoop& l) : loop(l) {}
    bool alertsWanted() const override { return wanted; }
    void alertChange(const StateChange& c) override {
        told.push_back(std::to_string(loop.elapsedMs()) + " " + placeOf(c.site) + " " + statusText(c.newStatus));
    }
    // Gives lines such as "0 storm 6 DOWN 0 Up first"; the last word appears only on the summary
    // that opens a storm. The whole summary is kept too, for tests that look at its places.
    void alertStorm(const StormSummary& s) override {
        std::string line = std::to_string(loop.elapsedMs()) + " storm " + std::to_string(s.sitesDown) +
                           " DOWN " + std::to_string(s.sitesUp) + " Up" + (s.first ? " first" : "");
        told.push_back(line);
        summaries.push_back(s);
    }
    // The line ends in "path" and goes into the same list as the changes, so a test can check that
    // a trace comes after its change.
    void alertTrace(const TraceTaken& t) override {
        traced.push_back(t.site.address);
        told.push_back(std::to_string(loop.elapsedMs()) + " " + placeOf(t.site) + " path");
    }
    test::SimEventLoop& loop;
    // Read anew at each question, so a test can switch alerts off and on in the middle of a run.
    bool wanted = true;
    std::vector<std::string> traced;
    std::vector<std::string> told;
    std::vector<StormSummary> summaries;
};

// A burst: `count` sites changing in one turn of the loop at `atMs`.
struct Burst {
    // Counted from the start of the loop, not from the previous burst, so bursts must be listed in
    // rising order.
    std::int64_t atMs;
    int count;
    const char* status = "DOWN";
    const char* oldStatus = "Up";
    int firstSite = 0;  // sites are named s<number>
};

// The numbers serve as text only: the address need not be a valid one, but it and the place differ
// for each site number.
StateChange changeOf(int site, const char* oldStatus, const char* status) {
    StateChange c;
    c.site = {"10.0.0." + std::to_string(site), "s" + std::to_string(site)};
    c.oldStatus = statusFromText(oldStatus);
    c.newStatus = statusFromText(status);
    return c;
}

struct StormsRun {
    // The sink and the storms both refer to the loop, so it is declared first and destroyed last.
    test::SimEventLoop loop;
    RecordingSink sink{loop};
    ChangeStorms storms{loop};
    StormsRun() { storms.addSink(sink); }

    void play(const std::vector<Burst>& bursts, std::int64_t untilMs) {
        for (const Burst& b : bursts) {
            // advance() takes a step, not a time, hence the difference. A burst at 0 on a fresh
            // loop is a step of 0.
            loop.advance(b.atMs - loop.elapsedMs());
            for (int i = 0; i < b.count; ++i) storms.onStateChange(changeOf(b.firstSite + i, b.oldStatus, b.status));
        }
        // Runs the timers still due up to the end time, which must not lie before the last burst.
        loop.advance(untilMs - loop.elapsedMs());
    }
};

TEST(ChangeStorms, ALoneChangeAtOnceUpToFiveInTwoSecondsAloneThenOneSummaryEveryTenSeconds) {
    // Summaries leave out what was told alone: in the row with its sixth change at 1999, s0 went
    // out at 0, so the storm counts 5. Where 50 sites change at 9000, the storm is still raging at
    // 10000 and goes on; the single change at 15000 waits until 20000, by then it is calm, and s1
    // at 21000 is told alone. A summary time with nothing gathered leaves no line, as in the row
    // whose new storm starts at 11000.
    const struct {
        const char* name;
        std::vector<Burst> bursts;
        std::vector<std::string> told;
    } cases[] = {
        {"five at once are five singles", {{0, 5}}, {"0 s0 DOWN", "0 s1 DOWN", "0 s2 DOWN", "0 s3 DOWN", "0 s4 DOWN"}},
        {"six at once are one summary", {{0, 6}}, {"0 storm 6 DOWN 0 Up first"}},
        {"a hundred at once are one summary", {{0, 100}}, {"0 storm 100 DOWN 0 Up first"}},
        {"a lone change is told at once", {{700, 1}}, {"700 s0 DOWN"}},
        {"a second change within 2 s waits for the window to close",
         {{0, 1, "DOWN", "Up", 0}, {1000, 1, "Up", "DOWN", 0}}, {"0 s0 DOWN", "2000 s0 Up"}},
        {"the sixth within 2 s starts the storm with what was held",
         {{0, 1, "DOWN", "Up", 0}, {500, 1, "DOWN", "Up", 1}, {1000, 3, "DOWN", "Up", 2}, {1999, 1, "DOWN", "Up", 5}},
         {"0 s0 DOWN", "1999 storm 5 DOWN 0 Up first"}},
        {"a hundred over half a second: the first alone, then one summary",
         {{0, 1, "DOWN", "Up", 0}, {100, 1, "DOWN", "Up", 1}, {200, 1, "DOWN", "Up", 2}, {300, 1, "DOWN", "Up", 3},
          {400, 1, "DOWN", "Up", 4}, {500, 95, "DOWN", "Up", 5}},
         {"0 s0 DOWN", "500 storm 99 DOWN 0 Up first"}},
        {"six spread over exactly 2 s stay singles",
         {{0, 1, "DOWN", "Up", 0}, {400, 1, "DOWN", "Up", 1}, {800, 1, "DOWN", "Up", 2}, {1200, 1, "DOWN", "Up", 3},
          {1600, 1, "DOWN", "Up", 4}, {2000, 1, "DOWN", "Up", 5}},
         {"0 s0 DOWN", "2000 s1 DOWN", "2000 s2 DOWN", "2000 s3 DOWN", "2000 s4 DOWN", "2000 s5 DOWN"}},
        {"changes during the storm wait for the next summary",
         {{0, 100}, {3000, 50, "DOWN", "Up", 100}, {9000, 50, "DOWN", "Up", 150}},
         {"0 storm 100 DOWN 0 Up first", "10000 storm 100 DOWN 0 Up"}},
        {"a storm still raging at its summary goes on; a calm one ends, and singles follow",
         {{0, 100}, {9000, 50, "DOWN", "Up", 100}, {15000, 1, "Up", "DOWN", 0}, {21000, 1, "Up", "DOWN", 1}},
         {"0 storm 100 DOWN 0 Up first", "10000 storm 50 DOWN 0 Up", "20000 storm 0 DOWN 1 Up", "21000 s1 Up"}},
        {"a calm storm ends at its next summary time and a new one is first again",
         {{0, 10}, {11000, 10, "Up", "DOWN", 0}},
         {"0 storm 10 DOWN 0 Up first", "11000 storm 0 DOWN 10 Up first"}},
        {"a site's first Up is no news", {{0, 100, "Up", ""}}, {}},
        {"a site's first DOWN is news", {{0, 2, "DOWN", ""}}, {"0 s0 DOWN", "0 s1 DOWN"}},
    };
    for (const auto& c : cases) {
        StormsRun run;
        // 30 s are enough for the storms of all rows to reach a calm summary time and end, which
        // the check of inStorm() needs.
        run.play(c.bursts, 30000);
        EXPECT_EQ(run.sink.told, c.told) << c.name;
        EXPECT_FALSE(run.storms.inStorm()) << c.name;
    }
}

TEST(ChangeStorms, ASummaryCountsEachSiteOnceByItsLatestStatusAndListsTenPlaces) {
    StormsRun run;
    // The eight at 0 start the storm and are summed up at once. The bursts at 100 and 200 fall
    // inside it, so they wait for the summary at 10000.
    run.play({{0, 8}, {100, 3, "Up", "DOWN", 0}, {200, 12, "DOWN", "Up", 20}}, 200);
    ASSERT_EQ(run.sink.summaries.size(), 1u);
    // Used up before the loop moves on: the next summary is appended to the same vector, which may
    // move its elements and leave this reference dangling.
    const StormSummary& first = run.sink.summaries[0];
    EXPECT_EQ(first.sitesDown, 8);
    EXPECT_EQ(first.sitesUp, 0);
    run.loop.advance(10000);
    ASSERT_EQ(run.sink.summaries.size(), 2u);
    const StormSummary& next = run.sink.summaries[1];
    // s0..s2 came back; s20..s31 went down: 15 sites, ten of them named in change order.
    EXPECT_EQ(next.sitesUp, 3);
    EXPECT_EQ(next.sitesDown, 12);
    EXPECT_EQ(next.places,
              (std::vector<std::string>{"s0", "s1", "s2", "s20", "s21", "s22", "s23", "s24", "s25", "s26"}));
    // 3 Up and 12 DOWN are 15 sites; ten are named, so 5 are left.
    EXPECT_EQ(next.placesLeft, 5);
    EXPECT_FALSE(next.first);
}

TEST(ChangeStorms, NothingIsGatheredWhileNoSinkWantsAlertsAndAnEmptyLocationIsTheAddress) {
    StormsRun run;
    run.sink.wanted = false;
    run.play({{0, 100}}, 1000);
    EXPECT_TRUE(run.sink.told.empty());
    EXPECT_FALSE(run.storms.inStorm());

    // Switched on again, it starts afresh: what came while off is not held against it.
    run.sink.wanted = true;
    // This comes 1 s after the hundred, well within 2 s. Had they been counted, it would be held
    // or start a storm, so a line stamped 1000 shows that they were not.
    StateChange c = changeOf(7, "Up", "DOWN");
    c.site.location.clear();
    run.storms.onStateChange(c);
    run.loop.runReady();
    EXPECT_EQ(run.sink.told, (std::vector<std::string>{"1000 10.0.0.7 DOWN"}));
}

// 500 sites DOWN in one turn: sixteen traced at once, 256 waiting, and the storm's first
// summary says how many of the rest were not traced; the traces reach the sinks as they end.
TEST(ChangeStorms, TheSummarySaysHowManySitesWereNotTraced) {
    test::SimEventLoop loop;
    RecordingSink sink{loop};
    ChangeStorms storms{loop};
    storms.addSink(sink);
    test::ScriptedPathTracer tracer(loop, [](const IpAddress& a) {
        return test::ScriptedPathTracer::pathTo(a, 1, TraceEnd::Silent, "no answer beyond hop 1");
    });
    MonitorEventStream events;
    TraceScheduler scheduler(loop, tracer, events);
    // The storms ask for this number when they make a summary. That happens in a later turn of the
    // loop, after all 500 changes are published, so the count is complete by then.
    storms.countNotTraced([&] { return scheduler.takeNotTraced(); });
    events.subscribe(scheduler);
    events.subscribe(storms);

    for (int i = 0; i < 500; ++i) {
        // The place repeats after 250 sites and only the address set below is unique, so a count
        // of 500 also shows that sites sharing a place are told apart.
        StateChange c = changeOf(i % 250, "Up", "DOWN");
        c.site.address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        events.publish(c);
    }
    loop.runReady();
    ASSERT_EQ(sink.summaries.size(), 1u);
    EXPECT_EQ(sink.summaries[0].sitesDown, 500);
    // 16 running and 256 waiting are 272 sites; 500 - 272 = 228.
    EXPECT_EQ(sink.summaries[0].notTraced, 228u);
    // No simulated time has passed, so the summary goes out without waiting for a trace to end.
    EXPECT_TRUE(sink.traced.empty());

    loop.advance(1000);
    EXPECT_EQ(sink.traced.size(), 16u);
    sink.wanted = false;  // switched off: traces are not told either
    loop.advance(1000);
    EXPECT_EQ(sink.traced.size(), 16u);
}

// A trace that ends while the window still holds its change is told right after the
// change, never before it; once a storm has summed the change up, at once as any other.
TEST(ChangeStorms, ATraceOfAHeldChangeFollowsItsChange) {
    // In the first row s1 goes down at 500 and its trace ends at 800, but the change is held until
    // 2000, so both lines carry 2000. In the last row the sixth change, at 900, starts a storm:
    // the summary counts s1 to s6, and the trace follows at once.
    const struct {
        const char* name;
        std::vector<Burst> bursts;
        std::int64_t traceAtMs;
        int tracedSite;
        std::vector<std::string> told;
    } cases[] = {
        {"held in the window", {{0, 1}, {500, 1, "DOWN", "Up", 1}}, 800, 1,
         {"0 s0 DOWN", "2000 s1 DOWN", "2000 s1 path"}},
        {"told at once", {{0, 1}}, 300, 0, {"0 s0 DOWN", "300 s0 path"}},
        {"held, then summed up by a storm", {{0, 1}, {500, 1, "DOWN", "Up", 1}, {900, 5, "DOWN", "Up", 2}}, 800, 1,
         {"0 s0 DOWN", "900 storm 6 DOWN 0 Up first", "900 s1 path"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StormsRun run;
        std::vector<Burst> before, after;
        // Splits the bursts around the trace, so that it reaches the storms at its own time
        // between them, and keeps their order.
        for (const Burst& b : c.bursts) (b.atMs < c.traceAtMs ? before : after).push_back(b);
        run.play(before, c.traceAtMs);
        TraceTaken trace;
        trace.site = changeOf(c.tracedSite, "Up", "DOWN").site;
        trace.status = SiteStatus::Down;
        run.storms.onTrace(trace);
        // 3000 is past the close of the window at 2000, so a change still held has been told by
        // then.
        run.play(after, 3000);
        EXPECT_EQ(run.sink.told, c.told);
    }
}

// onStateChange only posts its judgement to the loop. The storms are destroyed before the loop
// turns, so what was posted must find that out and leave the dead object alone.
TEST(ChangeStorms, AJudgementPostedBeforeTheStormsWentIsDropped) {
    test::SimEventLoop loop;
    RecordingSink sink{loop};
    {
        ChangeStorms storms{loop};
        storms.addSink(sink);
        storms.onStateChange(changeOf(1, "Up", "DOWN"));
    }
    loop.advance(10);
    EXPECT_TRUE(sink.told.empty());
}

// Causes first in a storm's summary: each parent with the sites behind it, most first, then
// the sites on their own; the sites behind a parent reach no sink at all.
TEST(ChangeStorms, ASummaryPutsParentsWithTheirCountsFirst) {
    StormsRun run;
    std::vector<SiteKey> sites;
    for (int i = 0; i < 12; ++i) sites.push_back(changeOf(i, "Up", "DOWN").site);
    MonitorSettings ini;
    SiteRules rules(ini);
    SiteParents parents(rules);
    parents.setSites(sites);
    std::vector<SiteEntry> entries;
    for (const SiteKey& s : sites) entries.push_back({s.address, s.location});
    // s9 is behind s8, and s10 and s11 behind s7.
    const RulesParse parsed = parseRules("sites:\n  - address: 10.0.0.9\n    parent: 10.0.0.8\n"
                                         "  - address: 10.0.0.10\n    parent: 10.0.0.7\n"
                                         "  - address: 10.0.0.11\n    parent: 10.0.0.7\n");
    ASSERT_FALSE(parsed.hasErrors());
    // The parents come from the rules, so these are resolved against the list of sites and put in
    // place before the first change arrives.
    rules.put(resolveRules(parsed.document, entries), "r.yaml");
    BehindNews behind({run.loop, parents, {}});
    run.storms.behindWith(&behind);
    for (int i = 0; i < 12; ++i) {
        const StateChange c = changeOf(i, "Up", "DOWN");
        // Each change goes to `behind` before the storms, which ask it whether the site is behind
        // a parent.
        behind.onStateChange(c);
        run.storms.onStateChange(c);
    }
    run.loop.advance(100);
    ASSERT_EQ(run.sink.summaries.size(), 1u);
    const StormSummary& s = run.sink.summaries[0];
    // 12 sites less s9, s10 and s11.
    EXPECT_EQ(s.sitesDown, 9) << "those behind a parent are the parent's news";
    // s7 has two sites behind it and s8 one, so s7 leads. The seven without any follow in the
    // order of their changes.
    EXPECT_EQ(s.places, (std::vector<std::string>{"s7 and 2 sites behind it", "s8 and 1 site behind it", "s0", "s1",
                                                  "s2", "s3", "s4", "s5", "s6"}));
}

}  // namespace
}  // namespace quorlan
