#include <gtest/gtest.h>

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
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    };
    test::SimEventLoop& loop_;
    std::map<std::string, std::string> names_;
    bool answers_;
    std::set<std::string> mute_;  // addresses whose lookups never answer
};

// A tracer over a scripted path, its probes through a pacer at the monitor's rate.
struct TraceRig {
    explicit TraceRig(std::vector<ScriptedRouter> routers, std::uint32_t hopMs = 1)
        : path(loop, Target, std::move(routers), hopMs),
          pacer(loop, 1000),
          tracer({loop, path,
                  [this](std::function<bool()> send) {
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
         {" 1  10.77.1.2  2.000 ms  2.000 ms", " 2  10.77.2.2  4.000 ms  4.000 ms", " 3  *  *",
          " 4  *  *", " 5  *  *"}},
        {"router 3 stops forwarding",
         chain(RouterDoes::Forward, RouterDoes::Forward, RouterDoes::StopForwarding),
         TraceEnd::Silent,
         3,
         "no answer beyond hop 3 (10.77.3.2)",
         {" 1  10.77.1.2  2.000 ms  2.000 ms", " 2  10.77.2.2  4.000 ms  4.000 ms",
          " 3  10.77.3.2  6.000 ms  6.000 ms", " 4  *  *", " 5  *  *", " 6  *  *"}},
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
         {" 1  10.77.1.2  2.000 ms  2.000 ms", " 2  *  *", " 3  10.77.3.2  6.000 ms  6.000 ms",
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
         {" 1  *  *", " 2  *  *", " 3  10.77.3.2  6.000 ms  6.000 ms", " 4  *  *",
          " 5  10.77.4.2  10.000 ms  10.000 ms"}},
        {"nothing answers",
         chain(RouterDoes::DropAll),
         TraceEnd::Silent,
         0,
         "no hop answered",
         {" 1  *  *", " 2  *  *", " 3  *  *"}},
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
    ASSERT_EQ(rig.path.sent().size(), 60u);
    for (std::size_t i = 0; i < rig.path.sent().size(); ++i) {
        EXPECT_EQ(rig.path.sent()[i].ttl, i / 2 + 1) << i;
        EXPECT_EQ(rig.path.sent()[i].atMs - rig.path.sent()[0].atMs, turnMs(static_cast<std::int64_t>(i)))
            << "paced " << i;
    }
    // The silent hops cost one timeout, not one each.
    EXPECT_LT(rig.tookMs, 2 * static_cast<std::int64_t>(TimeoutMs));
}

TEST(EchoPathTracer, StopsSendingOnceTheTargetAnsweredAndEndsWithoutWaitingForTimeouts) {
    TraceRig rig(chain());
    const PathTrace t = rig.run();
    EXPECT_EQ(t.end, TraceEnd::Reached);
    // The target answers the 4th hop's first probe 8 ms after it left; by then a few
    // probes more have gone, never the whole 60.
    EXPECT_LT(rig.path.sent().size(), 20u);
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

TEST(EchoPathTracer, RateLimitedRouterGivesStarsAndStillAVerdict) {
    auto routers = chain();
    routers[0].answerBudget = 6;  // a router's burst of time exceeded messages
    TraceRig rig(routers);
    std::vector<std::string> firstHops;
    for (int i = 0; i < 4; ++i) {
        const PathTrace t = rig.run();
        EXPECT_EQ(t.verdict, "reached 10.77.4.2 in 4 hops") << i;
        ASSERT_FALSE(t.hops.empty());
        firstHops.push_back(traceHopLine(t.hops[0]));
    }
    EXPECT_EQ(firstHops[2], " 1  10.77.1.2  2.000 ms  2.000 ms");
    EXPECT_EQ(firstHops[3], " 1  *  *");
}

TEST(EchoPathTracer, FailsInWordsWhenNoProbeCanGo) {
    {
        TraceRig rig(chain());
        rig.path.failSends(ENETUNREACH);
        const PathTrace t = rig.run();
        EXPECT_EQ(t.end, TraceEnd::Failed);
        EXPECT_EQ(t.verdict, std::string("Cannot send: ") + std::strerror(ENETUNREACH) + ".");
        EXPECT_TRUE(t.hops.empty());
    }
    {
        TraceRig rig(chain());
        rig.path.setUnavailable("Quorlan may not send ICMP echo requests on this system.");
        const PathTrace t = rig.run();
        EXPECT_EQ(t.end, TraceEnd::Failed);
        EXPECT_EQ(t.failure, "Quorlan may not send ICMP echo requests on this system.");
        EXPECT_EQ(t.verdict, t.failure);
    }
}

TEST(EchoPathTracer, CancelledTraceNeverCallsBackAndLeavesNothingInFlight) {
    TraceRig rig(chain(RouterDoes::DropAll));
    int calls = 0;
    auto handle = rig.tracer.trace(IpAddress::v4(test::networkOrder(Target)),
                                   [&](const PathTrace&) { ++calls; });
    rig.loop.advance(5);
    EXPECT_GT(rig.path.inFlight(), 0);
    handle.reset();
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
    tracer.reset();
    rig.loop.advance(2000);
    orphan.reset();
    EXPECT_EQ(calls, 0);
}

TEST(EchoPathTracer, NamesHopsInTheBackgroundWithinAShortTimeout) {
    TraceRig rig(chain());
    FakeNames names(rig.loop, {{"10.77.1.2", "r1.example"}, {"10.77.4.2", "target.example"}});
    rig.tracer.setNameResolver(&names);
    PathTrace t = rig.run();
    ASSERT_EQ(t.hops.size(), 4u);
    EXPECT_EQ(t.hops[0].name, "r1.example");
    EXPECT_EQ(t.hops[1].name, "");
    EXPECT_EQ(t.hops[3].name, "target.example");
    EXPECT_EQ(traceHopLine(t.hops[0]), " 1  r1.example (10.77.1.2)  2.000 ms  2.000 ms");
    EXPECT_EQ(names.asked, 4) << "one lookup per address";
    EXPECT_EQ(names.lastTimeout, EchoPathTracer::NameTimeout);

    // A resolver that never answers holds the result only that long.
    FakeNames mute(rig.loop, {}, false);
    rig.tracer.setNameResolver(&mute);
    t = rig.run();
    EXPECT_EQ(t.verdict, "reached 10.77.4.2 in 4 hops");
    EXPECT_EQ(t.hops[0].name, "");
    EXPECT_GE(rig.tookMs, EchoPathTracer::NameTimeout.count());
    EXPECT_LT(rig.tookMs, EchoPathTracer::NameTimeout.count() + 200);
}

// Three silent hops end the path at hop 4; a router beyond them answers all the same, and
// its name (which never comes) is not waited for.
TEST(EchoPathTracer, ANameBeyondTheEndHoldsNothing) {
    TraceRig rig({{"10.77.1.2", RouterDoes::Forward},
                  {"10.77.2.2", RouterDoes::ForwardQuietly},
                  {"10.77.3.2", RouterDoes::ForwardQuietly},
                  {"10.77.5.2", RouterDoes::ForwardQuietly},
                  {"10.77.6.2", RouterDoes::Forward}});
    FakeNames names(rig.loop, {{"10.77.1.2", "r1.example"}}, true, {"10.77.6.2", Target});
    rig.tracer.setNameResolver(&names);
    const PathTrace t = rig.run();
    EXPECT_EQ(t.verdict, "no answer beyond hop 1 (10.77.1.2)");
    ASSERT_EQ(t.hops.size(), 4u);
    EXPECT_EQ(t.hops[0].name, "r1.example");
    EXPECT_GT(names.asked, 1) << "the hop beyond was answered and looked up";
    EXPECT_LT(rig.tookMs, TimeoutMs + 200) << "the result waited for a name it does not show";
}

}  // namespace
}  // namespace quorlan
