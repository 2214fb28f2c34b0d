#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "monitor/EchoPacer.h"
#include "net/EchoPathTracer.h"
#include "net/PathTraceText.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/ScriptedPath.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

using test::RouterDoes;
using test::ScriptedPath;
using test::ScriptedRouter;

constexpr std::uint32_t TimeoutMs = 2000;
const char* const Target = "10.77.4.2";

// Names for some addresses, each after `afterMs`; a resolver that never answers when
// `answers` is false (its requests only time out on the tracer's side).
class FakeNames : public NameResolver {
  public:
    FakeNames(test::SimEventLoop& loop, std::map<std::string, std::string> names,
              bool answers = true, std::set<std::string> mute = {})
        : loop_(loop), names_(std::move(names)), answers_(answers), mute_(std::move(mute)) {}
    std::unique_ptr<ResolveRequest> resolve(const std::string&, AddressFamily, Done) override {
        return nullptr;
    }
    std::unique_ptr<ResolveRequest> nameOf(const IpAddress& address,
                                           std::chrono::milliseconds timeout,
                                           NameDone done) override {
        ++asked;
        lastTimeout = timeout;
        auto request = std::make_unique<Request>();
        if (!answers_ || mute_.contains(toString(address))) return request;
        const auto it = names_.find(toString(address));
        const std::string name = it == names_.end() ? "" : it->second;
        std::weak_ptr<bool> alive = request->alive;
        loop_.post([alive, name, done] {
            if (alive.lock()) done(name);
        });
        return request;
    }
    int asked = 0;
    std::chrono::milliseconds lastTimeout{0};

  private:
    struct Request : ResolveRequest {
        // The value is never read; only whether the flag still exists counts.
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    };
    test::SimEventLoop& loop_;
    std::map<std::string, std::string> names_;
    bool answers_;
    std::set<std::string> mute_;  // addresses whose lookups never answer
};

// A tracer over a scripted path, its probes through a pacer at the monitor's rate.
struct TraceRig {
    // With 1 ms a hop, an answer from hop n takes 2n ms, so the target at hop 4 answers after 8
    // ms. The pacer's 1,000 echoes a second give one turn each millisecond. The tracer is declared
    // after the loop, path and pacer it works with, so it is destroyed before them.
    explicit TraceRig(std::vector<ScriptedRouter> routers, std::uint32_t hopMs = 1)
        : path(loop, Target, std::move(routers), hopMs),
          pacer(loop, 1000),
          tracer({loop, path,
                  [this](std::function<bool()> send) {
                      // The result of `send` goes back to the pacer, which can then tell a used
                      // turn from one the trace no longer needed. Only used turns are counted.
                      pacer.requestKept([this, send] {
                          const bool sent = send();
                          pacedSends += sent ? 1 : 0;
                          return sent;
                      });
                  },
                  [] { return TimeoutMs; }, nullptr}) {}

    // Runs one trace to its end; the simulated milliseconds it took are in `tookMs`.
    PathTrace run(std::int64_t limitMs = 20'000) {
        std::optional<PathTrace> result;
        const std::int64_t start = loop.elapsedMs();
        auto handle = tracer.trace(IpAddress::v4(test::networkOrder(Target)),
                                   [&](const PathTrace& t) { result = t; });
        while (!result && loop.elapsedMs() - start < limitMs) loop.advance(1);
        tookMs = loop.elapsedMs() - start;
        EXPECT_TRUE(result) << "no result within " << limitMs << " ms";
        return result.value_or(PathTrace{});
    }

    test::SimEventLoop loop;
    ScriptedPath path;
    EchoPacer pacer;
    int pacedSends = 0;
    EchoPathTracer tracer;
    std::int64_t tookMs = 0;
};

// When the pacer's nth turn (from 0) comes, at the rig's 1,000 a second: five every 5 ms.
std::int64_t turnMs(std::int64_t n) { return n / 5 * 5; }

// Three routers stand before the target, which makes the target hop 4.
std::vector<ScriptedRouter> chain(RouterDoes r1 = RouterDoes::Forward,
                                  RouterDoes r2 = RouterDoes::Forward,
                                  RouterDoes r3 = RouterDoes::Forward) {
    return {{"10.77.1.2", r1}, {"10.77.2.2", r2}, {"10.77.3.2", r3}};
}

std::vector<std::string> hopLines(const PathTrace& t) {
    std::vector<std::string> lines;
    for (const auto& hop : t.hops) lines.push_back(traceHopLine(hop));
    return lines;
}

// `lastAnswering` is a hop number counted from 1, with 0 when no hop answered. `lines` holds the
// expected hops as text, so one comparison covers addresses, times and notes.
struct PathCase {
    const char* name;
    std::vector<ScriptedRouter> routers;
    TraceEnd end;
    int lastAnswering;
    const char* verdict;
    std::vector<std::string> lines;
};

TEST(EchoPathTracer, EndsWhereThePathEnds) {
    const std::vector<PathCase> cases{
        {"all up",
         chain(),
         TraceEnd::Reached,
         4,
         "reached 10.77.4.2 in 4 hops",
         {" 1  10.77.1.2  2.000 ms  2.000 ms", " 2  10.77.2.2  4.000 ms  4.000 ms",
          " 3  10.77.3.2  6.000 ms  6.000 ms", " 4  10.77.4.2  8.000 ms  8.000 ms"}},
        {"router 3 drops everything",
         chain(RouterDoes::Forward, RouterDoes::Forward, RouterDoes::DropAll),
         TraceEnd::Silent,
         2,
         "no answer beyond hop 2 (10.77.2.2)",
         {" 1  10.77.1.2  2.000 ms  2.000 ms", " 2  10.77.2.2  4.000 ms  4.000 ms", " 3  *  *  *",
          " 4  *  *  *", " 5  *  *  *"}},
        {"router 3 stops forwarding",
         chain(RouterDoes::Forward, RouterDoes::Forward, RouterDoes::StopForwarding),
         TraceEnd::Silent,
         3,
         "no answer beyond hop 3 (10.77.3.2)",
         {" 1  10.77.1.2  2.000 ms  2.000 ms", " 2  10.77.2.2  4.000 ms  4.000 ms",
          " 3  10.77.3.2  6.000 ms  6.000 ms", " 4  *  *  *", " 5  *  *  *", " 6  *  *  *"}},
        {"router 2 rejects",
         chain(RouterDoes::Forward, RouterDoes::Reject),
         TraceEnd::Unreachable,
         3,
         "hop 3 (10.77.2.2) says host unreachable",
         {" 1  10.77.1.2  2.000 ms  2.000 ms", " 2  10.77.2.2  4.000 ms  4.000 ms",
          " 3  10.77.2.2  4.000 ms  4.000 ms  host unreachable"}},
        {"a quiet router in the middle",
         chain(RouterDoes::Forward, RouterDoes::ForwardQuietly),
         TraceEnd::Reached,
         4,
         "reached 10.77.4.2 in 4 hops",
         {" 1  10.77.1.2  2.000 ms  2.000 ms", " 2  *  *  *", " 3  10.77.3.2  6.000 ms  6.000 ms",
          " 4  10.77.4.2  8.000 ms  8.000 ms"}},
        // Two silent hops, then one that answers: the count of silent hops starts again.
        {"quiet routers either side of one that answers",
         {{"10.77.1.2", RouterDoes::ForwardQuietly},
          {"10.77.2.2", RouterDoes::ForwardQuietly},
          {"10.77.3.2", RouterDoes::Forward},
          {"10.77.5.2", RouterDoes::ForwardQuietly}},
         TraceEnd::Reached,
         5,
         "reached 10.77.4.2 in 5 hops",
         {" 1  *  *  *", " 2  *  *  *", " 3  10.77.3.2  6.000 ms  6.000 ms", " 4  *  *  *",
          " 5  10.77.4.2  10.000 ms  10.000 ms"}},
        {"nothing answers",
         chain(RouterDoes::DropAll),
         TraceEnd::Silent,
         0,
         "no hop answered (this machine's first hop did not answer: check its own link)",
         {" 1  *  *  *", " 2  *  *  *", " 3  *  *  *"}},
        // All probes are in flight at once: three silent hops do not end a path that answers
        // beyond them.
        {"three quiet routers, then hops 4 and 5 answer",
         {{"10.77.1.2", RouterDoes::ForwardQuietly},
          {"10.77.2.2", RouterDoes::ForwardQuietly},
          {"10.77.3.2", RouterDoes::ForwardQuietly},
          {"10.77.5.2", RouterDoes::StopForwarding}},
         TraceEnd::Silent,
         4,
         "no answer beyond hop 4 (10.77.5.2)",
         {" 1  *  *  *", " 2  *  *  *", " 3  *  *  *", " 4  10.77.5.2  8.000 ms  8.000 ms",
          " 5  *  *  *", " 6  *  *  *", " 7  *  *  *"}},
        {"three quiet routers, then hops 4 and 5 answer and the target",
         {{"10.77.1.2", RouterDoes::ForwardQuietly},
          {"10.77.2.2", RouterDoes::ForwardQuietly},
          {"10.77.3.2", RouterDoes::ForwardQuietly},
          {"10.77.5.2", RouterDoes::Forward}},
         TraceEnd::Reached,
         5,
         "reached 10.77.4.2 in 5 hops",
         {" 1  *  *  *", " 2  *  *  *", " 3  *  *  *", " 4  10.77.5.2  8.000 ms  8.000 ms",
          " 5  10.77.4.2  10.000 ms  10.000 ms"}},
        // One probe of two answered: a router spending its ration, not a silent one.
        {"a rate-limited router",
         {{"10.77.1.2", RouterDoes::Forward, 1, 1},
          {"10.77.2.2", RouterDoes::Forward},
          {"10.77.3.2", RouterDoes::StopForwarding}},
         TraceEnd::Silent,
         3,
         "no answer beyond hop 3 (10.77.3.2)",
         {" 1  10.77.1.2  2.000 ms  *  rate-limited", " 2  10.77.2.2  4.000 ms  4.000 ms",
          " 3  10.77.3.2  6.000 ms  6.000 ms", " 4  *  *  *", " 5  *  *  *", " 6  *  *  *"}},
    };
    for (const auto& c : cases) {
        TraceRig rig(c.routers);
        const PathTrace t = rig.run();
        EXPECT_EQ(t.end, c.end) << c.name;
        EXPECT_EQ(t.lastAnsweringHop, c.lastAnswering) << c.name;
        EXPECT_EQ(t.verdict, c.verdict) << c.name;
        EXPECT_EQ(hopLines(t), c.lines) << c.name;
        EXPECT_EQ(toString(t.target), Target) << c.name;
        // Every probe went through the pacer, and nothing is left in flight.
        EXPECT_EQ(static_cast<std::size_t>(rig.pacedSends), rig.path.sent().size()) << c.name;
        EXPECT_EQ(rig.path.inFlight(), 0) << c.name;
    }
}

TEST(EchoPathTracer, SendsTwoProbesAHopInTtlOrderAllInFlightAtOnce) {
    // Hops 100 ms apart: at 1,000 echoes a second every probe leaves before any answer.
    TraceRig rig(chain(RouterDoes::Forward, RouterDoes::Forward, RouterDoes::DropAll), 100);
    const PathTrace t = rig.run();
    EXPECT_EQ(t.verdict, "no answer beyond hop 2 (10.77.2.2)");
    // Sixty at once, then one retry for each silent hop the verdict shows.
    ASSERT_EQ(rig.path.sent().size(), 63u);
    const auto& sent = rig.path.sent();
    for (std::size_t i = 0; i < 60; ++i) {
        EXPECT_EQ(sent[i].ttl, i / 2 + 1) << i;
        EXPECT_EQ(sent[i].atMs - sent[0].atMs, turnMs(static_cast<std::int64_t>(i))) << "paced " << i;
    }
    for (std::size_t i = 60; i < 63; ++i) {
        EXPECT_EQ(sent[i].ttl, i - 57) << i;
        // A second after the hop's second probe timed out.
        EXPECT_GE(sent[i].atMs, sent[2 * (i - 58) + 1].atMs + TimeoutMs + 1000) << i;
    }
    // The silent hops cost one timeout and one retry, not one each.
    EXPECT_LT(rig.tookMs, 2 * static_cast<std::int64_t>(TimeoutMs) + 1000 + 100);
}

// A router out of time exceeded messages answers again a second later: its hop is asked
// once more before it is "*".
TEST(EchoPathTracer, AsksASilentHopAgainOnceAfterASecond) {
    auto routers = chain();
    routers[0].answerBudget = 0;
    routers[0].refillMs = 1000;
    TraceRig rig(routers);
    const PathTrace t = rig.run();
    EXPECT_EQ(t.verdict, "reached 10.77.4.2 in 4 hops");
    ASSERT_FALSE(t.hops.empty());
    EXPECT_EQ(traceHopLine(t.hops[0]), " 1  10.77.1.2  *  *  2.000 ms  rate-limited");
    std::vector<std::uint8_t> ttls;
    for (const auto& s : rig.path.sent()) ttls.push_back(s.ttl);
    EXPECT_EQ(std::count(ttls.begin(), ttls.end(), 1), 3);
}

TEST(EchoPathTracer, StopsSendingOnceTheTargetAnsweredAndEndsWithoutWaitingForTimeouts) {
    TraceRig rig(chain());
    // The first probe with TTL 4 is number 6 counted from 0. It leaves at 6 ms and is answered at
    // 14 ms, when about 15 probes have gone.
    const PathTrace t = rig.run();
    EXPECT_EQ(t.end, TraceEnd::Reached);
    // The target answers the 4th hop's first probe 8 ms after it left; by then a few
    // probes more have gone, never the whole 60.
    EXPECT_LT(rig.path.sent().size(), 20u);
    // Probes already sent past hop 4 may still be unanswered, and the result must not wait for
    // them.
    EXPECT_LT(rig.tookMs, static_cast<std::int64_t>(TimeoutMs));
}

TEST(EchoPathTracer, WaitsBehindTheMonitorsQueueOnceAndLeavesItsUnusedTurnsFree) {
    TraceRig rig(chain());
    // On the loop's clock, as the path notes its sends.
    const auto nowMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(rig.loop.now()).count();
    };
    std::vector<std::int64_t> monitorSentAt;
    const auto monitorSends = [&](int count) {
        for (int i = 0; i < count; ++i)
            rig.pacer.request([&] { monitorSentAt.push_back(nowMs()); });
    };
    const std::int64_t start = nowMs();
    monitorSends(100);
    std::optional<PathTrace> result;
    auto handle = rig.tracer.trace(IpAddress::v4(test::networkOrder(Target)),
                                   [&](const PathTrace& t) { result = t; });
    monitorSends(10);
    while (!result) rig.loop.advance(1);
    rig.loop.advance(100);
    EXPECT_EQ(result->verdict, "reached 10.77.4.2 in 4 hops");
    ASSERT_EQ(monitorSentAt.size(), 110u);
    ASSERT_FALSE(rig.path.sent().empty());
    // The first probe after the 100 queued before it, the trace's probes in a row.
    EXPECT_EQ(rig.path.sent().front().atMs - start, turnMs(100));
    const auto probes = static_cast<std::int64_t>(rig.path.sent().size());
    EXPECT_EQ(rig.path.sent().back().atMs - start, turnMs(100 + probes - 1));
    // The monitor's next echo takes the turn right after the last probe sent: the 60 -
    // probes turns the trace no longer needed cost nothing.
    EXPECT_EQ(monitorSentAt[100] - start, turnMs(100 + probes));
}

TEST(EchoPathTracer, ASpentRouterGivesStarsAndStillAVerdict) {
    auto routers = chain();
    routers[0].answerBudget = 6;  // a router's burst of time exceeded messages, never refilled
    TraceRig rig(routers);
    std::vector<std::string> firstHops;
    for (int i = 0; i < 5; ++i) {
        const PathTrace t = rig.run();
        EXPECT_EQ(t.verdict, "reached 10.77.4.2 in 4 hops") << i;
        ASSERT_FALSE(t.hops.empty());
        firstHops.push_back(traceHopLine(t.hops[0]));
    }
    EXPECT_EQ(firstHops[1], " 1  10.77.1.2  2.000 ms  2.000 ms");
    // Later traces wait for the router's turn; once one probe of a hop is answered the
    // second, which waited too, is not sent.
    EXPECT_EQ(firstHops[2], " 1  10.77.1.2  2.000 ms");
    EXPECT_EQ(firstHops[3], " 1  10.77.1.2  2.000 ms");
    EXPECT_EQ(firstHops[4], " 1  *  *  *");
}

// Sixteen traces at once through two routers that limit their time exceeded messages as
// the kernel does (a burst of six, then one a second) to a third that drops everything.
TEST(EchoPathTracer, EveryTraceOfAStormNamesTheLastHopThatAnswers) {
    auto routers = chain(RouterDoes::Forward, RouterDoes::Forward, RouterDoes::DropAll);
    for (int r : {0, 1}) {
        routers[r].answerBudget = 6;
        routers[r].refillMs = 1000;
    }
    TraceRig rig(routers);
    std::vector<std::optional<PathTrace>> results(16);
    std::vector<std::unique_ptr<TraceRun>> runs;
    for (auto& result : results)
        runs.push_back(rig.tracer.trace(IpAddress::v4(test::networkOrder(Target)),
                                        [&result](const PathTrace& t) { result = t; }));
    const auto allDone = [&] {
        return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
    };
    while (!allDone() && rig.loop.elapsedMs() < 120'000) rig.loop.advance(10);
    ASSERT_TRUE(allDone());
    for (const auto& result : results) {
        EXPECT_EQ(result->verdict, "no answer beyond hop 2 (10.77.2.2)");
        const auto lines = hopLines(*result);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].find("rate-limited"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1].find("rate-limited"), std::string::npos) << lines[1];
    }
    // Once a second to each router after the first two: 16 answers each take 14 s or more.
    EXPECT_GE(rig.loop.elapsedMs(), 14'000);
}

TEST(EchoPathTracer, FailsInWordsWhenNoProbeCanGo) {
    {
        TraceRig rig(chain());
        rig.path.failSends(ENETUNREACH);
        const PathTrace t = rig.run();
        EXPECT_EQ(t.end, TraceEnd::Failed);
        // The system's own text is looked up here, since its wording differs between platforms.
        EXPECT_EQ(t.verdict, std::string("Cannot send: ") + std::strerror(ENETUNREACH) + ".");
        // No probe left, so there are no hops to show, not even stars.
        EXPECT_TRUE(t.hops.empty());
    }
    {
        TraceRig rig(chain());
        rig.path.setUnavailable("Quorlan may not send ICMP echo requests on this system.");
        const PathTrace t = rig.run();
        EXPECT_EQ(t.end, TraceEnd::Failed);
        EXPECT_EQ(t.failure, "Quorlan may not send ICMP echo requests on this system.");
        // The reason is already a full sentence and becomes the verdict unchanged, without the
        // "Cannot send" lead used for a failed send.
        EXPECT_EQ(t.verdict, t.failure);
    }
}

TEST(EchoPathTracer, CancelledTraceNeverCallsBackAndLeavesNothingInFlight) {
    TraceRig rig(chain(RouterDoes::DropAll));
    int calls = 0;
    auto handle = rig.tracer.trace(IpAddress::v4(test::networkOrder(Target)),
                                   [&](const PathTrace&) { ++calls; });
    // Long enough for some probes to leave, and far too short for the timeout that would end this
    // trace.
    rig.loop.advance(5);
    EXPECT_GT(rig.path.inFlight(), 0);
    handle.reset();
    // Runs well past the 2,000 ms timeout, so a late callback would show up in `calls`.
    rig.loop.advance(5000);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(rig.path.inFlight(), 0);
    // Its queued turn at the pacer sent nothing after the cancel.
    const auto sentAtCancel = rig.path.sent().size();
    rig.loop.advance(100);
    EXPECT_EQ(rig.path.sent().size(), sentAtCancel);

    // A tracer that goes first ends its traces with it.
    auto tracer = std::make_unique<EchoPathTracer>(
        EchoPathTracer::Deps{rig.loop, rig.path, nullptr, [] { return 500u; }});
    auto orphan = tracer->trace(IpAddress::v4(test::networkOrder(Target)),
                                [&](const PathTrace&) { ++calls; });
    rig.loop.advance(3);
    // The tracer goes while its trace is in flight and the handle still exists, the reverse of the
    // usual order. Time then runs past its 500 ms timeout before the handle is dropped.
    tracer.reset();
    rig.loop.advance(2000);
    orphan.reset();
    EXPECT_EQ(calls, 0);
}

TEST(EchoPathTracer, NamesHopsInTheBackgroundWithinAShortTimeout) {
    TraceRig rig(chain());
    FakeNames names(rig.loop, {{"10.77.1.2", "r1.example"}, {"10.77.4.2", "target.example"}});
    // The tracer gets a plain pointer, so the resolver has to stay alive while traces use it.
    rig.tracer.setNameResolver(&names);
    PathTrace t = rig.run();
    ASSERT_EQ(t.hops.size(), 4u);
    EXPECT_EQ(t.hops[0].name, "r1.example");
    // The resolver answered that this address has no name.
    EXPECT_EQ(t.hops[1].name, "");
    EXPECT_EQ(t.hops[3].name, "target.example");
    EXPECT_EQ(traceHopLine(t.hops[0]), " 1  r1.example (10.77.1.2)  2.000 ms  2.000 ms");
    // Two probes a hop bring the same address twice, yet four hops cost four lookups, not eight.
    EXPECT_EQ(names.asked, 4) << "one lookup per address";
    EXPECT_EQ(names.lastTimeout, EchoPathTracer::NameTimeout);

    // A resolver that never answers holds the result only that long.
    FakeNames mute(rig.loop, {}, false);
    rig.tracer.setNameResolver(&mute);
    t = rig.run();
    EXPECT_EQ(t.verdict, "reached 10.77.4.2 in 4 hops");
    EXPECT_EQ(t.hops[0].name, "");
    EXPECT_GE(rig.tookMs, EchoPathTracer::NameTimeout.count());
    // The target answers within some 15 ms, so the 200 ms leaves ample room for the probing
    // itself.
    EXPECT_LT(rig.tookMs, EchoPathTracer::NameTimeout.count() + 200);
}

// Three silent hops, then a router that answers: the path goes on past them, and the
// names shown are waited for (within the lookups' timeout) while a hop's that never comes
// holds the result no longer.
TEST(EchoPathTracer, HopsBeyondASilentRunAreShownAndNamed) {
    TraceRig rig({{"10.77.1.2", RouterDoes::Forward},
                  {"10.77.2.2", RouterDoes::ForwardQuietly},
                  {"10.77.3.2", RouterDoes::ForwardQuietly},
                  {"10.77.5.2", RouterDoes::ForwardQuietly},
                  {"10.77.6.2", RouterDoes::Forward}});
    FakeNames names(rig.loop, {{"10.77.1.2", "r1.example"}, {"10.77.6.2", "r5.example"}}, true,
                    {Target});
    rig.tracer.setNameResolver(&names);
    const PathTrace t = rig.run();
    EXPECT_EQ(t.verdict, "reached 10.77.4.2 in 6 hops");
    ASSERT_EQ(t.hops.size(), 6u);
    EXPECT_EQ(t.hops[0].name, "r1.example");
    EXPECT_EQ(traceHopLine(t.hops[4]), " 5  r5.example (10.77.6.2)  10.000 ms  10.000 ms");
    EXPECT_EQ(t.lastAnsweringHop, 6);
    EXPECT_LT(rig.tookMs, 2 * TimeoutMs + 1000 + EchoPathTracer::NameTimeout.count() + 200);
}

}  // namespace
}  // namespace quorlan

namespace quorlan {
namespace {

// Started past hops known from another path, under a pace of the caller's own: nothing is
// sent below the first hop to probe, the known hops stand in the result as given, and
// every probe goes through the caller's pace, none through the tracer's.
TEST(EchoPathTracer, StartsPastKnownHopsUnderTheCallersPace) {
    TraceRig rig(chain());
    TraceHop known{1, IpAddress::v4(test::networkOrder("10.77.1.2")), "core.example", {{true, 1500}, {true, 1600}}, 11, 0};
    int ownPace = 0;
    std::optional<PathTrace> result;
    auto handle = rig.tracer.traceWithin(IpAddress::v4(test::networkOrder(Target)),
                                         {[&](std::function<bool()> send) {
                                              rig.loop.post([&ownPace, send] { ownPace += send() ? 1 : 0; });
                                          },
                                          {known}},
                                         [&](const PathTrace& t) { result = t; });
    for (int i = 0; i < 20'000 && !result; ++i) rig.loop.advance(1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->verdict, "reached 10.77.4.2 in 4 hops");
    EXPECT_EQ(hopLines(*result), (std::vector<std::string>{" 1  core.example (10.77.1.2)  1.500 ms  1.600 ms",
                                                           " 2  10.77.2.2  4.000 ms  4.000 ms",
                                                           " 3  10.77.3.2  6.000 ms  6.000 ms",
                                                           " 4  10.77.4.2  8.000 ms  8.000 ms"}));
    EXPECT_TRUE(std::none_of(rig.path.sent().begin(), rig.path.sent().end(),
                             [](const ScriptedPath::Sent& s) { return s.ttl == 1; }));
    EXPECT_EQ(ownPace, static_cast<int>(rig.path.sent().size()));
    EXPECT_EQ(rig.pacedSends, 0);
}

}  // namespace
}  // namespace quorlan
