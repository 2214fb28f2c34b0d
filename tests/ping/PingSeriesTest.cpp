/*
 * Runs whole ping series on a simulated clock and checks the lines, their times and the echoes
 * sent. The echo service, name resolver, view and timers are joined to the series through one
 * event loop, so time passes only when a test advances it. A test scripts the answers, sets the
 * edit text, starts the series and advances the loop before it reads the view. The ping timer
 * rests while an echo is in flight, which is why reply times add to the interval.
 */
#include "ping/PingSeries.h"

#include <gtest/gtest.h>

#include "state/WindowTimers.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakePingView.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

using namespace quorlan::test;

// Sets the delay and size alone; the other fields keep their defaults. The round trip shown then
// equals the delay, unless a test sets roundTripUs.
EchoStep reply(std::uint32_t afterMs, std::uint16_t dataSize) {
    EchoStep step;
    step.afterMs = afterMs;
    step.dataSize = dataSize;
    return step;
}

struct PingRig : ::testing::Test {
    // Order matters here: the loop is built first because the fakes and timers are made from it,
    // and the series last because it is given the others.
    SimEventLoop loop;
    ScriptedEchoService echo{loop};
    ProgramState state;
    WindowTimers timers{loop};
    FakePingView view;
    FakeNameResolver names{loop};
    PingSeries series{{state, *timers.pingTimer, view, echo, &names}};

    // Makes the view stamp its lines with simulated milliseconds, which the tests read as
    // resultTimes.
    PingRig() { view.now = [this] { return loop.elapsedMs(); }; }

    void type(const std::string& text) { view.text = text; }
    void pressEnter(char expectSwallowed = 0) {
        char key = PingSeries::EnterKey;
        // The key is passed by reference; the series swallows it by setting it to 0.
        series.addressKeyPressed(key);
        EXPECT_EQ(key, expectSwallowed);
    }
    // The five lines of a series and its summary.
    std::vector<std::string> series5(const std::string& line, const std::string& summary) {
        std::vector<std::string> lines(5, line);
        lines.push_back(summary);
        return lines;
    }
};

TEST_F(PingRig, FiveRepliesOneIntervalApartThenTheButtonComesBack) {
    echo.script("127.0.0.1", {reply(3, 32)});
    type("127.0.0.1");

    series.start();
    EXPECT_FALSE(view.buttonEnabled);
    EXPECT_EQ(timers.pingTimer->interval(), 1000u);
    // The first echo goes out at 1000 and is answered at 1003; the second goes out at 2003 and is
    // answered at 2006. The fifth ends at 5015, well inside the ten seconds.
    loop.advance(10'000);

    EXPECT_EQ(view.results, series5("Reply from 127.0.0.1: bytes=32 time=3ms TTL=64",
                                    "5 sent, 5 received, 0 % lost; round trip min/avg/max 3.00/3.00/3.00 ms"));
    // Each echo starts one interval after the previous one ended; the summary follows the fifth.
    EXPECT_EQ(view.resultTimes, (std::vector<std::int64_t>{1003, 2006, 3009, 4012, 5015, 5015}));
    EXPECT_TRUE(view.buttonEnabled);
    EXPECT_FALSE(timers.pingTimer->enabled());
    // The count stays at five after the end; a new start sets it back to 0.
    EXPECT_EQ(state.manualPingCount, 5);
    EXPECT_EQ(echo.sentTo("127.0.0.1"), 5);
    EXPECT_EQ(echo.sent()[0].timeoutMs, 2000u);
    EXPECT_EQ(view.history, std::vector<std::string>{"127.0.0.1"});
}

// Loopback replies: the lines keep the reply record's whole milliseconds, the summary
// shows the microseconds.
TEST_F(PingRig, AnIpv6AddressIsPingedAndItsReplyLinesNameItInFull) {
    // The reply record's four address bytes cannot hold it.
    echo.script("2001:db8::1", {reply(3, 32)});
    // Typed with capitals and a spare zero group, while the script and the expected lines use the
    // short lower-case form. The text must therefore be parsed and written anew before it is used.
    type("2001:DB8:0::1");
    series.start();
    loop.advance(10'000);
    EXPECT_EQ(view.results, series5("Reply from 2001:db8::1: bytes=32 time=3ms TTL=64",
                                    "5 sent, 5 received, 0 % lost; round trip min/avg/max 3.00/3.00/3.00 ms"));
    EXPECT_EQ(echo.sentTo("2001:db8::1"), 5);
}

TEST_F(PingRig, TheSummaryShowsWhatTheLinesRoundToZero) {
    EchoStep fast = reply(0, 32), slower = reply(0, 32);
    fast.roundTripUs = 18;
    slower.roundTripUs = 41;
    // Five echoes take the two steps in turn: 18, 41, 18, 41, 18 microseconds. Their mean is 27.2,
    // shown as 0.03 ms, although each line shows 0 ms.
    echo.script("127.0.0.1", {fast, slower});
    type("127.0.0.1");
    series.start();
    loop.advance(10'000);
    EXPECT_EQ(view.results, series5("Reply from 127.0.0.1: bytes=32 time=0ms TTL=64",
                                    "5 sent, 5 received, 0 % lost; round trip min/avg/max 0.02/0.03/0.04 ms"));
}

TEST_F(PingRig, FailuresBecomeTheirLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<EchoStep> script;
        bool unavailable;
        std::string line;
        std::string summary;
    };
    const Case cases[] = {
        {"a host name that does not resolve", "gateway.example.net", {}, false,
         "Cannot resolve gateway.example.net: name not found.", "0 sent, 0 received"},
        {"a part above 255", "10.0.0.256", {}, false, "10.0.0.256: invalid Address.", "0 sent, 0 received"},
        {"all ones", "255.255.255.255", {}, false, "255.255.255.255: invalid Address.", "0 sent, 0 received"},
        {"a silent host", "10.9.9.9", ScriptedEchoService::neverAnswers(), false, "10.9.9.9: not reachable.",
         "5 sent, 0 received, 100 % lost; 5 timed out after 2 s"},
        {"a short reply", "10.9.9.9", {reply(1, 16)}, false, "10.9.9.9: not reachable.",
         "5 sent, 0 received, 100 % lost; 5 reply with 16 data bytes instead of 32"},
        {"an ICMP error", "10.9.9.9", ScriptedEchoService::icmpError("10.0.0.254"), false,
         "10.9.9.9: not reachable.", "5 sent, 0 received, 100 % lost; 5 host unreachable (ICMP 3/1) from 10.0.0.254"},
        {"an ICMPv6 error", "2001:db8::9", ScriptedEchoService::icmpError("2001:db8::1"), false,
         "2001:db8::9: not reachable.",
         "5 sent, 0 received, 100 % lost; 5 address unreachable (ICMPv6 1/3) from 2001:db8::1"},
        {"a send error", "10.9.9.9", ScriptedEchoService::sendError(), false, "10.9.9.9: not reachable.",
         "5 sent, 0 received, 100 % lost; 5 send failed: Network is unreachable"},
        {"no echo socket", "10.9.9.9", {}, true, "Can't create ICMP handle.  Check Winsock paramters.",
         "0 sent, 0 received"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These locals hide the fixture's members of the same names, so each case starts with its
        // own clock, counters and view.
        SimEventLoop loop;
        ScriptedEchoService echo{loop};
        if (!c.script.empty()) echo.script(c.text, c.script);
        if (c.unavailable) echo.setUnavailable("no ICMP socket");
        ProgramState state;
        WindowTimers timers{loop};
        FakePingView view;
        view.now = [&loop] { return loop.elapsedMs(); };
        FakeNameResolver names{loop};
        PingSeries series{{state, *timers.pingTimer, view, echo, &names}};
        view.text = c.text;

        series.start();
        // The slowest case is the silent host: five times one second of pause and two of timeout,
        // 15 seconds in all.
        loop.advance(30'000);

        EXPECT_EQ(view.results, series5(c.line, c.summary));
        EXPECT_TRUE(view.buttonEnabled);
        // Confirms the "0 sent" of the summary at the echo service itself.
        if (c.script.empty()) {
            EXPECT_TRUE(echo.sent().empty());
        }
    }
}

TEST_F(PingRig, InvalidAndUnresolvedLinesComeOncePerSecond) {
    for (const char* text : {"gateway_example", "gateway.example.net"}) {
        SCOPED_TRACE(text);
        // The clock runs on between the two texts, so the second series begins at 6000 and its
        // times are measured from there.
        const std::int64_t begin = loop.elapsedMs();
        type(text);
        series.start();
        loop.advance(6000);
        std::vector<std::int64_t> times;
        for (auto t : view.resultTimes) times.push_back(t - begin);
        // No echo runs, so nothing is added to the interval. The summary comes at the same moment
        // as the fifth line.
        EXPECT_EQ(times, (std::vector<std::int64_t>{1000, 2000, 3000, 4000, 5000, 5000}));
    }
}

// A name is looked up once a series and announced before its first echo; an address
// text needs no lookup; a failing resolver's words end each of the five lines.
TEST_F(PingRig, NamesAreResolvedAndAnnouncedOnce) {
    Resolution gw;
    gw.status = Resolution::Status::Found;
    // The lowest byte is the first part of the address: 0x0a is the 10.
    gw.addresses = {IpAddress::v4(0x0909090a)};  // 10.9.9.9
    names.answer("gw.example", gw);
    Resolution broken;
    // The status keeps its default; this text is what must show up after the name in each line.
    broken.reason = "no DNS server answered in time";
    names.answer("broken.example", broken);
    echo.script("10.9.9.9", ScriptedEchoService::answers());

    type("gw.example");
    series.start();
    loop.advance(10'000);
    // One announcement, five replies and the summary.
    ASSERT_EQ(view.results.size(), 7u);
    EXPECT_EQ(view.results[0], "Pinging gw.example [10.9.9.9]");
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(view.results[i], "Reply from 10.9.9.9: bytes=32 time=1ms TTL=64");
    EXPECT_EQ(view.results[6].rfind("5 sent, 5 received, 0 % lost", 0), 0u) << view.results[6];
    EXPECT_EQ(names.asked(), std::vector<std::string>{"gw.example"});

    type("broken.example");
    series.start();
    loop.advance(10'000);
    EXPECT_EQ(view.results, series5("Cannot resolve broken.example: no DNS server answered in time.",
                                    "0 sent, 0 received"));
    // The list of sent echoes runs on across series, so these five are still those of gw.example.
    EXPECT_EQ(echo.sent().size(), 5u) << "nothing sent to a name without address";

    type("::1");
    series.start();
    // No answer is scripted for ::1, so the checks below look at the number of lines and the
    // lookups, not at the result of the echoes.
    loop.advance(20'000);
    EXPECT_EQ(view.results.size(), 6u);
    EXPECT_EQ(names.asked().size(), 2u) << "an IPv6 text is no name";
    EXPECT_EQ(view.results[0].find("Pinging"), std::string::npos);
}

TEST_F(PingRig, EachEchoReadsTheEditTextOfItsMoment) {
    echo.script("10.0.0.1", ScriptedEchoService::neverAnswers());
    echo.script("10.0.0.2", ScriptedEchoService::neverAnswers());
    type("10.0.0.1");
    series.start();
    loop.advance(1500);  // the first echo is in flight
    type("10.0.0.2");    // its failure line names the text of the moment it is written
    loop.advance(2000);
    loop.advance(1000);  // the second echo starts and pings the new text
    // The time is 4500. The first echo timed out at 3000, under the second address; the next one
    // left at 4000 for 10.0.0.2. It times out at 6000 with the text now empty, and the remaining
    // three turns find no address to ping.
    type("");
    loop.advance(20'000);

    EXPECT_EQ(view.results, (std::vector<std::string>{"10.0.0.2: not reachable.", ": not reachable.",
                                                      ": invalid Address.", ": invalid Address.",
                                                      ": invalid Address.",
                                                      "2 sent, 0 received, 100 % lost; 2 timed out after 2 s"}));
    EXPECT_EQ(echo.sentTo("10.0.0.1"), 1);
    EXPECT_EQ(echo.sentTo("10.0.0.2"), 1);
    // The history takes the text at the start of the series, not the later edits.
    EXPECT_EQ(view.history, std::vector<std::string>{"10.0.0.1"});
}

TEST_F(PingRig, AnEmptyEditTextDoesNothingButEnterIsStillSwallowed) {
    view.results = {"old line"};
    view.history = {"A"};
    type("");
    // A start that went ahead would clear the old line and disable the button, so both are checked
    // below.
    series.start();
    pressEnter();

    EXPECT_EQ(view.results, std::vector<std::string>{"old line"});
    EXPECT_EQ(view.history, std::vector<std::string>{"A"});
    EXPECT_TRUE(view.buttonEnabled);
    EXPECT_FALSE(timers.pingTimer->enabled());
}

TEST_F(PingRig, OtherKeysPassUnchanged) {
    type("10.0.0.1");
    // Line feed is among these, so it is not taken for Enter.
    for (char key : {'1', '.', ' ', '\t', '\x1b', '\n'}) {
        // A copy, because the call may change its argument and the original is needed for the
        // comparison.
        char k = key;
        series.addressKeyPressed(k);
        EXPECT_EQ(k, key);
    }
    EXPECT_FALSE(timers.pingTimer->enabled());
}

TEST_F(PingRig, EnterBetweenEchoesRestartsAndKeepsTheRunningCountdown) {
    echo.script("10.0.0.1", ScriptedEchoService::answers(2));
    type("10.0.0.1");
    series.start();
    loop.advance(2500);  // two echoes done; the third is due at 3004
    ASSERT_EQ(view.results.size(), 2u);

    type("10.0.0.2");
    echo.script("10.0.0.2", ScriptedEchoService::answers(2));
    pressEnter();  // the button is disabled; Enter still starts a series
    EXPECT_TRUE(view.results.empty());
    EXPECT_EQ(state.manualPingCount, 0);
    loop.advance(10'000);

    // The summary counts the new series alone.
    EXPECT_EQ(view.results, series5("Reply from 10.0.0.2: bytes=32 time=2ms TTL=64",
                                    "5 sent, 5 received, 0 % lost; round trip min/avg/max 2.00/2.00/2.00 ms"));
    // The countdown that was already running fires at 3004 and the reply takes 2 ms. A countdown
    // begun anew at 2500 would have given 3502.
    EXPECT_EQ(view.resultTimes.front(), 3006);
    EXPECT_EQ(view.history, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_TRUE(view.buttonEnabled);
}

TEST_F(PingRig, ARestartDuringAnEchoCancelsItSoNoLineComesOutOfTurn) {
    echo.script("10.0.0.1", {reply(1500, 32)});
    echo.script("10.0.0.2", ScriptedEchoService::answers(5));
    type("10.0.0.1");
    series.start();
    loop.advance(1200);  // the first echo waits for its reply
    ASSERT_EQ(echo.inFlight(), 1);

    type("10.0.0.2");
    pressEnter();
    loop.advance(20'000);

    EXPECT_EQ(echo.cancelled(), 1);
    EXPECT_EQ(view.results, series5("Reply from 10.0.0.2: bytes=32 time=5ms TTL=64",
                                    "5 sent, 5 received, 0 % lost; round trip min/avg/max 5.00/5.00/5.00 ms"));
    // The restart found pingTimer off (it rests while an echo runs): a full interval follows.
    EXPECT_EQ(view.resultTimes.front(), 2205);
    EXPECT_EQ(echo.sentTo("10.0.0.2"), 5);
}

TEST_F(PingRig, ClosingDuringAnEchoCancelsItAndStopsThePace) {
    echo.script("10.0.0.1", ScriptedEchoService::neverAnswers());
    type("10.0.0.1");
    series.start();
    loop.advance(1500);
    // The echo left at 1000 and would time out at 3000. The long advance afterwards would bring
    // out a late line or a further echo.
    series.shutdown();
    loop.advance(20'000);

    EXPECT_TRUE(view.results.empty());
    EXPECT_EQ(echo.cancelled(), 1);
    // Neither the pace nor a timeout may stay armed after the shutdown.
    EXPECT_EQ(loop.armedTimers(), 0);
}

TEST_F(PingRig, NoEchoGoesOutOnceTheReplyBufferIsReleased) {
    echo.script("127.0.0.1", ScriptedEchoService::answers());
    state.pingReplyBuffer.reset();  // the window has closed
    type("127.0.0.1");
    series.start();
    loop.advance(6000);

    EXPECT_EQ(echo.sentTo("127.0.0.1"), 0);
    // The series stays wholly silent in this state: no failure line and no summary either.
    EXPECT_TRUE(view.results.empty());
}

}  // namespace
}  // namespace quorlan
