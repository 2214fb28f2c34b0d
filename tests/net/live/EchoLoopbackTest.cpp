/*
 * Exchanges real echoes with the loopback addresses on a real poll loop, so times here are
 * wall-clock times. A test starts exchanges with send, keeps each returned handle for as long as
 * it wants the result, and then runs the loop so that the callbacks can fill local variables it
 * checks afterwards. Destroying a handle cancels its exchange. The lifetime tests build their own
 * loop and service because they destroy the service while exchanges are open.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/net/live/EchoRun.h"
#include "tests/net/live/ExpectReply.h"

namespace quorlan::nettest {
namespace {

class EchoLoopback : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the bodies may assume that a
    // socket exists.
    void SetUp() override {
        if (service.method() == EchoMethod::None)
            GTEST_SKIP() << "no ICMP socket for this user: " << service.unavailableReason();
    }

    // Declared before the service built on it, so it is destroyed after it.
    PollEventLoop loop;
    IcmpEchoService service{loop};
};

TEST_F(EchoLoopback, LocalhostAnswersWithOurDataAndItsTtl) {
    const Observed o = exchangeOnce(service, loop, ip("127.0.0.1"), 2000);
    ASSERT_TRUE(o.started);
    expectLoopbackReply(o);
    // The kernel's round trip lies within the exchange as the test's own clock saw it.
    EXPECT_LE(static_cast<std::int64_t>(o.result->reply.roundTripMs), o.elapsedMs + 1);
}

TEST_F(EchoLoopback, ConcurrentExchangesEachGetTheirOwnReply) {
    const std::vector<const char*> targets = {"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.9.8.7"};
    std::vector<std::optional<EchoResult>> results(targets.size());
    std::vector<std::unique_ptr<EchoExchange>> exchanges;
    for (std::size_t i = 0; i < targets.size(); ++i)
        exchanges.push_back(service.send(ip(targets[i]), echoPayload(), 2000,
                                         [&results, i](const EchoResult& r) { results[i] = r; }));
    // Counted afresh at each check: adding to the old count would make two results look like four
    // on the second check and end the wait early. The 3 s limit exceeds the 2 s timeout, so a lost
    // echo shows up as a Timeout outcome.
    int calls = 0;
    loop.runUntil([&] {
        calls = 0;
        for (const auto& r : results) calls += r.has_value();
        return calls == static_cast<int>(results.size());
    }, std::chrono::seconds(3));
    ASSERT_EQ(calls, static_cast<int>(results.size()));
    for (std::size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(results[i]->outcome, EchoOutcome::Reply) << targets[i] << ": " << results[i]->detail;
        EXPECT_EQ(dotted(results[i]->reply.address), targets[i]);
    }
}

TEST_F(EchoLoopback, DestroyedExchangeNeverCallsBack) {
    bool called = false;
    auto exchange = service.send(ip("127.0.0.1"), echoPayload(), 500, [&](const EchoResult&) { called = true; });
    ASSERT_TRUE(exchange);
    exchange.reset();
    // 700 ms runs past the 500 ms timeout, so neither the reply nor the deadline may reach the
    // callback.
    loop.runFor(std::chrono::milliseconds(700));
    EXPECT_FALSE(called);
    // The service still works after a cancellation.
    EXPECT_EQ(exchangeOnce(service, loop, ip("127.0.0.1"), 1000).result->outcome, EchoOutcome::Reply);
}

TEST_F(EchoLoopback, NextExchangeMayStartInsideTheCallback) {
    int replies = 0;
    std::unique_ptr<EchoExchange> exchange;
    // Assigning the new exchange destroys the handle of the one whose callback is still running.
    // With no losses the first send and 49 from here make 50 replies; a failed echo is not counted
    // and simply leads to another.
    std::function<void(const EchoResult&)> again = [&](const EchoResult& r) {
        if (r.outcome == EchoOutcome::Reply) ++replies;
        if (replies < 50) exchange = service.send(ip("127.0.0.1"), echoPayload(), 1000, again);
    };
    exchange = service.send(ip("127.0.0.1"), echoPayload(), 1000, again);
    loop.runUntil([&] { return replies == 50; }, std::chrono::seconds(5));
    EXPECT_EQ(replies, 50);
}

TEST_F(EchoLoopback, ZeroTimeoutStillSendsAndEndsOnTheNextTurns) {
    const Observed o = exchangeOnce(service, loop, ip("127.0.0.1"), 0, 1000);
    ASSERT_TRUE(o.result);
    EXPECT_FALSE(o.calledInsideSend);
    // On loopback the reply is queued before sendto returns, so it is taken.
    EXPECT_EQ(o.result->outcome, EchoOutcome::Reply) << o.result->detail;
    EXPECT_LT(o.elapsedMs, 500) << "far less than the run's limit of 1 s";
}

TEST(EchoServiceLifetime, ServiceDestroyedFirstStillEndsTheExchangeOnce) {
    PollEventLoop loop;
    auto service = std::make_unique<IcmpEchoService>(loop);
    if (service->method() == EchoMethod::None) GTEST_SKIP() << service->unavailableReason();
    int calls = 0;
    std::optional<EchoResult> got;
    auto exchange = service->send(ip("127.0.0.1"), echoPayload(), 1000, [&](const EchoResult& r) {
        ++calls;
        got = r;
    });
    // The loop has not run yet, so the reply is still unread and the exchange must end as closed.
    // Running 1200 ms passes the 1000 ms timeout, which would expose a second call.
    service.reset();
    loop.runFor(std::chrono::milliseconds(1200));
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->outcome, EchoOutcome::SendError);
    EXPECT_NE(got->detail.find("closed"), std::string::npos);
    exchange.reset();
}

TEST(EchoServiceLifetime, ServiceDestroyedInsideItsCallback) {
    PollEventLoop loop;
    auto service = std::make_unique<IcmpEchoService>(loop);
    if (service->method() == EchoMethod::None) GTEST_SKIP() << service->unavailableReason();
    std::unique_ptr<EchoExchange> first, second;
    bool firstDone = false, secondCalled = false;
    first = service->send(ip("127.0.0.1"), echoPayload(), 1000, [&](const EchoResult&) {
        firstDone = true;
        // Both the exchange being reported and its service go away while this callback is on the
        // stack.
        first.reset();
        service.reset();
    });
    second = service->send(ip("127.0.0.2"), echoPayload(), 1000, [&](const EchoResult& r) {
        secondCalled = true;
        // Whichever reply the loop read first, the other exchange ends as closed, once.
        EXPECT_TRUE(r.outcome == EchoOutcome::SendError || r.outcome == EchoOutcome::Reply);
    });
    // 300 ms is well short of the 1000 ms timeout, so the second exchange cannot have ended by its
    // deadline.
    loop.runFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(firstDone);
    EXPECT_TRUE(secondCalled);
}

}  // namespace
}  // namespace quorlan::nettest
