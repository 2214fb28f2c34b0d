/*
 * Runs single echo exchanges against a scripted service on a simulated loop and checks the
 * outcome, the reply buffer and the echoes sent. A refused address or an unopened socket is
 * reported before start returns, while a sent echo is answered on a later loop turn, so those
 * cases advance the loop first. Starting again, cancelling or destroying the runner must leave the
 * abandoned callback uncalled. The last cases go through the probe, which takes its timeout and
 * buffer from the shared program state.
 */
#include "monitor/EchoProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

using test::EchoStep;
using test::ScriptedEchoService;
using test::SimEventLoop;

// Members are built in this order and destroyed in reverse. The service needs the loop, buffer
// points into state, and runner is given the service, a payload and buffer, so moving runner up
// would hand it a pointer that is not yet set.
struct RunnerRig {
    SimEventLoop loop;
    ScriptedEchoService echo{loop};
    ProgramState state;
    std::uint8_t* buffer = state.pingReplyBuffer.get();
    EchoExchangeRunner runner{echo, state.echoPayload[1], buffer};
    std::optional<ExchangeOutcome> outcome;

    RunnerRig() { std::fill_n(buffer, ProgramState::ReplyBufferSize, std::uint8_t{'x'}); }

    // The outcome stays empty until the callback runs, so has_value right after start tells a
    // report made inside the call from one that needs the loop.
    void start(const std::string& address, std::int16_t timeout = 2) {
        runner.start(address, timeout, [this](const ExchangeOutcome& o) { outcome = o; });
    }
    bool bufferUntouched() const {
        return std::all_of(buffer, buffer + ProgramState::ReplyBufferSize,
                           [](std::uint8_t b) { return b == 'x'; });
    }
};

TEST(EchoExchangeRunner, RefusesTextInetAddrRejectsAtOnceWithoutTraffic) {
    for (const char* text : {"", "gateway.example.net", "255.255.255.255", "10.0.0.256",
                             "10.0.0.1.5", "-1"}) {
        SCOPED_TRACE(text);
        RunnerRig rig;
        rig.start(text);
        ASSERT_TRUE(rig.outcome.has_value()) << "must be reported before start returns";
        EXPECT_FALSE(rig.outcome->addressAccepted);
        EXPECT_FALSE(rig.outcome->valid());
        EXPECT_TRUE(rig.echo.sent().empty());
        EXPECT_FALSE(rig.runner.busy());
        EXPECT_TRUE(rig.bufferUntouched());
    }
}

// The address passes but the handle does not open, which keeps this failure apart from a refused
// address. The buffer must not be blanked before the socket is known to be there.
TEST(EchoExchangeRunner, NoEchoSocketIsReportedAtOnce) {
    RunnerRig rig;
    rig.echo.setUnavailable("no permission for ICMP sockets");
    rig.start("127.0.0.1");
    ASSERT_TRUE(rig.outcome.has_value());
    EXPECT_TRUE(rig.outcome->addressAccepted);
    EXPECT_FALSE(rig.outcome->handleOpened);
    EXPECT_FALSE(rig.outcome->valid());
    EXPECT_FALSE(rig.runner.busy());
    EXPECT_TRUE(rig.bufferUntouched());
}

// Seconds are multiplied by 1000 and negative values become 0. The top case, 32767 s, gives
// 32,767,000 ms, which does not fit 16 bits, so the product has to be formed in a wider type.
TEST(EchoExchangeRunner, SendsOwnCopyOfThePayloadWithTheTimeoutInMilliseconds) {
    struct Case {
        std::int16_t seconds;
        std::uint32_t ms;
    };
    for (Case c : {Case{2, 2000}, Case{0, 0}, Case{-3, 0}, Case{60, 60000},
                   Case{32767, 32767000}, Case{-32768, 0}}) {
        SCOPED_TRACE(c.seconds);
        RunnerRig rig;
        rig.start("127.0.0.1", c.seconds);
        ASSERT_EQ(rig.echo.sent().size(), 1u);
        const auto& sent = rig.echo.sent()[0];
        EXPECT_EQ(sent.address, "127.0.0.1");
        EXPECT_EQ(sent.timeoutMs, c.ms);
        const auto& p = rig.state.echoPayload[1];
        EXPECT_EQ(sent.payload, std::vector<std::uint8_t>(p.begin(), p.end()));
        EXPECT_EQ(sent.payload.size(), 32u);
        EXPECT_EQ(sent.payload.back(), 0);
    }
}

TEST(EchoExchangeRunner, WritesTheReplyRecordIntoTheBufferAndReadsItBack) {
    RunnerRig rig;
    EchoStep step;
    step.afterMs = 7;
    step.ttl = 61;
    step.status = 0x01020304;
    step.from = "127.0.0.9";
    rig.echo.script("127.0.0.2", {step});
    rig.start("127.0.0.2");

    EXPECT_FALSE(rig.outcome.has_value()) << "a sent echo answers on a later turn";
    EXPECT_TRUE(rig.runner.busy());
    EXPECT_TRUE(std::all_of(rig.buffer, rig.buffer + ProgramState::ReplyBufferSize,
                            [](std::uint8_t b) { return b == ' '; }));

    rig.loop.advance(7);
    ASSERT_TRUE(rig.outcome.has_value());
    EXPECT_FALSE(rig.runner.busy());
    const ExchangeOutcome& o = *rig.outcome;
    EXPECT_EQ(o.replyCount, 1u);
    EXPECT_TRUE(o.valid());
    EXPECT_EQ(test::dotted(o.firstReply.address), "127.0.0.9");
    EXPECT_EQ(o.firstReply.roundTripMs, 7u);
    EXPECT_EQ(o.firstReply.dataSize, 32);
    EXPECT_EQ(o.firstReply.ttl, 61);

    // The record holds the address at byte 0, status at 4, round trip at 8, data size at 12 and
    // ttl at 20. The address is in network order, the numbers in the machine's own; memcpy reads
    // them without relying on alignment.
    const std::uint8_t* b = rig.buffer;
    const std::uint8_t address[4] = {127, 0, 0, 9};  // network order
    EXPECT_EQ(std::memcmp(b, address, 4), 0);
    std::uint32_t status = 0, rtt = 0;
    std::uint16_t size = 0;
    std::memcpy(&status, b + 4, 4);
    std::memcpy(&rtt, b + 8, 4);
    std::memcpy(&size, b + 12, 2);
    EXPECT_EQ(status, 0x01020304u);
    EXPECT_EQ(rtt, 7u);
    EXPECT_EQ(size, 32);
    EXPECT_EQ(b[20], 61);
    EXPECT_TRUE(std::all_of(b + 32, b + ProgramState::ReplyBufferSize,
                            [](std::uint8_t c) { return c == ' '; }))
        << "only the first record is written";
}

// Validity needs a counted reply with exactly 32 data bytes. Status 11010 still passes, 16 and 64
// bytes fail although replyCount is 1, and an ICMP error quoting 32 bytes fails because it counts
// as no reply.
TEST(EchoExchangeRunner, ValidityTakesAReplyWithThirtyTwoDataBytesWhateverItsStatus) {
    auto step = [](EchoOutcome outcome, std::uint16_t size, std::uint32_t status) {
        EchoStep s;
        s.outcome = outcome;
        s.dataSize = size;
        s.status = status;
        return std::vector<EchoStep>{s};
    };
    struct Case {
        const char* name;
        std::vector<EchoStep> script;
        std::uint32_t replies;
        bool valid;
    };
    const Case cases[] = {
        {"reply", step(EchoOutcome::Reply, 32, 0), 1, true},
        {"reply with an odd status", step(EchoOutcome::Reply, 32, 11010), 1, true},
        {"short reply", step(EchoOutcome::Reply, 16, 0), 1, false},
        {"long reply", step(EchoOutcome::Reply, 64, 0), 1, false},
        {"timeout", ScriptedEchoService::neverAnswers(), 0, false},
        {"icmp error", ScriptedEchoService::icmpError("127.0.0.254"), 0, false},
        {"icmp error quoting 32 bytes", step(EchoOutcome::IcmpError, 32, 11003), 0, false},
        {"send error", ScriptedEchoService::sendError(), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerRig rig;
        rig.echo.script("127.0.0.3", c.script);
        rig.start("127.0.0.3");
        rig.loop.advance(2000);
        ASSERT_TRUE(rig.outcome.has_value());
        EXPECT_TRUE(rig.outcome->addressAccepted);
        EXPECT_TRUE(rig.outcome->handleOpened);
        EXPECT_EQ(rig.outcome->replyCount, c.replies);
        EXPECT_EQ(rig.outcome->valid(), c.valid);
    }
}

TEST(EchoExchangeRunner, SilentHostIsReportedAtTheTimeoutAndNotBefore) {
    RunnerRig rig;
    rig.start("127.0.0.4", 3);
    rig.loop.advance(2999);
    EXPECT_FALSE(rig.outcome.has_value());
    rig.loop.advance(1);
    ASSERT_TRUE(rig.outcome.has_value());
    EXPECT_EQ(rig.outcome->replyCount, 0u);
}

// The host would answer after 1 ms, but the deadline of 0 ms is already due, so runReady alone
// must end the exchange as a failure.
TEST(EchoExchangeRunner, ZeroTimeoutStillEndsTheExchange) {
    RunnerRig rig;
    rig.echo.script("127.0.0.5", ScriptedEchoService::answers(1));
    rig.start("127.0.0.5", 0);
    rig.loop.runReady();
    ASSERT_TRUE(rig.outcome.has_value());
    EXPECT_FALSE(rig.outcome->valid());
}

// The first exchange would answer at 50 ms and the second, started at 10 ms, at 60. The loop goes
// on to 110, past both, so firstCalls at 0 means the first callback is gone and not merely late.
TEST(EchoExchangeRunner, StartingAgainCancelsTheExchangeInFlight) {
    RunnerRig rig;
    rig.echo.script("127.0.0.6", ScriptedEchoService::answers(50));
    int firstCalls = 0;
    rig.runner.start("127.0.0.6", 2, [&](const ExchangeOutcome&) { ++firstCalls; });
    rig.loop.advance(10);
    rig.start("127.0.0.6");
    EXPECT_EQ(rig.echo.cancelled(), 1);
    rig.loop.advance(100);
    EXPECT_EQ(firstCalls, 0);
    ASSERT_TRUE(rig.outcome.has_value());
    EXPECT_TRUE(rig.outcome->valid());
    EXPECT_EQ(rig.echo.inFlight(), 0);
}

// The first exchange is dropped by cancel and the second by the runner leaving its scope, hence
// two cancellations. The counter outlives the runner, so a callback left behind would show.
TEST(EchoExchangeRunner, CancelAndDestructionSilenceTheCallback) {
    SimEventLoop loop;
    ScriptedEchoService echo{loop};
    ProgramState state;
    echo.script("127.0.0.7", ScriptedEchoService::answers(5));
    int calls = 0;
    {
        EchoExchangeRunner runner(echo, state.echoPayload[1], state.pingReplyBuffer.get());
        runner.start("127.0.0.7", 2, [&](const ExchangeOutcome&) { ++calls; });
        runner.cancel();
        EXPECT_FALSE(runner.busy());
        runner.start("127.0.0.7", 2, [&](const ExchangeOutcome&) { ++calls; });
    }
    loop.advance(100);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(echo.cancelled(), 2);
    EXPECT_EQ(echo.inFlight(), 0);
}

// The callback starts the next exchange from inside itself until there are four results. With no
// cancellation counted, the runner must have let go of the finished exchange before it calls done.
// A miss costs 1000 ms and a hit 3, so the four end at 2006 ms.
TEST(EchoExchangeRunner, DoneMayStartTheNextExchange) {
    RunnerRig rig;
    rig.echo.script("127.0.0.8", ScriptedEchoService::answersEveryOther(3));
    std::vector<bool> results;
    std::function<void(const ExchangeOutcome&)> again = [&](const ExchangeOutcome& o) {
        results.push_back(o.valid());
        if (results.size() < 4) rig.runner.start("127.0.0.8", 1, again);
    };
    rig.runner.start("127.0.0.8", 1, again);
    rig.loop.advance(10000);
    EXPECT_EQ(results, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(rig.echo.cancelled(), 0);
}

TEST(EchoProbe, PingSiteUsesTheMonitorBufferPayloadAndTimeout) {
    SimEventLoop loop;
    ScriptedEchoService echo{loop};
    ProgramState state;
    state.settings.pingTimeout = 5;
    std::fill_n(state.pingReplyBuffer.get(), ProgramState::ReplyBufferSize, std::uint8_t{'p'});
    EchoProbe probe(echo, state);
    echo.script("127.0.0.10", ScriptedEchoService::answers(4));

    std::optional<bool> valid;
    std::optional<ProbeResult> result;
    auto keep = [&](const ProbeResult& r) {
        valid = r.valid;
        result = r;
    };
    probe.PingSite("127.0.0.10", keep);
    loop.advance(4);
    ASSERT_TRUE(valid.has_value());
    EXPECT_TRUE(*valid);
    EXPECT_EQ(result->echo.outcome, EchoOutcome::Reply);
    EXPECT_EQ(result->echo.reply.roundTripMs, 4u);
    EXPECT_EQ(result->echo.reply.ttl, 64);
    EXPECT_EQ(result->timeoutMs, 5000u);
    ASSERT_EQ(echo.sent().size(), 1u);
    EXPECT_EQ(echo.sent()[0].timeoutMs, 5000u);
    std::uint16_t size = 0;
    std::memcpy(&size, state.monitorReplyBuffer.get() + 12, 2);
    EXPECT_EQ(size, 32);
    EXPECT_EQ(state.monitorReplyBuffer[40], ' ');
    EXPECT_EQ(state.pingReplyBuffer[0], 'p') << "the Ping page's buffer is left alone";

    // Emptied so that the first probe's answer cannot pass for the second's, which must come
    // before PingSite returns.
    valid.reset();
    probe.PingSite("", keep);
    ASSERT_TRUE(valid.has_value());
    EXPECT_FALSE(*valid);
    EXPECT_EQ(result->echo.outcome, EchoOutcome::SendError);
    EXPECT_NE(result->echo.detail, "") << "a refused address says why";
}

// The buffer goes away after the probe is built, so the probe has to look at the state when it is
// asked and not rely on what it saw at construction.
TEST(EchoProbe, AfterTheBuffersAreReleasedAProbeFailsWithoutTraffic) {
    SimEventLoop loop;
    ScriptedEchoService echo{loop};
    ProgramState state;
    EchoProbe probe(echo, state);
    state.monitorReplyBuffer.reset();
    std::optional<bool> valid;
    probe.PingSite("127.0.0.1", [&](const ProbeResult& r) { valid = r.valid; });
    ASSERT_TRUE(valid.has_value());
    EXPECT_FALSE(*valid);
    EXPECT_TRUE(echo.sent().empty());
}

}  // namespace
}  // namespace quorlan
