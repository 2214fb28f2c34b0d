/*
 * Tests a scheduler that turns status changes into path traces, with a scripted tracer and a
 * simulated loop in place of network and time. Changes and echo samples are published on one event
 * stream; the scheduler listens there, starts or refuses traces, and its results come back on the
 * same stream, where a second listener collects them. Running traces finish as the loop is
 * advanced, so changes published without an advance between them meet the same traces in flight.
 * The later tests also supply usual routers, which let sites that go down behind the same router
 * share a trace.
 */
#include "monitor/TraceScheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Inet.h"
#include "tests/support/ScriptedPathTracer.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

using test::ScriptedPathTracer;
using test::SimEventLoop;

IpAddress v4(const std::string& dotted) { return IpAddress::v4(InetAddr(dotted)); }

// wallSeconds goes into both the wall time and the clock text, so a result can be matched to the
// change that caused it: 200 gives "clock 200" and an outage start of 200 s. An empty from stands
// for a site with no status before. The location is always "Site " plus the address, so a test
// that uses another one must overwrite it.
StateChange change(const std::string& address, const std::string& from, const std::string& to, int wallSeconds) {
    StateChange c;
    c.site = {address, "Site " + address};
    c.oldStatus = statusFromText(from);
    c.newStatus = statusFromText(to);
    c.at.wall = WallTime(std::chrono::seconds(wallSeconds));
    c.clockText = "clock " + std::to_string(wallSeconds);
    return c;
}

struct Traces : MonitorEventListener {
    std::vector<TraceTaken> taken;
    void onTrace(const TraceTaken& t) override { taken.push_back(t); }
};

// Members are built in the order declared: the tracer needs the loop, and the scheduler needs the
// loop, the tracer and the stream, so keep them in this order. Every trace here ends silent after
// hop 2, whatever its target.
struct SchedulerRig {
    SimEventLoop loop;
    ScriptedPathTracer tracer{loop, [](const IpAddress& a) {
                                  return ScriptedPathTracer::pathTo(a, 2, TraceEnd::Silent, "no answer beyond hop 2");
                              }};
    MonitorEventStream events;
    TraceScheduler scheduler{loop, tracer, events};
    Traces traces;
    SchedulerRig() {
        events.subscribe(scheduler);
        events.subscribe(traces);
    }
};

TEST(TraceScheduler, TracesAtDownAndAtUpAfterItButNotAtAFirstUp) {
    SchedulerRig rig;
    rig.events.publish(change("10.0.0.1", "", "Up", 100));  // start-up: no outage before it
    rig.events.publish(change("10.0.0.2", "Up", "DOWN", 200));
    // Only the DOWN has started a trace; the first Up would make this 2.
    EXPECT_EQ(rig.scheduler.running(), 1u);
    rig.loop.advance(1000);
    rig.events.publish(change("10.0.0.2", "DOWN", "Up", 300));
    rig.loop.advance(1000);

    ASSERT_EQ(rig.tracer.started(), (std::vector<IpAddress>{v4("10.0.0.2"), v4("10.0.0.2")}));
    ASSERT_EQ(rig.traces.taken.size(), 2u);
    const TraceTaken& down = rig.traces.taken[0];
    const TraceTaken& up = rig.traces.taken[1];
    EXPECT_EQ(down.site, (SiteKey{"10.0.0.2", "Site 10.0.0.2"}));
    EXPECT_EQ(down.status, SiteStatus::Down);
    EXPECT_EQ(up.status, SiteStatus::Up);
    EXPECT_EQ(down.clockText, "clock 200");
    EXPECT_EQ(up.clockText, "clock 300");
    // Both belong to the outage that began at the DOWN change.
    EXPECT_EQ(down.outageStart, WallTime(std::chrono::seconds(200)));
    // The Up change itself came at 300; the scheduler has to remember the 200 from the DOWN before
    // it.
    EXPECT_EQ(up.outageStart, WallTime(std::chrono::seconds(200)));
    EXPECT_EQ(down.trace.verdict, "no answer beyond hop 2");
    EXPECT_TRUE(rig.scheduler.idle());
}

TEST(TraceScheduler, ANamedSiteIsTracedAtTheAddressItsEchoesWentTo) {
    SchedulerRig rig;
    ProbeSample sample;
    sample.site = {"far.example", "Far"};
    sample.sentTo = v4("10.9.9.9");
    rig.events.publish(sample);
    StateChange c = change("far.example", "Up", "DOWN", 10);
    // change() filled in "Site far.example", but the sample was published for "Far": both must
    // carry the same key to mean the same site.
    c.site.location = "Far";
    rig.events.publish(c);
    // A name never echoed to has no address: the result says so rather than nothing coming.
    rig.events.publish(change("new.example", "Up", "DOWN", 11));
    rig.loop.advance(1000);

    EXPECT_EQ(rig.tracer.started(), std::vector<IpAddress>{v4("10.9.9.9")});
    ASSERT_EQ(rig.traces.taken.size(), 2u);
    // Either order of the two results is accepted, since one comes from a trace that takes time
    // and the other from a refusal.
    const TraceTaken& unnamed = rig.traces.taken[0].site.address == "new.example" ? rig.traces.taken[0]
                                                                                   : rig.traces.taken[1];
    EXPECT_EQ(unnamed.trace.end, TraceEnd::Failed);
    EXPECT_EQ(unnamed.trace.verdict, "not traced: the name has no address yet");
}

// A name without address is not traced, even at the address it had before, whether it
// does not exist or could not be resolved; once it resolves again it is traced there.
TEST(TraceScheduler, ANameWithoutAddressIsNotTraced) {
    SchedulerRig rig;
    ProbeSample resolved;
    resolved.site = {"gone.example", "Gone"};
    resolved.sentTo = v4("10.9.9.8");
    ProbeSample notFound;
    notFound.site = resolved.site;
    notFound.unresolved = true;
    notFound.detail = "name not found: gone.example";
    ProbeSample failing = notFound;
    failing.detail = "cannot resolve gone.example: no DNS server answered in time";
    const struct {
        const ProbeSample& last;
        const char* verdict;
    } cases[] = {{notFound, "not traced: name not found"}, {failing, "not traced: the name does not resolve"}};
    int at = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        // Results are cleared for each case, but the tracer's list of started traces is not. The
        // check that it is empty therefore covers the cases before as well, and the single address
        // expected at the end covers the whole test.
        rig.traces.taken.clear();
        rig.events.publish(resolved);
        // The failed lookup comes after the good one, so the scheduler has to drop the address it
        // has just learnt.
        rig.events.publish(c.last);
        StateChange down = change("gone.example", "Up", "DOWN", at += 10);
        down.site = resolved.site;
        rig.events.publish(down);
        rig.loop.advance(1000);
        EXPECT_TRUE(rig.tracer.started().empty());
        ASSERT_EQ(rig.traces.taken.size(), 1u);
        EXPECT_EQ(rig.traces.taken[0].trace.end, TraceEnd::Failed);
        EXPECT_EQ(rig.traces.taken[0].trace.verdict, c.verdict);
    }

    // A name that resolves again is traced at its address.
    rig.events.publish(resolved);
    StateChange again = change("gone.example", "Up", "DOWN", at += 10);
    again.site = resolved.site;
    rig.events.publish(again);
    rig.loop.advance(1000);
    EXPECT_EQ(rig.tracer.started(), std::vector<IpAddress>{v4("10.9.9.8")});
}

// A loaded list keeps what was learnt of the sites in it (an outage going on, a name's
// address) and forgets the rest: a site dropped and later listed again starts afresh.
TEST(TraceScheduler, ALoadedListForgetsWhatItKeptOfSitesNoLongerInIt) {
    SchedulerRig rig;
    ProbeSample sample;
    sample.site = {"far.example", "Site far.example"};
    sample.sentTo = v4("10.9.9.9");
    rig.events.publish(sample);
    rig.events.publish(change("far.example", "Up", "DOWN", 10));
    rig.events.publish(change("10.0.0.2", "Up", "DOWN", 20));
    rig.loop.advance(1000);
    rig.scheduler.keepOnly({{"10.0.0.2", "Site 10.0.0.2"}});
    rig.events.publish(change("far.example", "DOWN", "Up", 30));
    rig.events.publish(change("10.0.0.2", "DOWN", "Up", 40));
    rig.loop.advance(1000);

    ASSERT_EQ(rig.traces.taken.size(), 4u);
    // Results 0 and 1 belong to the DOWN changes; these two belong to the Up changes after the
    // list was loaded.
    for (const TraceTaken& t : {rig.traces.taken[2], rig.traces.taken[3]}) {
        SCOPED_TRACE(t.site.address);
        const bool kept = t.site.address == "10.0.0.2";
        EXPECT_EQ(t.outageStart, WallTime(std::chrono::seconds(kept ? 20 : 30)));
        EXPECT_EQ(t.trace.verdict, kept ? "no answer beyond hop 2" : "not traced: the name has no address yet");
    }
}

TEST(TraceScheduler, AStormRunsSixteenQueuesTwoHundredFiftySixAndCountsTheRest) {
    SchedulerRig rig;
    // Real time, unlike the loop's: it measures the work done in a turn. The figures are printed
    // and recorded but not asserted, so a slow machine cannot fail the test.
    const auto turnStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 500; ++i)
        rig.events.publish(change("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), "Up",
                                  "DOWN", 1000));
    const auto stormTurn = std::chrono::steady_clock::now() - turnStart;

    EXPECT_EQ(rig.scheduler.running(), 16u);
    EXPECT_EQ(rig.scheduler.waiting(), 256u);
    // 500 - 16 - 256 leaves 228 changes without a trace. Reading the count also resets it, so a
    // second read gives 0.
    EXPECT_EQ(rig.scheduler.takeNotTraced(), 500u - 16u - 256u);
    EXPECT_EQ(rig.scheduler.takeNotTraced(), 0u);  // counted once

    // The queue drains sixteen at a time, never more in flight.
    std::chrono::steady_clock::duration longest{};
    // The 272 accepted traces make seventeen batches of sixteen.
    while (!rig.scheduler.idle()) {
        const auto t = std::chrono::steady_clock::now();
        rig.loop.advance(1000);
        longest = std::max(longest, std::chrono::steady_clock::now() - t);
    }
    EXPECT_EQ(rig.tracer.mostInFlight(), 16);
    EXPECT_EQ(rig.traces.taken.size(), 16u + 256u);
    // The first sites changed are the ones traced, in order.
    EXPECT_EQ(rig.tracer.started().front(), v4("10.1.0.1"));
    EXPECT_EQ(rig.tracer.started().back(), v4("10.1.1.22"));
    const auto us = [](auto d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
    std::printf("storm of 500 DOWN: the turn of the changes took %lld us, the longest turn after it %lld us\n",
                static_cast<long long>(us(stormTurn)), static_cast<long long>(us(longest)));
    ::testing::Test::RecordProperty("storm_turn_us", std::to_string(us(stormTurn)));
}

TEST(TraceScheduler, WhenIdleWaitsForTheLastTraceAndStopCancelsEveryOne) {
    SchedulerRig rig;
    for (int i = 1; i <= 20; ++i) rig.events.publish(change("10.2.0." + std::to_string(i), "Up", "DOWN", 5));
    bool idle = false;
    // Sixteen of the twenty are running and four are queued at this point, so the callback has to
    // wait for the queue as well as for the traces in flight.
    rig.scheduler.whenIdle([&] { idle = true; });
    rig.loop.advance(1000);
    EXPECT_FALSE(idle);  // four still run
    rig.loop.advance(1000);
    EXPECT_TRUE(idle);
    EXPECT_EQ(rig.traces.taken.size(), 20u);

    for (int i = 1; i <= 20; ++i) rig.events.publish(change("10.3.0." + std::to_string(i), "Up", "DOWN", 6));
    rig.scheduler.stop();
    rig.loop.advance(5000);
    // Sixteen, not twenty: the four still queued never reached the tracer. None of the twenty
    // publishes a result, so the count stays at that of the first round.
    EXPECT_EQ(rig.tracer.cancelled(), 16);
    EXPECT_EQ(rig.traces.taken.size(), 20u);
    EXPECT_TRUE(rig.scheduler.idle());
}

}  // namespace
}  // namespace quorlan

namespace quorlan {
namespace {

// Sites behind one of two branch routers: 10.0.1.1 then 10.0.2.<branch>.
struct SharedRig : SchedulerRig {
    std::map<std::string, std::vector<std::string>> routers;
    SharedRig() {
        // The map is read at each call, so behind() may add sites after construction. The lambda
        // holds this, so a rig must not be copied or moved. An empty list means that no usual path
        // is known.
        scheduler.setUsualRouters([this](const SiteKey& site) {
            const auto it = routers.find(site.address);
            return it == routers.end() ? std::vector<std::string>{} : it->second;
        });
    }
    void behind(const std::string& address, int branch) {
        routers[address] = {"10.0.1.1", "10.0.2." + std::to_string(branch)};
    }
    std::vector<std::string> sharedFroms() const {
        std::vector<std::string> from;
        // Gives "site<origin", with nothing after the sign when the site had a trace of its own.
        for (const TraceTaken& t : traces.taken) from.push_back(t.site.address + "<" + t.sharedFrom);
        return from;
    }
};

TEST(TraceSchedulerShared, SitesDownOnOneUsualPathShareOneTraceMarkedShared) {
    SharedRig rig;
    for (const char* a : {"10.5.0.1", "10.5.0.2", "10.5.0.3"}) rig.behind(a, 1);
    rig.behind("10.6.0.1", 2);
    rig.events.publish(change("10.5.0.1", "Up", "DOWN", 10));
    rig.events.publish(change("10.5.0.2", "Up", "DOWN", 11));
    rig.events.publish(change("10.6.0.1", "Up", "DOWN", 11));  // another branch: its own trace
    rig.events.publish(change("10.5.0.3", "Up", "DOWN", 12));
    rig.events.publish(change("10.7.0.1", "Up", "DOWN", 12));  // no usual path known: its own
    rig.loop.advance(1000);

    EXPECT_EQ(rig.tracer.started(), (std::vector<IpAddress>{v4("10.5.0.1"), v4("10.6.0.1"), v4("10.7.0.1")}));
    ASSERT_EQ(rig.traces.taken.size(), 5u);
    EXPECT_EQ(rig.sharedFroms(), (std::vector<std::string>{"10.5.0.1<", "10.5.0.2<10.5.0.1", "10.5.0.3<10.5.0.1",
                                                           "10.6.0.1<", "10.7.0.1<"}));
    const TraceTaken& shared = rig.traces.taken[2];
    EXPECT_EQ(shared.trace.verdict, "no answer beyond hop 2 (shared: the trace of 10.5.0.1)");
    EXPECT_EQ(shared.clockText, "clock 12");  // its own change's
    // Only the path is shared: the outage starts at this site's own 12, not at the 10 of the site
    // traced.
    EXPECT_EQ(shared.outageStart, WallTime(std::chrono::seconds(12)));
    EXPECT_TRUE(rig.scheduler.idle());
}

TEST(TraceSchedulerShared, ARecentTraceThatStoppedOnTheWayHoldsForALaterSiteButOneThatReachedDoesNot) {
    struct Case {
        const char* name;
        TraceEnd end;
        int laterBranch;      // of the site that goes DOWN 20 s after the first trace ended
        std::int64_t waitMs;  // how long after that trace ended
        bool shared;
    };
    const Case cases[] = {
        {"the same branch, soon after", TraceEnd::Silent, 1, 20'000, true},
        // The trace stopped at hop 1 (10.0.1.1), on the way to branch 2 too.
        {"another branch behind where it stopped", TraceEnd::Silent, 2, 20'000, true},
        {"too long after", TraceEnd::Silent, 1, 61'000, false},
        {"the first site was reached", TraceEnd::Reached, 1, 20'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimEventLoop loop;
        ScriptedPathTracer tracer{loop, [&c](const IpAddress& a) {
                                      // Stopping at hop 1 leaves the trace at the router common to
                                      // both branches. Reached takes three hops: the two routers,
                                      // then the site.
                                      return ScriptedPathTracer::pathTo(a, c.end == TraceEnd::Reached ? 3 : 1, c.end,
                                                                        "verdict");
                                  }};
        MonitorEventStream events;
        TraceScheduler scheduler{loop, tracer, events};
        Traces traces;
        events.subscribe(scheduler);
        events.subscribe(traces);
        std::map<std::string, std::vector<std::string>> routers{
            {"10.5.0.1", {"10.0.1.1", "10.0.2.1"}},
            {"10.5.0.2", {"10.0.1.1", "10.0.2." + std::to_string(c.laterBranch)}}};
        scheduler.setUsualRouters([&routers](const SiteKey& s) { return routers[s.address]; });
        events.publish(change("10.5.0.1", "Up", "DOWN", 10));
        // Lets the first trace end before the wait starts, so that it is a finished trace and not
        // one in flight that the second site meets.
        loop.advance(1000);
        loop.advance(c.waitMs);
        // The change carries 30 in every case, so the first and third differ only in how far the
        // loop was advanced: the age of a trace is taken from the loop's clock, not from the
        // changes' wall times.
        events.publish(change("10.5.0.2", "Up", "DOWN", 30));
        loop.advance(1000);

        ASSERT_EQ(traces.taken.size(), 2u);
        EXPECT_EQ(tracer.started().size(), c.shared ? 1u : 2u);
        EXPECT_EQ(traces.taken[1].sharedFrom, c.shared ? "10.5.0.1" : "");
    }
}

TEST(TraceSchedulerShared, SharersOfATraceThatReachedItsTargetAreTracedOnTheirOwn) {
    SimEventLoop loop;
    ScriptedPathTracer tracer{loop, [](const IpAddress& a) {
                                  return ScriptedPathTracer::pathTo(a, 3, TraceEnd::Reached, "reached");
                              }};
    MonitorEventStream events;
    TraceScheduler scheduler{loop, tracer, events};
    Traces traces;
    events.subscribe(scheduler);
    events.subscribe(traces);
    // One path for every site, so the second DOWN finds a running trace it could share.
    scheduler.setUsualRouters([](const SiteKey&) { return std::vector<std::string>{"10.0.1.1", "10.0.2.1"}; });
    events.publish(change("10.5.0.1", "Up", "DOWN", 10));
    events.publish(change("10.5.0.2", "Up", "DOWN", 10));
    loop.advance(1000);
    loop.advance(1000);

    EXPECT_EQ(tracer.started(), (std::vector<IpAddress>{v4("10.5.0.1"), v4("10.5.0.2")}));
    ASSERT_EQ(traces.taken.size(), 2u);
    EXPECT_EQ(traces.taken[1].sharedFrom, "");
    EXPECT_EQ(traces.taken[1].site.address, "10.5.0.2");
}

}  // namespace
}  // namespace quorlan
