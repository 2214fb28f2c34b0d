/*
 * Checks the route trace of the ping page on a simulated clock. PingTrace takes the view's text,
 * resolves it if it is a name, lets EchoPathTracer probe a scripted chain of routers and writes
 * the heading, hops and verdict to the view. What start() does at once can be seen before the loop
 * is advanced; answers and lookups need the advance.
 */
#include <gtest/gtest.h>

#include "net/EchoPathTracer.h"
#include "ping/PingTrace.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakePingView.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/ScriptedPath.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

using namespace quorlan::test;

// The page's trace over a scripted path of two routers to 10.9.9.9, its probes at once.
struct PingTraceRig : ::testing::Test {
    // The members build on one another from top to bottom: loop, path, tracer and, last, the trace
    // that is given the tracer and the view.
    SimEventLoop loop;
    ScriptedPath path{
        loop, "10.9.9.9", {{"10.0.1.2", RouterDoes::Forward}, {"10.0.2.2", RouterDoes::Forward}}};
    EchoPathTracer tracer{{loop, path, nullptr, [] { return 1000u; }}};
    FakePingView view;
    ProgramState state;
    FakeNameResolver names{loop};
    PingTrace trace{{view, tracer, state, &names}};

    void traceTo(const std::string& text) {
        view.text = text;
        trace.start();
    }
};

TEST_F(PingTraceRig, PrintsTheHopsThenTheVerdictWhenTheTraceEnds) {
    view.results = {"an old line"};
    traceTo("10.9.9.9");
    // The old line is gone and the heading is there before any time has passed; the hops are still
    // to come.
    EXPECT_EQ(view.results,
              (std::vector<std::string>{"Tracing the path to 10.9.9.9, 30 hops at most:"}));
    EXPECT_TRUE(trace.running());
    EXPECT_EQ(view.history, (std::vector<std::string>{"10.9.9.9"}));
    loop.advance(100);
    // Each further hop adds 2 ms to the round trip, hence 2, 4 and 6. Two probes per hop give the
    // two times in a line.
    EXPECT_EQ(view.results,
              (std::vector<std::string>{
                  "Tracing the path to 10.9.9.9, 30 hops at most:",
                  " 1  10.0.1.2  2.000 ms  2.000 ms", " 2  10.0.2.2  4.000 ms  4.000 ms",
                  " 3  10.9.9.9  6.000 ms  6.000 ms", "reached 10.9.9.9 in 3 hops"}));
    EXPECT_FALSE(trace.running());
}

TEST(PingTrace, TracesAnIpv6AddressToo) {
    SimEventLoop loop;
    ScriptedPath path{loop,
                      "fd00:9::9",
                      {{"fd00:1::2", RouterDoes::Forward}, {"fd00:2::2", RouterDoes::Reject, 3}}};
    EchoPathTracer tracer{{loop, path, nullptr, [] { return 1000u; }}};
    FakePingView view;
    ProgramState state;
    // Built without a name resolver, as an address text needs none.
    PingTrace trace{{view, tracer, state}};
    view.text = "fd00:9::9";
    trace.start();
    loop.advance(100);
    // The second router appears twice. At hop 2 the probe expires there; at hop 3 the probe gets
    // no further than the same router, which rejects it. The time therefore stays at 4 ms instead
    // of rising to 6.
    EXPECT_EQ(view.results,
              (std::vector<std::string>{"Tracing the path to fd00:9::9, 30 hops at most:",
                                        " 1  fd00:1::2  2.000 ms  2.000 ms",
                                        " 2  fd00:2::2  4.000 ms  4.000 ms",
                                        " 3  fd00:2::2  4.000 ms  4.000 ms  address unreachable",
                                        "hop 3 (fd00:2::2) says address unreachable"}));
}

TEST_F(PingTraceRig, ANameIsLookedUpInTheBackgroundFirst) {
    Resolution found;
    found.status = Resolution::Status::Found;
    found.addresses = {IpAddress::v4(networkOrder("10.9.9.9"))};
    names.answer("far.example", found);
    Resolution missing;
    missing.status = Resolution::Status::NotFound;
    missing.reason = "no such name";
    names.answer("gone.example", missing);

    traceTo("far.example");
    EXPECT_TRUE(view.results.empty()) << "nothing before the answer";
    loop.advance(100);
    // The heading, three hops and the verdict.
    ASSERT_EQ(view.results.size(), 5u);
    EXPECT_EQ(view.results.front(), "Tracing the path to far.example [10.9.9.9], 30 hops at most:");
    EXPECT_EQ(view.results.back(), "reached 10.9.9.9 in 3 hops");

    traceTo("gone.example");
    loop.advance(100);
    EXPECT_EQ(view.results,
              (std::vector<std::string>{"Cannot resolve gone.example: no such name."}));
    EXPECT_FALSE(trace.running());
    EXPECT_EQ(names.asked(), (std::vector<std::string>{"far.example", "gone.example"}));

    // A trace that starts while a lookup waits ends it unheard.
    names.hold();
    traceTo("far.example");
    traceTo("10.9.9.9");
    names.release();
    loop.advance(100);
    // Had the late answer been heard, the heading would name far.example with the address in
    // brackets.
    EXPECT_EQ(view.results.front(), "Tracing the path to 10.9.9.9, 30 hops at most:");
    EXPECT_EQ(view.results.size(), 5u);
}

TEST_F(PingTraceRig, TextThatIsNoAddressOrNothingSendsNoProbe) {
    traceTo("not an address");
    // Refused at once, without the loop moving, and still entered in the history.
    EXPECT_EQ(view.results, (std::vector<std::string>{"not an address: invalid Address."}));
    EXPECT_EQ(view.history, (std::vector<std::string>{"not an address"}));

    view.results = {"kept"};
    traceTo("");
    loop.advance(100);
    EXPECT_EQ(view.results, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(view.history.size(), 1u);
    // Covers both texts, as the path keeps its list of probes for the whole test.
    EXPECT_TRUE(path.sent().empty());
}

TEST_F(PingTraceRig, ANewTraceOrACancelEndsTheOneRunning) {
    traceTo("10.9.9.9");
    // The first reply takes 2 ms, so after 1 ms the trace is still waiting for it.
    loop.advance(1);
    // The old trace must end even though this text starts no new one; otherwise its hops would
    // follow the error line.
    traceTo("not an address");
    loop.advance(100);
    EXPECT_EQ(view.results, (std::vector<std::string>{"not an address: invalid Address."}));

    traceTo("10.9.9.9");
    loop.advance(1);
    trace.cancel();
    // Stands for what another user of the view writes next; a hop line arriving late would show up
    // beside it.
    view.results = {"a ping's line"};
    loop.advance(100);
    EXPECT_EQ(view.results, (std::vector<std::string>{"a ping's line"}));
    EXPECT_FALSE(trace.running());
    // The cancel also withdraws the probes still under way, not just their output.
    EXPECT_EQ(path.inFlight(), 0);
}

}  // namespace
}  // namespace quorlan
