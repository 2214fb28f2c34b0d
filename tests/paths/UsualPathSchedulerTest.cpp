/*
 * Checks when the scheduler traces a site, which sites learn the path, and how fast the probes go
 * out, on a simulated loop that the tests move on with advance(), so that hours pass at once. A
 * scheduler test lists its sites with keepOnly, reports them Up through onStateChange, lets time
 * pass, and then looks at the traces started and the paths handed to the learned callback. One
 * test puts the real EchoPathTracer on a scripted tree of routers to count single probes. The last
 * test drives SharePace by itself.
 */
#include "paths/UsualPathScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "net/EchoPathTracer.h"
#include "platform/Inet.h"
#include "tests/support/ScriptedPath.h"
#include "tests/support/ScriptedPathTracer.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

using test::ScriptedPathTracer;
using test::ScriptedTree;
using test::SimEventLoop;

IpAddress v4(const std::string& dotted) { return IpAddress::v4(InetAddr(dotted)); }

// The location is part of the key, so one address with two locations makes two sites. Left out, it
// becomes "Site " and the address.
SiteKey site(const std::string& address, const std::string& location = "") {
    return {address, location.empty() ? "Site " + address : location};
}

// The tests leave `from` out for a first Up and pass "DOWN" for a later one.
StateChange upChange(const SiteKey& key, const char* from = "") {
    StateChange c;
    c.site = key;
    c.oldStatus = statusFromText(from);
    c.newStatus = SiteStatus::Up;
    return c;
}

constexpr std::int64_t HourMs = 3'600'000;

// Members are built in the order they stand here, and the scheduler is handed the loop and the
// tracer, so it has to come after them. Its callbacks hold `this`: a copied or moved Rig would
// have callbacks that still point at the old one.
struct Rig {
    SimEventLoop loop;
    // Every address is reached in three hops: two routers, the same for all, and the target.
    ScriptedPathTracer tracer{loop, [](const IpAddress& a) {
                                  return ScriptedPathTracer::pathTo(a, 3, TraceEnd::Reached, "reached");
                              }};
    // Read through a callback, so a test may change it after the scheduler has been built.
    PathSettings settings;
    std::vector<std::pair<SiteKey, UsualPath>> learned;
    // The 1000 is the echo rate per second of which the scheduler takes its share. Wall time
    // stands at 5000 seconds however far the loop advances, so the time a path was learned is
    // known beforehand.
    UsualPathScheduler scheduler{UsualPathSchedulerDeps{
        loop, tracer, [this] { return settings; }, [] { return 1000; }, nullptr,
        [](const SiteKey& s) -> std::optional<IpAddress> { return IpAddress::v4(InetAddr(s.address)); },
        [] { return WallTime(std::chrono::seconds(5000)); },
        [this](const SiteKey& s, const UsualPath& p) { learned.emplace_back(s, p); }}};

    // Replaces the list as a whole: a site that is missing from the new one is forgotten with its
    // path.
    void list(const std::vector<SiteKey>& sites) { scheduler.keepOnly(sites); }
};

TEST(UsualPathScheduler, TracesEachSiteAfterItsFirstUpAndAgainEveryRefresh) {
    Rig rig;
    rig.settings.refreshHours = 2;
    const std::vector<SiteKey> sites{site("10.5.0.1"), site("10.5.0.2")};
    rig.list(sites);
    for (const SiteKey& s : sites) rig.scheduler.onStateChange(upChange(s));
    rig.loop.advance(2000);
    // Traces start in the order of the first Ups.
    ASSERT_EQ(rig.tracer.startedWithin(), (std::vector<IpAddress>{v4("10.5.0.1"), v4("10.5.0.2")}));
    ASSERT_EQ(rig.learned.size(), 2u);
    EXPECT_EQ(rig.learned[0].second.atSeconds, 5000);
    ASSERT_NE(rig.scheduler.pathOf(sites[0]), nullptr);
    EXPECT_EQ(routersOf(rig.scheduler.pathOf(sites[0])->trace), (std::vector<std::string>{"10.0.1.1", "10.0.2.1"}));

    // Later Ups are no first Up: nothing until the refresh is due.
    rig.scheduler.onStateChange(upChange(sites[0], "DOWN"));
    // One hour and two seconds after the start the refresh of two hours is not yet due, so the
    // count stays at 2.
    rig.loop.advance(HourMs);
    EXPECT_EQ(rig.tracer.startedWithin().size(), 2u);
    // Now 2 h 1 min 2 s have gone by. Both sites are due, and 2 traces become 4.
    rig.loop.advance(HourMs + 60'000);
    EXPECT_EQ(rig.tracer.startedWithin().size(), 4u);

    // A list loaded again: each is traced once more after its first Up in it; a site gone
    // from the list is not.
    rig.list({sites[1]});
    EXPECT_EQ(rig.scheduler.pathOf(sites[0]), nullptr);
    // The first of these Ups is for a site no longer listed and starts nothing, so 4 traces become
    // 5, not 6.
    rig.scheduler.onStateChange(upChange(sites[0]));
    rig.scheduler.onStateChange(upChange(sites[1]));
    rig.loop.advance(2000);
    EXPECT_EQ(rig.tracer.startedWithin().size(), 5u);
    EXPECT_EQ(rig.tracer.startedWithin().back(), v4("10.5.0.2"));
}

TEST(UsualPathScheduler, SitesOfOneAddressShareOneTrace) {
    Rig rig;
    // The first two share an address and differ in location only; the third needs a trace of its
    // own.
    const std::vector<SiteKey> sites{site("10.5.0.1", "Door"), site("10.5.0.1", "Hall"), site("10.5.0.9")};
    rig.list(sites);
    rig.scheduler.onStateChange(upChange(sites[0]));
    rig.scheduler.onStateChange(upChange(sites[1]));  // joins the trace running
    rig.loop.advance(2000);
    rig.scheduler.onStateChange(upChange(sites[2]));
    rig.loop.advance(2000);
    EXPECT_EQ(rig.tracer.startedWithin(), (std::vector<IpAddress>{v4("10.5.0.1"), v4("10.5.0.9")}));
    // Three sites learn a path from two traces; the site that joined gets the same target's path
    // under its own key.
    ASSERT_EQ(rig.learned.size(), 3u);
    EXPECT_EQ(rig.learned[1].first, sites[1]);
    EXPECT_EQ(rig.learned[1].second.trace.target, v4("10.5.0.1"));

    // Traced within the refresh time: a site of that address takes it without a trace.
    Rig later;
    later.list(sites);
    later.scheduler.onStateChange(upChange(sites[0]));
    later.loop.advance(HourMs);
    later.scheduler.onStateChange(upChange(sites[1]));
    later.loop.advance(2000);
    EXPECT_EQ(later.tracer.startedWithin().size(), 1u);
    // The second path was learned without a second trace, from the one an hour old.
    EXPECT_EQ(later.learned.size(), 2u);
}

TEST(UsualPathScheduler, NoShareTracesNothingAndAFailedTraceKeepsThePathKnown) {
    Rig off;
    // A share of 0 turns background traces off, even for a first Up.
    off.settings.sharePercent = 0;
    off.list({site("10.5.0.1")});
    off.scheduler.onStateChange(upChange(site("10.5.0.1")));
    off.loop.advance(2000);
    EXPECT_TRUE(off.tracer.startedWithin().empty());

    SimEventLoop loop;
    // Each trace ends at once with a failure text and no hops, as when no socket can be had.
    ScriptedPathTracer failing{loop, [](const IpAddress& a) {
                                   PathTrace t;
                                   t.target = a;
                                   t.failure = "no socket";
                                   return t;
                               }};
    int learned = 0;
    UsualPathScheduler scheduler{UsualPathSchedulerDeps{
        loop, failing, [] { return PathSettings{}; }, [] { return 1000; }, nullptr,
        [](const SiteKey& s) -> std::optional<IpAddress> { return IpAddress::v4(InetAddr(s.address)); },
        [] { return WallTime{}; }, [&learned](const SiteKey&, const UsualPath&) { ++learned; }}};
    scheduler.keepOnly({site("10.5.0.1")});
    UsualPath kept{100, ScriptedPathTracer::pathTo(v4("10.5.0.1"), 2, TraceEnd::Reached, "reached")};
    // Puts back a path known from before, stamped 100 seconds. It doesn't count as learned: the
    // counter has to be 0 at the end.
    scheduler.restore(site("10.5.0.1"), kept);
    scheduler.onStateChange(upChange(site("10.5.0.1")));
    loop.advance(2000);
    // A restored path doesn't spare the site its trace after the first Up. That trace fails, so
    // the callback stays silent and the path of 100 seconds remains.
    EXPECT_EQ(failing.startedWithin().size(), 1u);
    EXPECT_EQ(learned, 0);
    ASSERT_NE(scheduler.pathOf(site("10.5.0.1")), nullptr);
    EXPECT_EQ(scheduler.pathOf(site("10.5.0.1"))->atSeconds, 100);
}

// The branch of 10.50.<branch>.<n>, and the routers on the way to it.
int branchOf(const std::string& address) { return std::stoi(address.substr(6, address.rfind('.') - 6)); }
// The first router is common to all branches, the second belongs to one.
std::vector<std::string> routersToBranch(int branch) { return {"10.99.0.1", "10.99.1." + std::to_string(branch)}; }

// 200 sites behind 4 branch routers behind one core router, traced by the real tracer
// through routers that answer every probe: the probes stay within the share in every
// second, the first hops are probed once for each branch's /24 only, and every site
// learns its branch router.
TEST(UsualPathScheduler, BackgroundTracesKeepToTheirShareOfTheRateAndShareFirstHops) {
    SimEventLoop loop;
    ScriptedTree tree{loop,
                      [](const IpAddress& target) { return routersToBranch(branchOf(toString(target))); }, 1,
                      1'000'000};
    // This tracer gets neither a pacer nor a resolver, so the pace seen in the tree is the one the
    // scheduler sets.
    EchoPathTracer tracer{EchoPathTracer::Deps{loop, tree, nullptr, [] { return 1000u; }, nullptr}};
    std::map<SiteKey, std::vector<std::string>> learned;
    UsualPathScheduler scheduler{UsualPathSchedulerDeps{
        loop, tracer, [] { return PathSettings{}; }, [] { return 1000; }, nullptr,
        [](const SiteKey& s) -> std::optional<IpAddress> { return IpAddress::v4(InetAddr(s.address)); },
        [] { return WallTime{}; },
        [&learned](const SiteKey& s, const UsualPath& p) { learned[s] = routersOf(p.trace); }}};
    std::vector<SiteKey> sites;
    // i % 4 + 1 deals the sites out to branches 1 to 4, 50 each, and i + 1 gives each a last
    // number of its own from 1 to 200.
    for (int i = 0; i < 200; ++i) sites.push_back(site("10.50." + std::to_string(i % 4 + 1) + "." + std::to_string(i + 1)));
    scheduler.keepOnly(sites);
    for (const SiteKey& s : sites) scheduler.onStateChange(upChange(s));
    // Ends as soon as the scheduler is idle, or after 600 simulated seconds; the check for idle
    // below tells the two apart.
    for (int i = 0; i < 600 && !scheduler.idle(); ++i) loop.advance(1000);

    ASSERT_TRUE(scheduler.idle());
    ASSERT_EQ(learned.size(), sites.size());
    for (const auto& [s, routers] : learned) EXPECT_EQ(routers, routersToBranch(branchOf(s.address))) << s.address;
    const auto firstHopProbes =
        std::count_if(tree.sent().begin(), tree.sent().end(), [](const ScriptedTree::Sent& s) { return s.ttl == 1; });
    // Four branches, each with one set of probes at hop 1. Were the first hop probed for every
    // site, there would be 200 sets.
    EXPECT_LE(firstHopProbes, 4 * EchoPathTracer::ProbesPerHop);
    // 5 % of 1000 echoes a second; a tenth of a second's worth may be saved up.
    const auto& sent = tree.sent();
    ASSERT_FALSE(sent.empty());
    // The scheduler's own count has to agree with what reached the routers.
    EXPECT_EQ(scheduler.probesSent(), sent.size());
    std::size_t most = 0;
    // Counts the probes in the second that begins with each probe. `last` only moves forward, as
    // the probes are in order of time, and it always passes `first` itself, so the difference is
    // at least 1.
    for (std::size_t first = 0, last = 0; first < sent.size(); ++first) {
        while (last < sent.size() && sent[last].atMs < sent[first].atMs + 1000) ++last;
        most = std::max(most, last - first);
    }
    // 5 % of 1000 is 50 a second, and a tenth of a second's worth adds 5.
    EXPECT_LE(most, 55u);
}

// A site of a prefix traced this round starts past the other path's first hops; where another
// router answers at that path's last router, it is traced again from hop 1; where that
// router keeps quiet, the path stands.
TEST(UsualPathScheduler, ASiteOfATracedPrefixIsTracedAgainFromHopOneWhenAnotherRouterAnswers) {
    const struct {
        const char* name;
        // Empty for a router that doesn't answer.
        std::optional<std::string> secondHop;  // of the second site's trace
        std::size_t traces;
    } cases[] = {{"the same router", "10.0.2.1", 2}, {"another router", "10.7.7.7", 3}, {"a quiet router", {}, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimEventLoop loop;
        ScriptedPathTracer tracer{loop, [&c](const IpAddress& a) {
                                      PathTrace t = ScriptedPathTracer::pathTo(a, 3, TraceEnd::Reached, "reached");
                                      // Only hop 2 of the second site changes, which is the last
                                      // router of the first site's path. The script gives the same
                                      // answer when the site is traced again, so the path from hop
                                      // 1 has to be accepted and not start another round: 3 traces
                                      // in all.
                                      if (a == v4("10.5.0.2"))
                                          t.hops[1].from = c.secondHop ? std::optional(v4(*c.secondHop)) : std::nullopt;
                                      return t;
                                  }};
        std::vector<std::pair<SiteKey, UsualPath>> learned;
        UsualPathScheduler scheduler{UsualPathSchedulerDeps{
            loop, tracer, [] { return PathSettings{}; }, [] { return 1000; }, nullptr,
            [](const SiteKey& s) -> std::optional<IpAddress> { return IpAddress::v4(InetAddr(s.address)); },
            [] { return WallTime{}; }, [&](const SiteKey& s, const UsualPath& p) { learned.emplace_back(s, p); }}};
        scheduler.keepOnly({site("10.5.0.1"), site("10.5.0.2")});
        scheduler.onStateChange(upChange(site("10.5.0.1")));
        scheduler.onStateChange(upChange(site("10.5.0.2")));
        loop.advance(5000);
        EXPECT_EQ(tracer.startedWithin().size(), c.traces);
        // The trace that is thrown away for one from hop 1 must not be reported as a path.
        ASSERT_EQ(learned.size(), 2u) << "each site learns one path";
        EXPECT_EQ(learned[1].first, site("10.5.0.2"));
    }
}

TEST(SharePace, ATurnThatSentNothingIsGivenBack) {
    SimEventLoop loop;
    SharePace pace{SharePace::Deps{loop, [] { return 10.0; }, nullptr}};
    int sent = 0;
    // `i` is copied because a turn may run long after this loop has gone on; the even ones report
    // that they sent nothing.
    for (int i = 0; i < 20; ++i) pace.let([i, &sent] {
        if (i % 2 == 0) return false;  // its trace already ended
        ++sent;
        return true;
    });
    // At ten turns a second, eleven fall due by 1050 ms. If empty turns were charged, only i = 0
    // to 10 would have run and 5 would have been sent; as they are given back, all twenty run and
    // the ten odd ones send.
    loop.advance(1050);
    // Ten turns a second plus the first at once; the empty ones cost nothing.
    EXPECT_EQ(sent, 10);
    EXPECT_EQ(pace.sent(), 10u);
    EXPECT_EQ(pace.waiting(), 0u);
}

}  // namespace
}  // namespace quorlan
